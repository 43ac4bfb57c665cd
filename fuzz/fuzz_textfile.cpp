// The text-file layer and the record reader on arbitrary working-file bytes.

#include "fuzzdir.h"
#include "store/errors.h"
#include "store/record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = FuzzDir() + "/data.tvn";
    WriteFuzzFile(path, data, size);
    TextFile f(path);
    TFriendRecord r;
    try {
        const int32_t count = CountRecords(f, r);
        // Every record position a command can come back to, then the probe after it.
        for (int32_t k = 0; k <= count && k < 16; ++k) {
            ResetAndRead(f, r, k);
            const uint64_t at = f.position();
            ProbeAtEnd(f);
            f.seek(at);
            ReadRecord(f, r);
        }
    } catch (const EInOutError&) {
        // A sex line that is no integer: the one error ReadRecord raises.
    }
    try {
        // The raw readers, byte and integer, to the end.
        f.reset();
        for (int i = 0; i < 4096 && !f.eof(); ++i) {
            switch (i % 3) {
            case 0:
                f.readChar();
                break;
            case 1:
                f.readInt();
                break;
            default:
                f.readLn();
                break;
            }
        }
    } catch (const EInOutError&) {
    }
    return 0;
}
