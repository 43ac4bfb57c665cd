#pragma once
// A working file's records as a list, and a list written as a working file
// (numbered from 1), for the tests and benchmarks that change records behind
// the program's back as another tool would.

#include "store/record.h"

#include <string>
#include <vector>

std::vector<TFriendRecord> ReadWorkingFile(const std::string& path);
void WriteWorkingFile(const std::string& path, const std::vector<TFriendRecord>& records);
