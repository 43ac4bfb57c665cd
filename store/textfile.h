#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// A text-file handle with the reading and writing rules the record store
// relies on:
// - a line is every byte up to the next LF; CRs are not part of it (the one
//   before the LF and any other);
// - the file ends where no byte remains or at a Ctrl-Z (0x1A) byte, which
//   also ends a line;
// - reading at the end is no error: lines read empty, integers 0;
// - every failing operation raises EInOutError with its run-time code.
// Input goes through a large buffer and line ends are found by vector
// scans, so a pass over a big working file runs near the speed of memchr.
class TextFile {
public:
    TextFile();
    explicit TextFile(std::string path);
    ~TextFile();
    TextFile(TextFile&& other) noexcept;
    TextFile& operator=(TextFile&& other) noexcept;
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // Binds the handle to a path; an open handle is closed first.
    void assign(const std::string& path);
    const std::string& path() const { return m_path; }

    // Each open closes the handle first when it is open. The handle serves
    // the program's own files, which are never opened through a symbolic
    // link (sysio::openReadOwn, openWrite, openAppend).
    void reset();   // read from the first byte; missing file or a link -> 2
    void rewrite(); // create or truncate for writing, mode 0600
    void append();  // write at the end of an existing file; missing -> 2
    void close();   // not open -> 103

    bool isOpen() const { return m_mode != Mode::Closed; }
    bool isInput() const { return m_mode == Mode::Input; }
    bool isOutput() const { return m_mode == Mode::Output; }

    // True when no byte remains or the next one is Ctrl-Z.
    bool eof();

    // The rest of the current line; the line end stays unread.
    std::string readLine();
    void readLine(std::string& out);
    // Skips up to and including the next LF; stops at the end of the file.
    void skipLine();
    // readLine then skipLine: one whole line.
    std::string readLn();
    void readLn(std::string& out);
    // Skips n lines as n skipLine calls would, scanning whole blocks.
    void skipLines(int n);
    // One raw byte; Ctrl-Z at the end of the file.
    char readChar();
    // Skips bytes <= 32 (line breaks too), takes the run of bytes > 32 (at
    // most 32) and converts it: decimal, optional sign. The byte after the
    // run stays unread. Invalid -> 106; at the end of the file -> 0.
    int32_t readInt();

    // Byte offset of the next unread byte, and a return to such an offset
    // (input only). Lets a reader skim records and come back to one.
    uint64_t position();
    void seek(uint64_t offset);

    // The unread bytes already in the input buffer, refilled first when none
    // remain; empty at the end of the file. consume(n) then takes the first n
    // of them. Lets a copier move whole lines it has checked without parsing.
    std::string_view buffered();
    void consume(size_t n);

    void write(std::string_view bytes);
    void writeLine(std::string_view bytes); // bytes, CR LF
    void writeInt(int32_t value);
    void writeLn();

private:
    enum class Mode { Closed, Input, Output };

    void open(Mode mode, int fd);
    void requireInput();
    void requireOutput();
    // Makes at least one unread byte available; false at the end of the file.
    bool fill();
    // An LF sentinel right after the buffered bytes, then zeros.
    void placeSentinel(size_t at);
    void flushBuffer();
    void releaseFd() noexcept;

    std::string m_path;
    Mode m_mode = Mode::Closed;
    int m_fd = -1;
    std::unique_ptr<char[]> m_buf;
    size_t m_pos = 0;        // input: next unread byte
    size_t m_end = 0;        // input: bytes in the buffer; output: bytes buffered
    uint64_t m_bufStart = 0; // input: file offset of the buffer's first byte
};
