#include "toolkit/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace toolkit {

QTranslator* InstallQtTranslations(QCoreApplication* app) {
    auto* translator = new QTranslator(app);
    // The program speaks Chinese whatever the locale says; only Qt's own catalog is loaded,
    // the program's texts are written in Chinese already.
    if (!translator->load(QStringLiteral("qtbase_zh_CN"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return nullptr;
    }
    return translator;
}

} // namespace toolkit
