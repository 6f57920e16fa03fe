// A stand-in for the program's main() that drives one scenario: start a run of the table
// argv[1] into argv[2], wait until a body is being written in the folder argv[3] (under its
// temporary name), then ask to close the window and answer yes. The process then ends the way
// the program does.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <string>

#include "app/image_downloader_app.hpp"
#include "common/process_end.hpp"

namespace {

// The temporary file of a body in `folder` that holds more bytes than any small image of the run,
// so that the image before it is not taken for it; "" when none does.
std::string body_being_written(const std::string& folder) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        std::error_code size_ec;
        if (name.starts_with(".kestrova-") && name.ends_with(".part") &&
            e.file_size(size_ec) >= 8192 && !size_ec)
            return e.path().string();
    }
    return "";
}

}  // namespace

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

    const std::string folder = argv[3];
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [=] {
        // Answers the close question; the run's summary stays open, as a user may leave it.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->button(QMessageBox::Yes)) {
            box->button(QMessageBox::Yes)->click();
            return;
        }
        if (!body_being_written(folder).empty() && !app->window_destroyed() &&
            poll->property("asked").isNull()) {
            poll->setProperty("asked", true);
            QTimer::singleShot(0, root, [root] { root->close(); });
        }
    });
    poll->start(10);
    kestrova::end_process(qt.exec());
}
