// Measures what the window costs a run and how fast it opens.
//
//   window_bench run <table> <out-window> <out-headless> <pairs>
//       Runs the table with the real window and headless (a RunUi that does nothing),
//       alternating, and prints per pair: "pair <window_ms> <headless_ms> <max_drain_gap_ms>".
//   window_bench startup
//       Starts as the program does and prints the wall-clock time (ns since the epoch) when
//       the window is first exposed, then exits; the caller measures from the moment it
//       started the process. minimal_window does the same for a bare Qt window.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "app/image_downloader_app.hpp"
#include "common/log_channel.hpp"
#include "download/download_engine.hpp"
#include "imaging/image_processor.hpp"
#include "quiet_ui.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void answer_summaries() {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->button(QMessageBox::Ok))
            box->button(QMessageBox::Ok)->click();
    });
    timer->start(5);
}

int run_bench(int argc, char** argv) {
    const std::string table = argv[2];
    const std::string out_window = argv[3];
    const std::string out_headless = argv[4];
    const int pairs = std::atoi(argv[5]);
    QApplication qt(argc, argv);
    auto* root = new QWidget;
    auto* app = new kestrova::ImageDownloaderApp(root);
    root->show();
    answer_summaries();

    // Drain times: the log drain's timer, found by its name, fires once per drain.
    std::vector<Clock::time_point> drains;
    auto* drain_timer = app->findChild<QTimer*>(QStringLiteral("log_drain"));
    if (!drain_timer) {
        std::fprintf(stderr, "window_bench: no log_drain timer\n");
        return 1;
    }
    QObject::connect(drain_timer, &QTimer::timeout, [&] { drains.push_back(Clock::now()); });

    kestrova::LogChannel quiet_log;
    kestrova::bench::QuietUi no_ui;
    auto* headless = new kestrova::DownloadEngine(quiet_log, no_ui);

    for (int p = 0; p < pairs; ++p) {
        std::error_code ec;
        std::filesystem::remove_all(out_window, ec);
        std::filesystem::remove_all(out_headless, ec);

        // With the window.
        drains.clear();
        app->file_path->setText(QString::fromStdString(table));
        app->output_path->setText(QString::fromStdString(out_window));
        const auto t0 = Clock::now();
        app->start_download();
        {
            // Idle in an event loop as the program does; a busy loop would take the CPU the
            // worker needs.
            QEventLoop loop;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (!app->engine().is_downloading && app->start_btn->isEnabled())
                    loop.quit();
            });
            poll.start(20);
            loop.exec();
        }
        const double window_ms = ms_since(t0);
        double max_gap = 0;
        for (std::size_t i = 1; i < drains.size(); ++i)
            max_gap = std::max(
                max_gap,
                std::chrono::duration<double, std::milli>(drains[i] - drains[i - 1]).count());

        // Headless, the same items, on a thread of its own as the window's worker is.
        headless->begin_run();
        const auto t1 = Clock::now();
        std::thread([&] { headless->download_task(table, out_headless); }).join();
        const double headless_ms = ms_since(t1);
        quiet_log.clear();

        std::printf("pair %.1f %.1f %.1f\n", window_ms, headless_ms, max_gap);
        std::fflush(stdout);
        // Keep the pane from growing across pairs.
        app->log_text->clear();
    }
    std::fflush(nullptr);
    std::_Exit(0);
}

long long epoch_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class ExposeWatch final : public QObject {
  public:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Expose) {
            std::printf("%lld\n", epoch_ns());
            std::fflush(stdout);
            std::_Exit(0);
        }
        return false;
    }
};

int startup_bench(int argc, char** argv) {
    // The same steps as the program's main(), which leaves the image library to the first
    // image of a run.
    QApplication qt(argc, argv);
    auto* root = new QWidget;
    new kestrova::ImageDownloaderApp(root);
    ExposeWatch watch;
    root->winId();
    root->windowHandle()->installEventFilter(&watch);
    root->show();
    return qt.exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "run") == 0) {
        kestrova::imaging_startup(argv[0]);
        return run_bench(argc, argv);
    }
    if (argc == 2 && std::strcmp(argv[1], "startup") == 0)
        return startup_bench(argc, argv);
    std::fprintf(stderr, "usage: window_bench run|startup ...\n");
    return 2;
}
