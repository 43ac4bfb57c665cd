#pragma once
// Merging a group of records into one without losing a value: per field one
// value is kept, and every other non-empty value of the group goes into the
// note under its field's label ("电话: 010-1234"), once.

#include "store/record.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TextFile;

namespace duplicates {

// The rows of a merge, in file order: name, sex, nick, ... note.
inline constexpr int kFieldCount = 20;
inline constexpr int kSexField = 1;
inline constexpr int kPicField = 3;
inline constexpr int kNoteField = kFieldCount - 1;

// The label a field's values carry in the note: the window's caption without
// its colon (code page 936).
const std::string& FieldLabel(int field);
// The label as text, for the windows.
QString FieldCaption(int field);

// A field's value as bytes: the text field, or for sex "1" or "2" (anything
// else is no value). Empty when the field holds nothing ("" or "-").
std::string FieldValue(const TFriendRecord& r, int field);
// How a value reads in the note and in the window: sex as 男 or 女.
std::string ValueText(int field, const std::string& value);
bool IsEmptyValue(const std::string& bytes);

// For each field, the index in the group of the record whose value is kept.
using Choices = std::array<int, kFieldCount>;

// The preselection: per field the first record (lowest number) with a
// non-empty value, or the first record when none has one.
Choices DefaultChoices(const std::vector<TFriendRecord>& group);

// The group merged under the choices: each field takes the chosen record's
// value; every other distinct non-empty value is added to the note as
// "label: value" unless the note already holds it, entries joined by "; ".
// The number line is the first record's. An empty result field is "-".
TFriendRecord MergeRecords(const std::vector<TFriendRecord>& group, const Choices& choices);

// Whether the note holds a field's value: "label: value" as a whole entry of
// the note (entries are separated by "; "), or for the note field the value
// itself as whole entries.
bool NoteHolds(const std::string& note, int field, const std::string& value);

// For each record of a group: whether it has a name another record of the
// group has, yet its telephone numbers and e-mail all differ from the other
// records' (each side has some, none shared): "同名，但电话和 E-mail 都不同",
// most likely another person of that name.
std::vector<bool> SameNameOtherContacts(const std::vector<TFriendRecord>& group);

// Rewrites the working file that data reads (open or not) through temp: the
// record `kept` replaced by `merged`, the records `removed` left out and the
// ones after them renumbered as Delete renumbers, then temp takes the working
// file's place (the temporary-file swap). data is left open at its start.
// Numbers count from 1; removed must not hold kept.
void RewriteMerged(TextFile& data, TextFile& temp, int32_t kept, const TFriendRecord& merged,
                   std::vector<int32_t> removed);

} // namespace duplicates
