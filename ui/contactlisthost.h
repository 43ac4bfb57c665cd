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
    // Shows the record at that place of the working file (1 for the first) as
    // a search by number leaves it, and brings the main window to the front;
    // false, showing nothing, when the file holds no record there or a record
    // is being edited.
    virtual bool OpenRecord(int32_t place) = 0;
    // Moves at every change the main window makes to the working file (a
    // record added, changed, deleted or merged, an import, a sync, a Save, an
    // unlock): a list read at another count is behind.
    virtual uint64_t RecordsVersion() const = 0;
    // The place of the record the main window shows, or 0 while it shows
    // none (a record being added or changed).
    virtual int32_t ShownRecord() const = 0;
    // The main window, beside which the list first appears.
    virtual QWidget* HostWindow() = 0;
    // Opens 最近删除, the contacts a sync deleted here.
    virtual void OpenTrash() {}
};
