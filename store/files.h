#pragma once
// Whole-file operations the windows need besides the text files: existence,
// erasure, and writing a small file (the default photo) privately.

#include <cstdint>
#include <string>
#include <string_view>

// True when a regular file of that name exists (a directory is not a file).
bool FileExists(const std::string& path);
// Erases a file; EInOutError when that fails.
void EraseFile(const std::string& path);
// Deletes a file, reporting failure only by the result.
bool DeleteFileQuiet(const std::string& path);
// Writes a file of the program's own with owner-only access, never through
// a symbolic link (a link there is replaced); EInOutError on failure.
void WriteWholeFile(const std::string& path, std::string_view bytes);
// Writes `bytes` as WriteWholeFile does unless a regular file of that name
// is there already. A symbolic link there does not count, whatever it leads
// to: it is replaced.
void EnsurePrivateFile(const std::string& path, std::string_view bytes);
// The size of a file in bytes; EInOutError when it cannot be examined.
uint64_t FileSize(const std::string& path);
// Cuts a file back to `size` bytes, reporting failure only by the result.
bool TruncateFileQuiet(const std::string& path, uint64_t size);
