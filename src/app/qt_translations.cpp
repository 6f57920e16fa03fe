#include "app/qt_translations.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace kestrova {

bool load_qt_translations(const QString& folder) {
    const QString from =
        folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
    // The exact file only: QTranslator would otherwise fall back to "qtbase_zh" and "qtbase".
    if (!translator->load(from + QStringLiteral("/qtbase_zh_CN.qm")))
        return false;
    if (!QCoreApplication::installTranslator(translator.get()))
        return false;
    translator.release();  // owned by the application object from here on
    return true;
}

}  // namespace kestrova
