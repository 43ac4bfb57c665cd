#pragma once
// The main window's contact import and export (文件 → 导入联系人, 导出联系人): the file
// dialogs, the question about duplicate names, the progress dialog and the summary.

#include <QString>
#include <QStringList>

#include <string>

class ExchangeHost;

// Imports a vCard or CSV file the user picks: appended to the working file as Done
// appends, Save enabled, the first imported record shown. data.dat is not touched.
void ImportContacts(ExchangeHost& f);
// The same for a file already chosen.
void ImportContactsFrom(ExchangeHost& f, const QString& file);
// Files given at start (a desktop's "open with"): each offered for import in turn, imported
// as ImportContactsFrom does when the user agrees.
void OfferImport(ExchangeHost& f, const QStringList& files);

// Exports every record to a vCard or CSV file the user names.
void ExportContacts(ExchangeHost& f);

// The two menu items follow the mode table (enabled in view mode, disabled in edit mode),
// except that an empty store's entry form for a first record keeps them enabled: there is
// nothing to lose, and importing is how a new user fills the book. Asked by EnterEditMode:
// true when the working file is that of an empty store.
bool ExchangeStaysEnabled(const std::string& workingFile);
