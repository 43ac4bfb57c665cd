#pragma once
// The name a contact that came without one is known by, and the names a
// summary lists.

#include "exchange/exchange.h"

#include <cstdint>
#include <vector>

namespace exchange {

// A contact whose card or row gave no name (no formatted and no structured
// name) gets the one a user recognises it by: its nickname, else its company,
// else its e-mail, else a phone number (mobile first). True when it got one;
// a contact with a name, or with none of these, is left as it is.
bool NameFromOtherFields(Contact& c);

// How many names of one kind a summary's details list before "等 N 位": so a
// summary of any size holds at most this many per kind, beside its count.
inline constexpr size_t kNamesListed = 20;

// Adds name to names while they are fewer than kNamesListed.
void ListName(std::vector<QString>& names, const QString& name);

// "label：A、B、C", or with more than names holds, "label：A、B、C 等 total 位"; empty when
// total is 0. In English "label: A, B, C" and "label: A, B, C (total in all)".
QString NamesLine(const QString& label, const std::vector<QString>& names, int64_t total,
                  bool chinese = true);

} // namespace exchange
