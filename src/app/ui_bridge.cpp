#include "app/ui_bridge.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <memory>

#include "app/image_downloader_app.hpp"

namespace kestrova {

struct UiBridge::Task {
    std::function<void(ImageDownloaderApp&)> fn;
    bool done = false;
};

UiBridge::UiBridge(ImageDownloaderApp& app) : app_(&app) {}

namespace {

// Qt carries a queued call over through its own futex-based queue, which ThreadSanitizer cannot
// see. Holding this lock while the call is posted, and taking it before the call's captures are
// read, makes the hand-off visible to it; uncontended, it costs nothing measurable.
std::mutex& handoff_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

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
    // Shared with the UI thread: when the window goes away during a dialog, the worker returns
    // while the task is still unwinding there.
    auto task = std::make_shared<Task>();
    task->fn = std::move(fn);
    std::unique_lock lock(mutex_);
    if (!app_)
        return false;
    {
        std::lock_guard posting(handoff_mutex());
        QMetaObject::invokeMethod(
            this,
            [this, task] {
                // Pairs with the posting lock before the call's captures are read.
                { std::lock_guard taken(handoff_mutex()); }
                carry_out(*task);
            },
            Qt::QueuedConnection);
    }
    done_.wait(lock, [&] { return task->done || !app_; });
    return task->done;
}

void UiBridge::carry_out(Task& task) {
    ImageDownloaderApp* app = nullptr;
    {
        std::lock_guard lock(mutex_);
        app = app_;
    }
    if (!app)
        return;  // the window is gone; the worker was released by close()
    task.fn(*app);
    {
        std::lock_guard lock(mutex_);
        task.done = true;
    }
    done_.notify_all();
}

void UiBridge::close() {
    {
        std::lock_guard lock(mutex_);
        app_ = nullptr;
    }
    done_.notify_all();
}

void UiBridge::set_progress(double value) {
    last_progress_ = value;
    run([value](ImageDownloaderApp& app) { app.set_progress_value(value); });
}

double UiBridge::progress() {
    auto value = std::make_shared<double>(last_progress_.load());
    run([value](ImageDownloaderApp& app) { *value = app.progress_value(); });
    return *value;
}

void UiBridge::update_status(const std::string& message) {
    run([message](ImageDownloaderApp& app) { app.update_status(message); });
}

bool UiBridge::compress_option() {
    auto ticked = std::make_shared<bool>(false);
    run([ticked](ImageDownloaderApp& app) { *ticked = app.compress_var(); });
    return *ticked;
}

namespace {

// Lays out and repaints what changed, now. Other events (input, close requests) wait for the
// event loop, so no question dialog can ever open inside a worker's task.
void redraw_now() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

}  // namespace

void UiBridge::refresh() {
    run([](ImageDownloaderApp&) { redraw_now(); });
}

void UiBridge::show_item_done(double percent, const std::string& status) {
    last_progress_ = percent;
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
