#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/log_channel.hpp"
#include "download/http_session.hpp"
#include "download/run_ui.hpp"

namespace kestrova {

// The run side of the application: the run state, the HTTP session and the worker's steps.
// The window owns one engine for the program's life and starts `download_task` on a worker
// thread; the engine reports only through the log channel and the RunUi.
class DownloadEngine {
  public:
    DownloadEngine(LogChannel& log, RunUi& ui);

    // Run state. The window resets these in start_download before it starts the worker.
    std::atomic<bool> is_downloading{false};
    std::atomic<bool> cancel_flag{false};
    int success = 0;
    int failed = 0;
    int total = 0;
    double start_time = 0;
    std::vector<std::string> downloaded_files;
    HttpSession session;

    // A whole run, on the worker thread. Never throws.
    void download_task(const std::string& input_file, const std::string& output_dir);

    // One item; true when the image was saved (and converted where needed).
    bool download_image(const std::string& url, const std::string& filename,
                        const std::string& output_dir);

    std::optional<std::string> create_zip(const std::string& folder);

    static std::string sanitize_filename(const std::string& name);
    static std::string get_unique_path(const std::string& path);

  private:
    LogChannel& log_;
    RunUi& ui_;
};

}  // namespace kestrova
