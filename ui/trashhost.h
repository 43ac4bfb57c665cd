#pragma once
// What the 最近删除 window needs of the main window, and no more.

#include "store/record.h"

class QWidget;

namespace trash {
class Trash;
}

class TrashHost {
public:
    virtual ~TrashHost() = default;
    // The data directory's trash, read under the store's key.
    virtual trash::Trash& DeletedContacts() = 0;
    // True while a record is being added or changed: nothing may be restored then.
    virtual bool InEditMode() const = 0;
    // Appends the record to the working file as a new contact and shows it, Save enabled.
    virtual void RestoreContact(const TFriendRecord& record) = 0;
    // The main window, beside which the window appears.
    virtual QWidget* HostWindow() = 0;
};
