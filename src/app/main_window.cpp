#include "app/main_window.hpp"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QWidget>

#include "app/image_downloader_app.hpp"

namespace kestrova {

ImageDownloaderApp* open_main_window(const WindowArguments& arguments) {
    // The desktop entry's name is the Wayland app id and the X11 window class alike, so that a
    // task bar finds the entry, and its icon, under either.
    QGuiApplication::setDesktopFileName(QStringLiteral(KESTROVA_APP_ID));
    QCoreApplication::setApplicationName(QStringLiteral(KESTROVA_APP_ID));
    auto* root = new QWidget;
    root->setWindowIcon(QIcon::fromTheme(QStringLiteral(KESTROVA_APP_ID)));
    auto* app = new ImageDownloaderApp(root);
    if (!arguments.table_file.empty())
        app->use_table_file(QFile::decodeName(QByteArray::fromStdString(arguments.table_file)));
    root->show();
    return app;
}

}  // namespace kestrova
