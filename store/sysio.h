#pragma once

// Thin checked wrappers over the POSIX calls the store uses. Each failure
// raises the matching EInOutError; writes honour the fault seams.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace sysio {

// Mode of every file the store creates: the files hold contacts in plain text.
inline constexpr unsigned kPrivateMode = 0600;

// Reads a file, through a symbolic link too (data.dat may be the user's link).
int openRead(const std::string& path);
// The program's own files (the working files, the default photo) are never
// opened through a symbolic link, which could lead the contacts into another
// file or another file's bytes into the store. Reading one: a link there
// reads as a missing file (code 2). Writing one: a link there is removed and
// a new file made in its place, with mode 0600; a new file is always made
// with O_EXCL, so nothing that appears meanwhile is followed either.
int openReadOwn(const std::string& path);
// Creates or truncates.
int openWrite(const std::string& path);
// Creates or truncates, for writing and reading back.
int openReadWrite(const std::string& path);
// Appends to an existing file; a link there gives way to a new, empty file.
int openAppend(const std::string& path);
// Creates a new uniquely named file `base` + ".XXXXXX" in the same folder;
// `path` receives its name.
int openUnique(const std::string& base, std::string& path);

// Reads up to n bytes; 0 at the end of the file.
size_t readSome(int fd, void* buf, size_t n, const std::string& path);
// Reads n bytes unless the file ends first; returns how many it read.
size_t readFull(int fd, void* buf, size_t n, const std::string& path);
void writeAll(int fd, const void* buf, size_t n, const std::string& path);
void syncFile(int fd, const std::string& path);
// Starts writing [offset, offset + n) to the disk without waiting, so a
// later syncFile has less left to wait for. Best effort.
void startWriteback(int fd, uint64_t offset, uint64_t n) noexcept;
// Makes a rename inside `dir` durable.
void syncDir(const std::string& dir);
void closeFd(int fd, const std::string& path);
// Closes on an error path, where the first error is the one to report.
void closeQuietly(int fd) noexcept;

// Replaces `to` by `from` in one step.
void renameOver(const std::string& from, const std::string& to);
// The same, with the file that stood at `to` freed afterwards on a thread of
// its own instead of inside the rename (freeing a large file takes
// milliseconds).
void renameOverFreeingLater(const std::string& from, const std::string& to);
// The same for a file nobody needs on the disk after a crash, freeing the old
// one later too. The contents are not forced to the disk first, as a rename
// over a file would on ext4.
void swapOver(const std::string& from, const std::string& to);
// The file at the end of path's symbolic links: path itself when it is no
// link. EInOutError when a link leads nowhere.
std::string finalTarget(const std::string& path);
void erase(const std::string& path);
void eraseQuietly(const std::string& path) noexcept;
// Erases a file when there is one.
void eraseIfExists(const std::string& path);

std::string dirOf(const std::string& path);

// Replaces path by a new file that `write` fills through its descriptor: the
// file is made beside path (openUnique, mode 0600), flushed, renamed over path,
// and the folder flushed, so path is either the old file or the whole new one.
// When `write` returns false (a cancel) or anything throws, the new file is
// removed and path stays as it was. Returns whether path was replaced. Errors
// name path.
bool replaceFile(const std::string& path, const std::function<bool(int fd)>& write);
// replaceFile with these bytes.
void replaceFile(const std::string& path, std::string_view bytes);

} // namespace sysio
