#pragma once

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "download/run_ui.hpp"

namespace kestrova {

class ImageDownloaderApp;

// Carries the worker's widget actions out on the UI thread. Each call posts one task to the UI
// thread's event queue and waits until it is done (for a dialog: until the user has closed it).
// The worker issues one call at a time, so tasks run in the order issued. Posted tasks are
// ordinary events: a modal dialog's nested event loop runs them like the main loop does.
//
// Once the window is gone (`close`), no task runs any more and every waiting or later call
// returns at once without touching a widget: reads then give the last progress value set and
// an unticked compression option. The bridge is never destroyed while a worker may hold it.
class UiBridge final : public QObject, public RunUi {
  public:
    // Must be created on the UI thread.
    explicit UiBridge(ImageDownloaderApp& app);

    void set_progress(double value) override;
    double progress() override;
    void update_status(const std::string& message) override;
    bool compress_option() override;
    void refresh() override;
    void show_item_done(double percent, const std::string& status) override;
    void show_info(const std::string& title, const std::string& text) override;
    void show_error(const std::string& title, const std::string& text) override;
    void reset_controls() override;

    // UI thread, when the window is being destroyed: releases every waiting worker call and
    // refuses later ones.
    void close();

  private:
    struct Task;
    // Runs `fn` on the UI thread and waits for it; false when the window is gone.
    bool run(std::function<void(ImageDownloaderApp&)> fn);
    void carry_out(Task& task);

    ImageDownloaderApp* app_;  // guarded by mutex_; null once closed
    std::mutex mutex_;
    std::condition_variable done_;
    std::atomic<double> last_progress_{0};
};

}  // namespace kestrova
