#pragma once
// The readers and writers behind OpenReader and OpenWriter.

#include "exchange/exchange.h"

namespace exchange {

std::unique_ptr<Reader> OpenVCardReader(QIODevice& in);
std::unique_ptr<Reader> OpenCsvReader(QIODevice& in);
std::unique_ptr<Writer> OpenVCardWriter(QIODevice& out, Format version);
std::unique_ptr<Writer> OpenCsvWriter(QIODevice& out);

} // namespace exchange
