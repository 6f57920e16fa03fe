#include "app/image_downloader_app.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

#include <cmath>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/file_folder.hpp"
#include "app/frame_pacer.hpp"
#include "app/ui_bridge.hpp"
#include "common/diag_log.hpp"
#include "common/log_channel.hpp"
#include "download/download_engine.hpp"

namespace kestrova {

namespace {

constexpr int kDrainIntervalMs = 100;
constexpr int kCloseDelayMs = 500;
// The bar counts in hundredths so that fractional progress shows and reads back.
constexpr int kProgressScale = 100;

QString qs(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// A path entry whose natural width is 60 average characters.
class PathEntry final : public QLineEdit {
  public:
    explicit PathEntry(const QString& text) : QLineEdit(text) {}
    QSize sizeHint() const override {
        QSize hint = QLineEdit::sizeHint();
        const int frame = hint.width() - 17 * fontMetrics().averageCharWidth();
        hint.setWidth(60 * fontMetrics().averageCharWidth() + std::max(frame, 0));
        return hint;
    }
};

// A group band: caption, inner margin 10, outer margin 10 left and right, 5 above and below.
QGroupBox* add_group(QVBoxLayout* bands, const QString& caption, QLayout* inner, int stretch = 0) {
    auto* group = new QGroupBox(caption);
    inner->setContentsMargins(10, 10, 10, 10);
    group->setLayout(inner);
    auto* outer = new QVBoxLayout;
    outer->setContentsMargins(10, 5, 10, 5);
    outer->addWidget(group);
    bands->addLayout(outer, stretch);
    return group;
}

}  // namespace

// What a worker may still use after the window is gone.
struct ImageDownloaderApp::Core {
    explicit Core(ImageDownloaderApp& app) : bridge(app), engine(log_queue, bridge) {}
    LogChannel log_queue;
    UiBridge bridge;
    DownloadEngine engine;
};

ImageDownloaderApp::ImageDownloaderApp(QWidget* root_window) : root(root_window) {
    root->setWindowTitle(QStringLiteral("KestrovaV" KESTROVA_SHORT_VERSION));
    root->resize(800, 600);
    _setup();
    create_widgets();
    choose_table_file = [this] { return ask_table_file(root); };
    choose_output_folder = [this] { return ask_output_folder(root); };
    // Named so that tools (the window benchmark) can watch the drains.
    drain_timer_.setObjectName(QStringLiteral("log_drain"));
    drain_timer_.setParent(this);
    drain_timer_.setSingleShot(true);
    connect(&drain_timer_, &QTimer::timeout, this, &ImageDownloaderApp::process_log_queue);
    drain_timer_.start(kDrainIntervalMs);
    root->installEventFilter(this);
    new FramePacer(root);
    // However the window goes, nothing may touch its widgets or run a worker's task after it.
    connect(root, &QObject::destroyed, this, [this] { forget_window(); });
}

ImageDownloaderApp::~ImageDownloaderApp() {
    // Only reached when no worker runs (tests); the program keeps its window object to the end.
    core_->bridge.close();
}

void ImageDownloaderApp::_setup() {
    diag_log_setup();
    // The run state starts cleared in the engine, which also creates the HTTP session.
    core_ = new Core(*this);
    // Kept reachable on purpose for the life of the process: a detached worker may still use it
    // after the window is gone, so it is never freed.
    static auto* const kept_cores = new std::vector<Core*>;
    kept_cores->push_back(core_);
}

void ImageDownloaderApp::create_widgets() {
    auto* bands = new QVBoxLayout(root);
    bands->setContentsMargins(0, 0, 0, 0);
    bands->setSpacing(0);

    // 1. The table file.
    {
        auto* row = new QHBoxLayout;
        file_path = new PathEntry(QString());
        file_path->setAccessibleName(QStringLiteral("数据文件路径"));
        auto* browse = new QPushButton(QStringLiteral("浏览"));
        browse->setAccessibleName(QStringLiteral("浏览数据文件"));
        row->setSpacing(0);
        row->addWidget(file_path, 1);
        row->addSpacing(5);
        row->addWidget(browse);
        add_group(bands, QStringLiteral("1. 选择数据文件"), row);
        connect(browse, &QPushButton::clicked, this, &ImageDownloaderApp::browse_file);
    }
    // 2. The output folder.
    {
        auto* row = new QHBoxLayout;
        output_path = new PathEntry(QStringLiteral("downloaded_images"));
        output_path->setAccessibleName(QStringLiteral("保存目录"));
        auto* browse = new QPushButton(QStringLiteral("浏览"));
        browse->setAccessibleName(QStringLiteral("浏览保存目录"));
        row->setSpacing(0);
        row->addWidget(output_path, 1);
        row->addSpacing(5);
        row->addWidget(browse);
        add_group(bands, QStringLiteral("2. 选择保存目录"), row);
        connect(browse, &QPushButton::clicked, this, &ImageDownloaderApp::browse_output);
    }
    // 3. Options.
    {
        auto* column = new QVBoxLayout;
        compress_check = new QCheckBox(QStringLiteral("压缩图片大小 (50-80KB)"));
        column->addWidget(compress_check, 0, Qt::AlignLeft);
        add_group(bands, QStringLiteral("3. 下载选项"), column);
    }
    // 4. The buttons, centred at their natural width.
    {
        auto* btn_frame = new QWidget;
        auto* row = new QHBoxLayout(btn_frame);
        row->setContentsMargins(5, 0, 5, 0);
        row->setSpacing(10);
        start_btn = new QPushButton(QStringLiteral("开始下载"));
        cancel_btn = new QPushButton(QStringLiteral("取消"));
        auto* clear_btn = new QPushButton(QStringLiteral("清空日志"));
        for (QPushButton* b : {start_btn, cancel_btn, clear_btn})
            row->addWidget(b);
        cancel_btn->setEnabled(false);
        auto* outer = new QHBoxLayout;
        outer->setContentsMargins(0, 10, 0, 10);
        outer->addWidget(btn_frame, 0, Qt::AlignHCenter);
        bands->addLayout(outer);
        connect(start_btn, &QPushButton::clicked, this, &ImageDownloaderApp::start_download);
        connect(cancel_btn, &QPushButton::clicked, this, &ImageDownloaderApp::cancel_download);
        connect(clear_btn, &QPushButton::clicked, this, &ImageDownloaderApp::clear_log);
    }
    // 5. Progress and status.
    {
        auto* column = new QVBoxLayout;
        column->setSpacing(0);
        progress = new QProgressBar;
        progress->setOrientation(Qt::Horizontal);
        progress->setRange(0, 100 * kProgressScale);
        progress->setValue(0);
        progress->setAccessibleName(QStringLiteral("下载进度"));
        // The status line below carries the exact figure; the bar's own rounds it.
        progress->setTextVisible(false);
        status_label = new QLabel(QStringLiteral("就绪"));
        status_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // Its name is its changing text, which a screen reader should read out; the role goes
        // into the description.
        status_label->setAccessibleDescription(QStringLiteral("状态"));
        // The label spans the group anyway; a new text must not lay out the whole window.
        status_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        column->addWidget(progress);
        column->addSpacing(5);
        column->addWidget(status_label);
        add_group(bands, QStringLiteral("下载进度"), column);
    }
    // 6. The log pane takes every pixel of height the other bands leave.
    {
        auto* column = new QVBoxLayout;
        // Without the family installed, a CJK font stands in for it (Latin included).
        QFont::insertSubstitution(QStringLiteral("微软雅黑"),
                                  QStringLiteral("WenQuanYi Micro Hei"));
        log_text = new QPlainTextEdit;
        log_text->setFont(QFont(QStringLiteral("微软雅黑"), 9));
        log_text->setReadOnly(true);
        log_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        log_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        log_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        log_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        log_text->setAccessibleName(QStringLiteral("日志输出"));
        column->addWidget(log_text);
        add_group(bands, QStringLiteral("日志输出"), column, 1);
    }
}

void ImageDownloaderApp::browse_file() {
    const QString chosen = choose_table_file();
    if (chosen.isEmpty() || destroyed_)
        return;
    use_table_file(chosen);
}

void ImageDownloaderApp::use_table_file(const QString& path) {
    file_path->setText(path);
    output_path->setText(qs(file_folder(path.toStdString())));
}

void ImageDownloaderApp::browse_output() {
    const QString chosen = choose_output_folder();
    if (chosen.isEmpty() || destroyed_)
        return;
    output_path->setText(chosen);
}

void ImageDownloaderApp::process_log_queue() {
    if (destroyed_)
        return;
    try {
        // Everything queued goes in as one edit: a burst of lines costs one layout of the pane.
        std::string batch;
        std::string line;
        while (core_->log_queue.try_pop(line))
            batch += line;
        if (!batch.empty()) {
            // Inserting through a cursor works on the read-only pane; the user still cannot edit.
            QTextCursor end(log_text->document());
            end.movePosition(QTextCursor::End);
            end.insertText(qs(batch));
            QScrollBar* bar = log_text->verticalScrollBar();
            bar->setValue(bar->maximum());
        }
    } catch (...) {
        return;  // a failed drain ends the draining
    }
    drain_timer_.start(kDrainIntervalMs);
}

void ImageDownloaderApp::log(std::string_view message) {
    core_->log_queue.log(message);
}

void ImageDownloaderApp::update_status(const std::string& message) {
    status_label->setText(qs(message));
}

void ImageDownloaderApp::start_download() {
    DownloadEngine& run = core_->engine;
    if (run.is_downloading) {
        show_message(Dialog::warning, "警告", "当前有正在进行的下载任务");
        return;
    }
    const std::optional<RunPaths> paths = DownloadEngine::check_paths(
        file_path->text().toStdString(), output_path->text().toStdString());
    if (!paths) {
        show_message(Dialog::error, "错误", std::string(DownloadEngine::kBadPaths));
        return;
    }
    if (destroyed_)
        return;

    run.begin_run();
    progress->setValue(0);

    start_btn->setEnabled(false);
    cancel_btn->setEnabled(true);
    update_status("正在准备下载...");

    try {
        // Detached: the process may end while the worker is still busy.
        std::thread([&run, paths] {
            run.download_task(paths->input_file, paths->output_dir);
        }).detach();
    } catch (const std::system_error& e) {
        // No thread, no run: back to idle so that the user can try again.
        run.is_downloading = false;
        reset_controls();
        log(std::string("无法启动下载: ") + e.what());
    }
}

void ImageDownloaderApp::cancel_download() {
    core_->engine.cancel();
    update_status("正在取消...");
    cancel_btn->setEnabled(false);
}

void ImageDownloaderApp::clear_log() {
    if (!ask("确定要清空所有日志记录吗？"))
        return;
    log_text->clear();
    core_->log_queue.clear();
}

void ImageDownloaderApp::_on_closing() {
    if (destroyed_)
        return;
    if (core_->engine.is_downloading) {
        if (!ask("当前有下载任务，确定要退出吗？"))
            return;
        cancel_download();
        QTimer::singleShot(kCloseDelayMs, this, [this] { destroy_window(); });
    } else {
        if (!ask("确定要退出程序吗？"))
            return;
        destroy_window();
    }
}

bool ImageDownloaderApp::compress_var() const {
    return compress_check->isChecked();
}

double ImageDownloaderApp::progress_value() const {
    return static_cast<double>(progress->value()) / kProgressScale;
}

void ImageDownloaderApp::set_progress_value(double value) {
    progress->setValue(static_cast<int>(std::lround(value * kProgressScale)));
}

void ImageDownloaderApp::reset_controls() {
    start_btn->setEnabled(true);
    cancel_btn->setEnabled(false);
    update_status("就绪");
}

void ImageDownloaderApp::show_message(Dialog kind, const std::string& title,
                                      const std::string& text) {
    if (!destroyed_)
        kestrova::show_message(root, kind, qs(title), qs(text));
}

DownloadEngine& ImageDownloaderApp::engine() const {
    return core_->engine;
}
LogChannel& ImageDownloaderApp::log_queue() const {
    return core_->log_queue;
}
RunUi& ImageDownloaderApp::run_ui() const {
    return core_->bridge;
}

bool ImageDownloaderApp::eventFilter(QObject* watched, QEvent* event) {
    if (watched == root && event->type() == QEvent::Close && !destroyed_) {
        // The window never closes by itself: _on_closing decides.
        event->ignore();
        _on_closing();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

bool ImageDownloaderApp::ask(const char* text) {
    if (destroyed_)
        return false;
    const bool yes = ask_yes_no(root, QStringLiteral("确认"), QString::fromUtf8(text));
    // The window may have gone while the question was open (a delayed close).
    return yes && !destroyed_;
}

void ImageDownloaderApp::destroy_window() {
    if (destroyed_)
        return;
    forget_window();
    root->removeEventFilter(this);
    root->deleteLater();
}

void ImageDownloaderApp::forget_window() {
    destroyed_ = true;
    drain_timer_.stop();
    core_->bridge.close();
}

}  // namespace kestrova
