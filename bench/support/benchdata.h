#pragma once
// What every benchmark shares: the generated contacts, the temporary folder,
// the raw passes each operation is measured against, and a reporter that keeps
// each run's times for the ratio tables.

#include "store/record.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace bench {

// A contact as people fill them in: name, phone, mobile, e-mail and QQ
// almost always; address, company and note often; the rest mostly "-".
// Chinese text in code page 936. Photo paths name files that do not exist,
// so records show the default photo.
TFriendRecord MakeRecord(std::mt19937& rng, int n);

// Writes `records` generated contacts, numbered from 1, into a new working
// file; the same count always gives the same bytes. photo: the first record's
// photo path instead of a generated one. trailer: a last line after the
// records ("NOPWD" for a sealed store's plain text), none when empty.
void WriteContacts(const std::string& path, int records, const std::string& photo = {},
                   const std::string& trailer = {});

// Seals WriteContacts' records into dir/data.dat without password, as a
// save would; dir is made when missing.
void WriteSealedContacts(const std::string& dir, int records, const std::string& photo = {});

// A folder of its own under the system's temporary folder, made once per
// process: "tolvane-" + name + "-XXXXXX".
const std::string& BenchRoot(const char* name);

// Line ends in the first `limit` bytes of a file, found with memchr.
size_t RawLineCount(const std::string& path, uint64_t limit = UINT64_MAX);

// The floor most ratios are taken to, as a benchmark's body: ReadRecord from
// the working file's start to its end, every repetition; `records` is the
// count it must find (the run is marked wrong otherwise).
void ReadRecordPass(benchmark::State& state, const std::string& working, int records);

// A plain read/write copy into a new file (durable: then fdatasync). The
// target is removed first: replacing the bytes of an existing file would make
// ext4 flush it at close (its auto_da_alloc rule), which is no part of a raw
// pass.
void PlainCopy(const std::string& from, const std::string& to, bool durable = false);

// The size of the test photo: a 12-megapixel camera picture.
inline constexpr int kPhotoWidth = 4000;
inline constexpr int kPhotoHeight = 3000;

// Writes the test photo as a JPEG of quality 90: smooth shading with grain
// that is strong in some parts and faint in others, so the file compresses
// like a camera photo (about 2 bits per pixel) rather than like a flat test
// card. Most of a scaled decode is the entropy decoding of every coefficient,
// which no scale avoids, so the grain sets the ratio: a noisier file decodes
// nearer to one fifth. Stops the process when the file cannot be written.
void WritePhotoJpeg(const std::string& path);

// Keeps every run's real and CPU time beside the console output.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // benchmark name -> time per repetition, ms
    std::map<std::string, std::vector<double>> real, cpu;

    void ReportRuns(const std::vector<Run>& runs) override;
    static double Median(const std::map<std::string, std::vector<double>>& times,
                         const std::string& name);
};

// Repetitions run interleaved in random order unless the command line says
// otherwise: `repetitions` of them, and --benchmark_enable_random_interleaving.
void AddDefaultFlags(std::vector<char*>& args, int repetitions);

// op "/" records: the benchmark names the reports use.
std::string Name(const char* op, int records);

} // namespace bench
