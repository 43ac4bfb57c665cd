#pragma once
// What the contact list needs of the main window, and no more: the working
// file it lists, whether a record is being edited, and showing a record.

#include <QString>

#include <cstdint>
#include <string>

class QWidget;

class ContactListHost {
public:
    virtual ~ContactListHost() = default;
    // The working file (data.tvn) whose contacts the list shows.
    virtual std::string WorkingFilePath() const = 0;
    // The data directory, whose settings file keeps the list's size and place.
    virtual QString DataDirectory() const = 0;
    // True while a record is being added or changed: nothing may be opened then.
    virtual bool InEditMode() const = 0;
    // Shows the record with that number as a search by number leaves it, and
    // brings the main window to the front.
    virtual void OpenRecord(int32_t number) = 0;
    // The main window, beside which the list first appears.
    virtual QWidget* HostWindow() = 0;
    // Opens 最近删除, the contacts a sync deleted here.
    virtual void OpenTrash() {}
};
