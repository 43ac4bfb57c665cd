// The CSV reader on arbitrary bytes, and every contact read through a
// write-and-read trip.

#include "exchange/formats.h"
#include "exchangefuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QBuffer in;
    in.setData(reinterpret_cast<const char*>(data), qsizetype(size));
    in.open(QIODevice::ReadOnly);
    auto reader = exchange::OpenCsvReader(in);
    ReadAndCheck(*reader, size);
    return 0;
}
