#pragma once
// Opens every row of an open contact list and checks that the main window
// then shows the contact that row names: the list must never open another.

#include <QString>

class TMainForm;
class TContactListForm;

// Waits for the list to finish reading; then, row by row, opens the row and
// compares the main window's name, mobile, e-mail and company with the row's,
// and the count line with the records the main window has. Returns what
// differed first, or an empty text.
QString EveryRowOpensItsContact(TMainForm& f, TContactListForm& list);
