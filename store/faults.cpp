#include "store/faults.h"

#include <algorithm>

namespace {
int64_t g_writeBudget = -1;
bool g_syncFails = false;
} // namespace

void SetWriteFaultForTesting(int64_t failAfterBytes) {
    g_writeBudget = failAfterBytes;
}

void SetSyncFaultForTesting(bool fail) {
    g_syncFails = fail;
}

namespace faults {

size_t allowWrite(size_t want) {
    if (g_writeBudget < 0)
        return want;
    const size_t allowed = std::min<size_t>(want, static_cast<size_t>(g_writeBudget));
    g_writeBudget -= static_cast<int64_t>(allowed);
    return allowed;
}

bool syncFails() {
    return g_syncFails;
}

} // namespace faults
