#include "support/recordfile.h"

#include "store/textfile.h"

std::vector<TFriendRecord> ReadWorkingFile(const std::string& path) {
    std::vector<TFriendRecord> out;
    TextFile f(path);
    f.reset();
    while (!f.eof()) {
        out.emplace_back();
        ReadRecord(f, out.back());
    }
    f.close();
    return out;
}

void WriteWorkingFile(const std::string& path, const std::vector<TFriendRecord>& records) {
    TextFile f(path);
    f.rewrite();
    int32_t n = 0;
    for (const TFriendRecord& r : records) {
        WriteNumberLine(f, ++n);
        WriteRecordBody(f, r);
    }
    f.close();
}
