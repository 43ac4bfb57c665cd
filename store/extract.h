#pragma once

// Extraction of the working file from an unsealed store, a block at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class KeystreamCursor;

struct ExtractedText {
    std::string lastLine; // the last line read: the trailer, when there is one
    uint64_t end = 0;     // input offset where the text ends (a Ctrl-Z or the end)
};

// Writes the text read from inFd to outFd line by line as the text-file rules
// read it: each line without its CRs and ending in CR LF, the text ending at
// the first Ctrl-Z, and the last line left out when it is a trailer ("NOPWD"
// or beginning with "PWD") and not the first line. Input unscrambled with
// `unscramble` when given. outFd: empty, open for reading and writing.
//
// Blocks that are already in that form (CR LF line ends only, no Ctrl-Z) are
// copied whole; only other blocks are rewritten byte by byte.
ExtractedText ExtractText(int inFd, const std::string& inPath, KeystreamCursor* unscramble,
                          int outFd, const std::string& outPath, size_t blockSize = 256 * 1024);

// The common case of reopening after a save: when the unsealed text is the
// working file's bytes, already in written form (CR LF line ends only, no
// Ctrl-Z, ending in CR LF), followed by one trailer line, extraction would
// give the working file back byte for byte. Returns what it would have read
// then, and nothing otherwise (the caller extracts in full). Input from its
// current offset, unscrambled with `unscramble`.
std::optional<ExtractedText> MatchWorkingFile(int inFd, const std::string& inPath,
                                              KeystreamCursor& unscramble,
                                              const std::string& workingPath);
