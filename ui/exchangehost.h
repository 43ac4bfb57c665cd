#pragma once
// What the contact import and export need of the main window.

#include "ui/dialoghost.h"

#include <cstdint>
#include <optional>
#include <string>

class SealKey;

class ExchangeHost : public virtual DialogHost {
public:
    // A path in the data directory: the working file, the imported photos' folder.
    virtual std::string PathOf(const char* name) const = 0;
    // The data directory and the key the next Save encrypts with (nullptr without a
    // password): the export reads the identifiers the sync gave the contacts.
    virtual const std::string& StoreDir() const = 0;
    virtual const SealKey* SaveKey() const = 0;
    // After an import into the working file: record `number` shown in view mode (an empty
    // store's entry form gives way to it), the scroll bar widened to `count` records when
    // records were added, Save enabled (the store now differs from data.dat, as after Done).
    virtual void ShowImported(int32_t number, std::optional<int32_t> count) = 0;
};
