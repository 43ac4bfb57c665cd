#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// Input/output error carrying the run-time error code the program reports
// (2 file not found, 5 access denied, 103 file not open, 106 invalid numeric
// input, ...). Every failing file operation of the store raises it.
class EInOutError : public std::runtime_error {
public:
    explicit EInOutError(int code, const std::string& path = {});
    int code() const { return m_code; }
    // The file the operation was working on; empty when not known.
    const std::string& path() const { return m_path; }

private:
    int m_code;
    std::string m_path;
};

// A store in the encrypted format that is damaged or was altered: its header
// fails its check, or a chunk fails to authenticate after the key proved right,
// or the chunks end early, go on past the last one or come out of order.
class EStoreDamaged : public std::runtime_error {
public:
    explicit EStoreDamaged(const std::string& path);
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Strict integer conversion failed: "'%s' is not a valid integer value".
class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(std::string_view text);
};

// Run-time error codes used by the store.
namespace IoCode {
inline constexpr int FileNotFound = 2;
inline constexpr int PathNotFound = 3;
inline constexpr int TooManyOpenFiles = 4;
inline constexpr int AccessDenied = 5;
inline constexpr int NotSameDevice = 17;
inline constexpr int DiskRead = 100;
inline constexpr int DiskWrite = 101;
inline constexpr int FileNotOpen = 103;
inline constexpr int NotOpenForInput = 104;
inline constexpr int NotOpenForOutput = 105;
inline constexpr int InvalidNumericInput = 106;
} // namespace IoCode

// The readable text for an error code ("File not found").
const char* IoErrorText(int code);

// What the failing system call was doing; decides how errno maps to a code.
enum class IoOp { OpenRead, OpenWrite, Read, Write, Rename, Erase };

// Raises the EInOutError that matches errno value `err` for `op` on `path`.
[[noreturn]] void ThrowIoError(int err, IoOp op, const std::string& path);

// Decimal only: optional sign, then digits, within 32 bits; anything else
// (blanks, empty text, hexadecimal) raises EConvertError.
int32_t StrToInt(std::string_view s);
