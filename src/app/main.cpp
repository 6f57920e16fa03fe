/*
 * Settles first whatever needs no display, then starts Qt, parses the remaining arguments, opens
 * the window and runs the event loop until that window is gone.
 */
#include <QApplication>
#include <QWidget>

#include <variant>

#include "app/command_line.hpp"
#include "app/image_downloader_app.hpp"
#include "app/main_window.hpp"
#include "app/qt_translations.hpp"
#include "common/process_end.hpp"

int main(int argc, char** argv) {
    // QApplication ends the process when it finds no display, so this has to run before it.
    if (const std::optional<int> status = kestrova::check_before_display(argc, argv))
        return *status;
    QApplication qt(argc, argv);  // takes its own options out of argv
    const auto arguments = kestrova::parse_window_arguments(argc, argv);
    if (const int* status = std::get_if<int>(&arguments))
        return *status;
    kestrova::load_qt_translations();
    kestrova::ImageDownloaderApp* app =
        kestrova::open_main_window(std::get<kestrova::WindowArguments>(arguments));
    // The app object stays alive; the destruction of its root is what ends the event loop.
    QObject::connect(app->root, &QObject::destroyed, &qt, &QCoreApplication::quit);
    kestrova::end_process(qt.exec());
}
