#pragma once
// The readers and writers behind OpenReader and OpenWriter.

#include "exchange/exchange.h"

#include <QByteArray>
#include <QIODevice>

namespace exchange {

// A writer that gathers its text in a buffer and hands it to the device in
// large pieces.
class BufferedWriter : public Writer {
public:
    explicit BufferedWriter(QIODevice& out) : m_out(out) {}

    bool finish() override {
        flush();
        return m_ok;
    }

protected:
    // Called after each contact: writes the buffer out once it is large.
    void written() {
        if (m_buf.size() >= kFlushAt)
            flush();
    }

    QByteArray m_buf;

private:
    static constexpr qsizetype kFlushAt = 256 * 1024;

    void flush() {
        if (m_ok && !m_buf.isEmpty() && m_out.write(m_buf) != m_buf.size())
            m_ok = false;
        m_buf.resize(0); // keeps its memory for the next piece
    }

    QIODevice& m_out;
    bool m_ok = true;
};

std::unique_ptr<Reader> OpenVCardReader(QIODevice& in);
std::unique_ptr<Reader> OpenCsvReader(QIODevice& in);
std::unique_ptr<Writer> OpenVCardWriter(QIODevice& out, Format version);
std::unique_ptr<Writer> OpenCsvWriter(QIODevice& out);

} // namespace exchange
