#pragma once
// What the sync with a CardDAV server needs of the main window.

#include "ui/dialoghost.h"

#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <string>

class SealKey;
namespace trash {
class Trash;
}

class SyncHost : public virtual DialogHost {
public:
    // The data directory, which holds the sync's settings and state, and the key the next
    // Save encrypts with (nullptr without a password).
    virtual const std::string& StoreDir() const = 0;
    virtual const SealKey* SaveKey() const = 0;
    // Save is enabled: the records differ from data.dat.
    virtual bool HasUnsavedChanges() const = 0;
    // The number in the form (0 when it shows none).
    virtual int32_t ShownRecordNumber() const = 0;
    // The sync reads and rewrites the working file: the window lets go of it meanwhile.
    virtual void ReleaseWorkingFile() = 0;
    // Saves the working file into data.dat. Called off the window's thread while it waits.
    virtual void SaveStore() = 0;
    // After the sync: the working file read again, standing after record `number`. When
    // the sync saved the store, that record (or the last, when fewer are left) is shown
    // again and Save is disabled.
    virtual void TakeBackWorkingFile(int32_t number, bool saved) = 0;

    // The server password typed in 同步设置, kept in memory for the run, so that the syncs
    // that follow use it also when no secret store keeps it.
    struct TypedPassword {
        QUrl server;
        QString user;
        QString password;
    };
    std::optional<TypedPassword> SyncPasswordTyped;

    // 最近删除, kept by the window for its Save; nullptr: the sync uses the directory's own.
    virtual trash::Trash* SyncTrash() { return nullptr; }
};
