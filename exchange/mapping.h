#pragma once
// The one table of how a record's fields meet vCard properties and CSV
// columns. The README's "Contacts in and out" table says the same in words.

#include "exchange/exchange.h"

#include <array>
#include <string>

namespace exchange::mapping {

enum class Kind {
    Name,     // FN; N written beside it; read from N when FN is missing
    Sex,      // 3.0 X-GENDER:Male/Female, 4.0 GENDER:M/F
    Text,     // one text property
    Photo,    // PHOTO embedded; in CSV the photo's path
    Birth,    // BDAY: a date as it is, other text as VALUE=text
    Address,  // ADR's street part (the whole address)
    Postcode, // ADR's postal code part
    Tel,      // TEL of the given type
    Uri,      // URL of the given type
    Handle    // 3.0 the X- property, 4.0 IMPP with the scheme
};

struct Field {
    QString Contact::*contact;          // nullptr for sex
    std::string TFriendRecord::*record; // nullptr for sex
    const char* caption;                // the window's label without its colon: the CSV header
    Kind kind;
    const char* vcard3; // line start in a 3.0 card, up to the value
    const char* vcard4; // line start in a 4.0 card, up to the value
};

// In record order: name, sex, nick, photo, ... note.
extern const std::array<Field, 20> kFields;

} // namespace exchange::mapping
