#pragma once
// Qt's own texts (the file dialog, the standard buttons, the edit fields' context menu) in
// Chinese, to match the program's own.

class QCoreApplication;
class QTranslator;

namespace toolkit {

// Installs Qt's Simplified Chinese translations from Qt's translations folder. Returns the
// installed translator (owned by `app`), or nullptr when the catalog is not there, in which case
// Qt's texts stay English.
QTranslator* InstallQtTranslations(QCoreApplication* app);

} // namespace toolkit
