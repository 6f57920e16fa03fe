#include <QApplication>
#include <QWidget>

#include "app/image_downloader_app.hpp"
#include "app/qt_translations.hpp"
#include "common/process_end.hpp"

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    kestrova::load_qt_translations();
    // Lets the desktop match the window to its menu entry, and show that entry's icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(KESTROVA_APP_ID));
    auto* root = new QWidget;
    // Kept to the end of the process, like everything a worker may still be using.
    new kestrova::ImageDownloaderApp(root);
    QObject::connect(root, &QObject::destroyed, &qt, &QCoreApplication::quit);
    root->show();
    kestrova::end_process(qt.exec());
}
