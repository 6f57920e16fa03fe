#pragma once

#include <QString>

namespace kestrova {

// Qt's own texts (dialog buttons, context menus, the file dialog) in Simplified Chinese, like
// the rest of the window, whatever the system's language. Loads qtbase_zh_CN from `folder`
// (by default Qt's translations folder) and installs it on the running application. A missing
// or damaged file is ignored: Qt's English texts stay. Returns whether it was installed.
bool load_qt_translations(const QString& folder = {});

}  // namespace kestrova
