#pragma once

#include "app/command_line.hpp"

namespace kestrova {

class ImageDownloaderApp;

// Creates and shows the program's main window, named and dressed for the desktop, with the
// table from the command line filled in as "浏览" would have done. Nothing starts by itself.
// The window object lives to the end of the process (a worker may still use it); its `root`
// is destroyed when the window is closed.
ImageDownloaderApp* open_main_window(const WindowArguments& arguments);

}  // namespace kestrova
