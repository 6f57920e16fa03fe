#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <string>
#include <string_view>

#include "app/dialogs.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace kestrova {

class DownloadEngine;
class LogChannel;
class RunUi;
class UiBridge;

// The window side of the program: the main window's controls, starting a run, the log pane,
// cancelling, clearing and closing. The run itself (run state, HTTP session, the worker's
// steps) is the DownloadEngine it owns; the engine reports back through `log` and through the
// UiBridge, which carries its widget actions out on the UI thread.
//
// Everything here runs on the UI thread except `log`.
class ImageDownloaderApp final : public QObject {
  public:
    // `root` is the main window; it is destroyed (deleteLater) by a confirmed close.
    explicit ImageDownloaderApp(QWidget* root);
    ~ImageDownloaderApp() override;
    ImageDownloaderApp(const ImageDownloaderApp&) = delete;
    ImageDownloaderApp& operator=(const ImageDownloaderApp&) = delete;

    void _setup();
    void create_widgets();
    void browse_file();
    // The table field set to `path`, and the output folder field to the folder that holds it.
    void use_table_file(const QString& path);
    void browse_output();
    void process_log_queue();
    void log(std::string_view message);
    void update_status(const std::string& message);
    void start_download();
    void cancel_download();
    void clear_log();
    void _on_closing();

    // The compression option: the state of its check box.
    bool compress_var() const;
    // The progress bar's value, 0 to 100 with fractions.
    double progress_value() const;
    void set_progress_value(double value);
    // The end of a run: "开始下载" enabled, "取消" disabled, status "就绪".
    void reset_controls();
    void show_message(Dialog kind, const std::string& title, const std::string& text);

    // The run state and session. Lives as long as the process: a worker may still use it
    // after the window is gone.
    DownloadEngine& engine() const;
    LogChannel& log_queue() const;
    RunUi& run_ui() const;

    // True once the main window has been destroyed (or is about to be, within this event).
    bool window_destroyed() const { return destroyed_; }

    // The two choosers of the "浏览" buttons; an empty result means cancelled. Replaceable so
    // that tests can answer them.
    std::function<QString()> choose_table_file;
    std::function<QString()> choose_output_folder;

    QWidget* root;
    QLineEdit* file_path = nullptr;
    QLineEdit* output_path = nullptr;
    QCheckBox* compress_check = nullptr;
    QPushButton* start_btn = nullptr;
    QPushButton* cancel_btn = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* status_label = nullptr;
    QPlainTextEdit* log_text = nullptr;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Core;

    void destroy_window();
    void forget_window();
    bool ask(const char* text);

    Core* core_ = nullptr;  // never deleted: a detached worker may outlive the window
    QTimer drain_timer_;
    bool destroyed_ = false;
};

}  // namespace kestrova
