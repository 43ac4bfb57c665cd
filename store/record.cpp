#include "store/record.h"

#include "store/sysio.h"

void ReadRecord(TextFile& f, TFriendRecord& r) {
    f.readLn(r.Num);
    f.readLn(r.Name);
    r.Sex = f.readInt();
    f.skipLine();
    for (auto field : kFieldsAfterSex)
        f.readLn(r.*field);
}

void WriteRecordBody(TextFile& f, const TFriendRecord& r) {
    f.writeLine(r.Name);
    f.writeInt(r.Sex);
    f.writeLn();
    for (auto field : kFieldsAfterSex)
        f.writeLine(r.*field);
}

void WriteNumberLine(TextFile& f, int32_t n) {
    f.write("#");
    f.writeInt(n);
    f.writeLn();
}

void ResetAndRead(TextFile& f, TFriendRecord& r, int32_t k) {
    f.reset();
    for (int32_t i = 0; i < k; ++i)
        ReadRecord(f, r);
}

int32_t CountRecords(TextFile& f, TFriendRecord& r) {
    f.reset();
    int32_t n = 0;
    do {
        ReadRecord(f, r);
        ++n;
    } while (!f.eof());
    return n;
}

bool ProbeAtEnd(TextFile& f) {
    std::string scratch;
    f.readLn(scratch);
    return f.eof();
}

void SwapTempFile(TextFile& temp, TextFile& data) {
    temp.close();
    data.close();
    const std::string dataPath = data.path();
    sysio::renameOver(temp.path(), dataPath);
    data.assign(dataPath);
    data.reset();
}
