#pragma once

#include <cstddef>
#include <cstdint>

// Test seams that make the store's writes fail the way a full disk does.
// Every write of the store (text files, scrambler, sealing) goes through them.

// After `failAfterBytes` more bytes have been written, every further write
// fails with ENOSPC. -1 turns the fault off.
void SetWriteFaultForTesting(int64_t failAfterBytes);

// When set, flushing a file to the disk (fsync) fails with EIO.
void SetSyncFaultForTesting(bool fail);

namespace faults {
// How many of `want` bytes may still be written; counts them as written.
size_t allowWrite(size_t want);
bool syncFails();
} // namespace faults
