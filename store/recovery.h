#pragma once
// What a run that did not end normally leaves for the next start: its working
// file, kept under its own name until the user has decided about it.

#include <cstdint>
#include <string>

inline constexpr const char* kRecoveryFile = "recover.tvn";

// Moves a working file left by an earlier run (a regular data.tvn in dir) to
// recover.tvn, replacing an older one, before the store is opened and writes
// data.tvn afresh. Returns whether recover.tvn exists afterwards.
bool KeepLeftoverWorkingFile(const std::string& dir);

// The length of the part of a working file made of whole records: the bytes up
// to the end of its last complete 21-line group. 0 when the file does not
// begin with record 1 (nothing to recover) or holds no whole record.
uint64_t WholeRecordsLength(const std::string& path);

// True when the first `length` bytes of a are exactly the whole of b.
bool SameContents(const std::string& a, uint64_t length, const std::string& b);

// Makes the first `length` bytes of recover.tvn the working file data.tvn.
void RestoreLeftoverWorkingFile(const std::string& dir, uint64_t length);
