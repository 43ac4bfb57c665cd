#pragma once
// One private directory per fuzzing process, reused by every run: creating a
// directory per input would cost more than the code under test. It lives in
// memory where possible, as sealing flushes every file to the disk.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

inline const std::string& FuzzDir() {
    // Never destroyed, so the exit handler below can still read it.
    static const std::string& dir = *new std::string([] {
        std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/tolvane-fuzz-XXXXXX"
                                                            : "/tmp/tolvane-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            perror("mkdtemp");
            std::abort();
        }
        // Removed when the fuzzer ends its run; a crash leaves it for a look.
        std::atexit([] { std::filesystem::remove_all(FuzzDir()); });
        return pattern;
    }());
    return dir;
}

inline void WriteFuzzFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
        perror(path.c_str());
        std::abort();
    }
}
