#include "app/qt_translations.hpp"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace kestrova {

bool load_qt_translations(const QString& folder) {
    const QString from =
        folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
    // The exact file only: for a name that is not there, QTranslator would try "qtbase_zh" and
    // "qtbase" instead.
    const QString file = from + QStringLiteral("/qtbase_zh_CN.qm");
    if (!QFileInfo(file).isFile() || !translator->load(file))
        return false;
    if (!QCoreApplication::installTranslator(translator.get()))
        return false;
    translator.release();  // owned by the application object from here on
    return true;
}

}  // namespace kestrova
