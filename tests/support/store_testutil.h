#pragma once
// Helpers for the store tests: raw file bytes, sample records, and the
// working-file text of records spelt out line by line.

#include "store/record.h"

#include <string>
#include <vector>

namespace storetest {

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);
// Permission bits of a file.
unsigned fileMode(const std::string& path);
// Names in a directory, sorted.
std::vector<std::string> listDir(const std::string& dir);

// Record n with every field distinct, GBK text in some of them.
TFriendRecord sampleRecord(int n);
// The record's 21 lines, CR LF each, number line "#" n, written field by
// field from the file layout rather than through the store's writer.
std::string recordText(const TFriendRecord& r, int n);
// Records 1..count as one working file.
std::string workingText(int count);

std::string hex(const std::string& bytes);
std::string fromHex(const char* hex);

} // namespace storetest
