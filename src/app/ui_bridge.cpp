#include "app/ui_bridge.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include "app/image_downloader_app.hpp"

namespace kestrova {

namespace {

const QEvent::Type kTaskEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Lays out and repaints what changed, now. Other events (input, close requests) wait for the
// event loop, so no question dialog can ever open inside a worker's task.
void redraw_now() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

}  // namespace

struct UiBridge::Task {
    std::function<void(ImageDownloaderApp&)> fn;
    bool done = false;  // guarded by mutex_
};

UiBridge::UiBridge(ImageDownloaderApp& app) : app_(&app) {}

bool UiBridge::run(std::function<void(ImageDownloaderApp&)> fn) {
    if (QThread::currentThread() == thread()) {
        // Already on the UI thread: nothing to hand over.
        ImageDownloaderApp* app = nullptr;
        {
            std::lock_guard lock(mutex_);
            app = app_;
        }
        if (!app)
            return false;
        fn(*app);
        return true;
    }
    // The task itself goes through the queue under mutex_, which is what orders the two threads
    // (and what ThreadSanitizer sees); the posted event carries nothing and only wakes the UI
    // thread. It is posted under the lock, so the UI thread's taking of the lock comes after it.
    auto task = std::make_shared<Task>();
    task->fn = std::move(fn);
    std::unique_lock lock(mutex_);
    if (!app_)
        return false;
    tasks_.push_back(task);
    QCoreApplication::postEvent(this, new QEvent(kTaskEvent));
    done_.wait(lock, [&] { return task->done || !app_; });
    return task->done;
}

void UiBridge::customEvent(QEvent*) {
    std::shared_ptr<Task> task;
    ImageDownloaderApp* app = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (tasks_.empty())
            return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
        app = app_;
    }
    if (!app)
        return;  // the window is gone; the worker was released by close()
    task->fn(*app);
    {
        std::lock_guard lock(mutex_);
        task->done = true;
    }
    done_.notify_all();
}

void UiBridge::close() {
    {
        std::lock_guard lock(mutex_);
        app_ = nullptr;
        tasks_.clear();
    }
    done_.notify_all();
}

bool UiBridge::compress_option() {
    auto ticked = std::make_shared<bool>(false);
    run([ticked](ImageDownloaderApp& app) { *ticked = app.compress_var(); });
    return *ticked;
}

void UiBridge::show_item_done(double percent, const std::string& status) {
    run([percent, status](ImageDownloaderApp& app) {
        app.set_progress_value(percent);
        app.update_status(status);
        redraw_now();
    });
}

void UiBridge::show_info(const std::string& title, const std::string& text) {
    run([title, text](ImageDownloaderApp& app) { app.show_message(Dialog::info, title, text); });
}

void UiBridge::show_error(const std::string& title, const std::string& text) {
    run([title, text](ImageDownloaderApp& app) { app.show_message(Dialog::error, title, text); });
}

void UiBridge::reset_controls() {
    run([](ImageDownloaderApp& app) { app.reset_controls(); });
}

}  // namespace kestrova
