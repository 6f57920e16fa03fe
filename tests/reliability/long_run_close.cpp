// The program's main() with a scripted user, for scripts/reliability's close runs:
// long_run_close <table> <output folder> <delay ms> <compress 0|1>.
// Starts a run of the table, asks to close the window <delay> ms later and answers yes, then
// ends the way the program does. Prints "confirmed <epoch ms> running|idle" on standard output
// at the moment it answers, so that the caller can time the end of the process from there.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/image_downloader_app.hpp"
#include "common/process_end.hpp"

int main(int argc, char** argv) {
    if (argc != 5)
        return 2;
    QApplication qt(argc, argv);
    auto* root = new QWidget;
    auto* app = new kestrova::ImageDownloaderApp(root);
    QObject::connect(root, &QObject::destroyed, &qt, &QCoreApplication::quit);
    root->show();
    app->file_path->setText(QString::fromLocal8Bit(argv[1]));
    app->output_path->setText(QString::fromLocal8Bit(argv[2]));
    app->compress_check->setChecked(std::atoi(argv[4]) != 0);
    app->start_download();

    QTimer::singleShot(std::atoi(argv[3]), root, [root] { root->close(); });
    auto* answer = new QTimer;
    QObject::connect(answer, &QTimer::timeout, answer, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->button(QMessageBox::Yes))
            return;
        const bool running = box->text().contains(QStringLiteral("下载任务"));
        using namespace std::chrono;
        const long long now =
            duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        std::printf("confirmed %lld %s\n", now, running ? "running" : "idle");
        std::fflush(stdout);
        answer->stop();
        box->button(QMessageBox::Yes)->click();
    });
    answer->start(5);
    kestrova::end_process(qt.exec());
}
