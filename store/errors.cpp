/*
 * Turns errno values into the program's own I/O codes and raises them as exceptions, and converts
 * text to integers strictly. ThrowIoError picks the code from errno, the operation and, for
 * ENOENT, a look at the file system; the EInOutError constructor then builds its message through
 * IoErrorText. The errno itself is not kept, so handlers have the code and the path to go on.
 * StrToInt stands apart and reports through EConvertError.
 */
#include "store/errors.h"

#include <cerrno>
#include <charconv>
#include <filesystem>

namespace {

std::string ioMessage(int code) {
    return "I/O error " + std::to_string(code) + ": " + IoErrorText(code);
}

// ENOENT alone cannot tell a missing file from a missing folder; the program
// reports them with different codes.
int missingCode(const std::string& path) {
    std::error_code ec;
    const auto parent = std::filesystem::path(path).parent_path();
    // A bare name such as "data.dat" has no parent part and counts as a missing file. The
    // error_code overload keeps is_directory from throwing, so a folder that cannot be examined
    // counts as missing too.
    if (!parent.empty() && !std::filesystem::is_directory(parent, ec))
        return IoCode::PathNotFound;
    return IoCode::FileNotFound;
}

} // namespace

EInOutError::EInOutError(int code, const std::string& path)
    : std::runtime_error(ioMessage(code)), m_code(code), m_path(path) {}

EStoreDamaged::EStoreDamaged(const std::string& path)
    : std::runtime_error("The store is damaged: " + path), m_path(path) {}

namespace {
std::string convertMessage(std::string_view text) {
    std::string m = "'";
    m.append(text);
    m.append("' is not a valid integer value");
    return m;
}
} // namespace

EConvertError::EConvertError(std::string_view text) : std::runtime_error(convertMessage(text)) {}

const char* IoErrorText(int code) {
    switch (code) {
    case IoCode::FileNotFound:
        return "File not found";
    case IoCode::PathNotFound:
        return "Path not found";
    case IoCode::TooManyOpenFiles:
        return "Too many open files";
    case IoCode::AccessDenied:
        return "Access denied";
    case IoCode::NotSameDevice:
        return "Not same device";
    case IoCode::DiskRead:
        return "Disk read error";
    case IoCode::DiskWrite:
        return "Disk write error";
    case IoCode::FileNotOpen:
        return "File not open";
    case IoCode::NotOpenForInput:
        return "File not open for input";
    case IoCode::NotOpenForOutput:
        return "File not open for output";
    case IoCode::InvalidNumericInput:
        return "Invalid numeric input";
    default:
        return "Unknown I/O error";
    }
}

void ThrowIoError(int err, IoOp op, const std::string& path) {
    int code;
    switch (err) {
    case ENOENT:
        code = missingCode(path);
        break;
    case ENOTDIR:
    case ENAMETOOLONG:
        code = IoCode::PathNotFound;
        break;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
        code = IoCode::AccessDenied;
        break;
    case EMFILE:
    case ENFILE:
        code = IoCode::TooManyOpenFiles;
        break;
    case EXDEV:
        code = IoCode::NotSameDevice;
        break;
    default:
        // EIO or ENOSPC, for example, land here: 100 for OpenRead and Read, 101 for the rest,
        // Rename and Erase included.
        code = op == IoOp::OpenRead || op == IoOp::Read ? IoCode::DiskRead : IoCode::DiskWrite;
        break;
    }
    throw EInOutError(code, path);
}

int32_t StrToInt(std::string_view s) {
    // from_chars takes no '+', so strip it here and keep "+-5" invalid.
    std::string_view digits = s;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty() || digits.front() < '0' || digits.front() > '9')
            throw EConvertError(s);
    }
    int32_t value = 0;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value, 10);
    // ec catches empty text and overflow, such as 2147483648; ptr catches leftovers, as in "12x",
    // where parsing stops at the x.
    if (ec != std::errc() || ptr != end)
        throw EConvertError(s);
    return value;
}
