#pragma once

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "download/run_ui.hpp"

namespace kestrova {

class ImageDownloaderApp;

// Carries the worker's widget actions out on the UI thread. Each call queues one task for the
// UI thread and waits until it is done (for a dialog: until the user has closed it). The worker
// issues one call at a time, so tasks run in the order issued. The UI thread is woken by an
// ordinary posted event: a modal dialog's nested event loop runs tasks like the main loop does.
//
// Once the window is gone (`close`), no task runs any more and every waiting or later call
// returns at once without touching a widget; the compression option then reads as unticked.
// The bridge is never destroyed while a worker may hold it.
class UiBridge final : public QObject, public RunUi {
  public:
    // Must be created on the UI thread.
    explicit UiBridge(ImageDownloaderApp& app);

    bool compress_option() override;
    void show_item_done(double percent, const std::string& status) override;
    void show_info(const std::string& title, const std::string& text) override;
    void show_error(const std::string& title, const std::string& text) override;
    void reset_controls() override;

    // UI thread, when the window is being destroyed: releases every waiting worker call and
    // refuses later ones.
    void close();

  protected:
    // The wake-up for one queued task.
    void customEvent(QEvent* event) override;

  private:
    struct Task;
    // Runs `fn` on the UI thread and waits for it; false when the window is gone.
    bool run(std::function<void(ImageDownloaderApp&)> fn);

    ImageDownloaderApp* app_;  // guarded by mutex_; null once closed
    std::mutex mutex_;
    std::condition_variable done_;
    // Shared with the waiting worker: when the window goes away during a dialog, the worker
    // returns while its task is still unwinding on the UI thread.
    std::deque<std::shared_ptr<Task>> tasks_;  // guarded by mutex_
};

}  // namespace kestrova
