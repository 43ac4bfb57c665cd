#pragma once
// The plain ReadRecord loops the store's skims and block copy replace. Tests
// and fuzz targets run both on the same bytes and compare the outcomes.
// Header only, on the store alone, so the fuzz targets can use it too.

#include "store/errors.h"
#include "store/record.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace plainloops {

// What CopyRecords does, record by record.
inline int32_t Copy(TextFile& in, TextFile& out, int32_t count, CopyNumbering mode,
                    int32_t numberBefore, TFriendRecord& r) {
    int32_t n = numberBefore;
    for (int32_t i = 0; count < 0 ? !in.eof() : i < count; ++i) {
        ReadRecord(in, r);
        if (mode == CopyNumbering::AsRead) {
            out.writeLine(r.Num);
        } else {
            if (mode == CopyNumbering::Renumber) {
                n = static_cast<int32_t>(static_cast<uint32_t>(n) + 1u); // wraps as int32 would
            } else {
                std::string num = r.Num;
                if (!num.empty() && num.front() == '#')
                    num.erase(0, 1);
                n = StrToInt(num);
            }
            WriteNumberLine(out, n);
        }
        WriteRecordBody(out, r);
    }
    return n;
}

// What ReadToEnd does.
inline int32_t ToEnd(TextFile& f, TFriendRecord& r) {
    int32_t n = 0;
    for (; !f.eof(); ++n)
        ReadRecord(f, r);
    return n;
}

// What FindName does.
inline bool FindName(TextFile& f, std::string_view name, TFriendRecord& r) {
    while (!f.eof()) {
        ReadRecord(f, r);
        if (r.Name == name)
            return true;
    }
    return false;
}

// Whether any line of r as read holds `bytes` (the sex line as its number).
inline bool Holds(const TFriendRecord& r, std::string_view bytes) {
    if (r.Num.find(bytes) != std::string::npos || r.Name.find(bytes) != std::string::npos)
        return true;
    for (auto field : kFieldsAfterSex)
        if ((r.*field).find(bytes) != std::string::npos)
            return true;
    return false;
}

} // namespace plainloops
