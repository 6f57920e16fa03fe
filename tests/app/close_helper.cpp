// A stand-in for the program's main() that drives one scenario: start a run of the table
// argv[1] into argv[2], wait until the file argv[3] is being written, then ask to close the
// window and answer yes. The process then ends the way the program does.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <sys/stat.h>

#include "app/image_downloader_app.hpp"
#include "common/process_end.hpp"

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    QApplication qt(argc, argv);
    auto* root = new QWidget;
    auto* app = new kestrova::ImageDownloaderApp(root);
    QObject::connect(root, &QObject::destroyed, &qt, &QCoreApplication::quit);
    root->show();
    app->file_path->setText(QString::fromLocal8Bit(argv[1]));
    app->output_path->setText(QString::fromLocal8Bit(argv[2]));
    app->start_download();

    const std::string partial = argv[3];
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [=] {
        // Answers the close question; the run's summary stays open, as a user may leave it.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->button(QMessageBox::Yes)) {
            box->button(QMessageBox::Yes)->click();
            return;
        }
        struct stat st {};
        if (::stat(partial.c_str(), &st) == 0 && st.st_size > 0 && !app->window_destroyed() &&
            poll->property("asked").isNull()) {
            poll->setProperty("asked", true);
            QTimer::singleShot(0, root, [root] { root->close(); });
        }
    });
    poll->start(10);
    kestrova::end_process(qt.exec());
}
