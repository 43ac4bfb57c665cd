// A store with a password, encrypted, against the same store without one:
//   unlock (key already made)        vs  a plain copy of data.dat
//   unlock, whole                    =   one key derivation + the above
//   Save with a password             vs  Save without password (both SealStore + ReopenStore,
//                                        each from a settled disk)
//   one password guess (Argon2id)    beside  trying every key of a scrambled store
//
// Repetitions run interleaved and scripts/bench.sh takes medians.

#include "bench/support/benchdata.h"
#include "store/encrypted.h"
#include "store/keystream.h"
#include "store/sealedstore.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using namespace bench;

const int kSizes[] = {1000, 10000, 100000};
const std::string kPassword = "\xC3\xDC\xC2\xEB"
                              "2026"; // 密码2026

// The key Saves and unlocks use, made once at the real cost.
const SealKey& key() {
    static const std::unique_ptr<SealKey> k =
        SealKey::Derive(kPassword, SealKey::NewSalt(), SealKdfParams());
    return *k;
}

struct Store {
    std::string dir, working, sealed;
    size_t bytes = 0;
};

// dir/data.tvn with the records and dir/data.dat encrypted from it.
const Store& store(int records) {
    static std::map<int, Store> stores;
    if (auto it = stores.find(records); it != stores.end())
        return it->second;
    Store s;
    s.dir = BenchRoot("crypto") + "/" + std::to_string(records);
    std::filesystem::create_directories(s.dir);
    s.working = s.dir + "/data.tvn";
    s.sealed = s.dir + "/data.dat";
    WriteContacts(s.working, records);
    SealFileEncrypted(s.working, s.sealed, key());
    s.bytes = std::filesystem::file_size(s.working);
    return stores.emplace(records, s).first->second;
}

void BM_PlainCopy(benchmark::State& state, int records) {
    const Store& s = store(records);
    for (auto _ : state)
        PlainCopy(s.sealed, s.dir + "/copy.bin");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes));
}

// Unlock once the key is made: the header read at start-up, then the whole
// store decrypted and authenticated into a new data.tvn.
void BM_UnlockDecrypt(benchmark::State& state, int records) {
    const Store& s = store(records);
    for (auto _ : state) {
        StoreState st(s.dir);
        st.SetKey(DefaultKey());
        st.OpenSealed();
        if (st.OpenEncrypted(key()) != OpenResult::Opened)
            state.SkipWithError("not opened");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes));
}

// The whole unlock: the key made from the password with the header's salt and cost, then the
// above.
void BM_Unlock(benchmark::State& state, int records) {
    const Store& s = store(records);
    for (auto _ : state) {
        StoreState st(s.dir);
        st.SetKey(DefaultKey());
        st.OpenSealed();
        const auto k = SealKey::Derive(kPassword, st.Header.salt, st.Header.params);
        if (st.OpenEncrypted(*k) != OpenResult::Opened)
            state.SkipWithError("not opened");
    }
}

// Save as the Save command runs it, each from a settled disk.
void save(benchmark::State& state, int records, bool password) {
    const Store& s = store(records);
    StoreState st(s.dir);
    st.SetKey(DefaultKey());
    st.SetNoPassword(!password);
    if (password)
        st.SetSealKey(SealKey::Derive(kPassword, key().salt(), key().params()));
    for (auto _ : state) {
        state.PauseTiming();
        ::sync();
        state.ResumeTiming();
        st.SealStore();
        st.ReopenStore();
    }
    if (std::filesystem::file_size(s.working) != s.bytes)
        state.SkipWithError("working file changed");
    // The next benchmark finds the store encrypted again.
    SealFileEncrypted(s.working, s.sealed, key());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes));
}
void BM_SaveWithoutPassword(benchmark::State& state, int records) {
    save(state, records, false);
}
void BM_SaveWithPassword(benchmark::State& state, int records) {
    save(state, records, true);
}

// One offline guess against an encrypted store: one key derivation at the recorded cost (the
// first chunk then tells right from wrong in microseconds).
void BM_Argon2idGuess(benchmark::State& state) {
    const Salt salt = SealKey::NewSalt();
    for (auto _ : state)
        benchmark::DoNotOptimize(SealKey::Derive("guess", salt, SealKdfParams()));
}

// Every key of a scrambled store with a password: one digest per byte sum (1 to 65,025, every
// password the dialogs accept), each tried on the first two bytes, and those that give "#1"
// unscrambled whole to check the trailer. All of them, though the store's key is among the
// first found.
void BM_EveryScrambledKey(benchmark::State& state) {
    const std::string dir = BenchRoot("crypto") + "/scrambled";
    std::filesystem::create_directories(dir);
    const std::string secret = "\xC3\xDC\xC2\xEB"
                               "secret";
    const int32_t storeKey = PasswordDigest(secret);
    WriteContacts(dir + "/plain.tvn", 1000, {}, "PWD" + std::to_string(storeKey));
    ScrambleFile(dir + "/plain.tvn", dir + "/data.dat", storeKey);
    std::string sealed;
    {
        FILE* f = std::fopen((dir + "/data.dat").c_str(), "rb");
        char buf[65536];
        while (const size_t n = f ? std::fread(buf, 1, sizeof buf, f) : 0)
            sealed.append(buf, n);
        if (f)
            std::fclose(f);
    }
    int64_t tried = 0;
    for (auto _ : state) {
        int32_t found = 0;
        std::string password;
        for (int sum = 1; sum <= 255 * 255; ++sum) {
            password.assign(size_t(sum / 255), '\xFF');
            if (sum % 255)
                password += char(sum % 255);
            const int32_t k = PasswordDigest(password);
            ++tried;
            uint8_t head[2];
            KeystreamGenerator(k).generate(head, 2);
            if ((uint8_t(sealed[0]) ^ head[0]) != '#' || (uint8_t(sealed[1]) ^ head[1]) != '1')
                continue;
            std::vector<uint8_t> ks(sealed.size());
            KeystreamGenerator(k).generate(ks.data(), ks.size());
            std::string plain = sealed;
            for (size_t i = 0; i < plain.size(); ++i)
                plain[i] = char(uint8_t(plain[i]) ^ ks[i]);
            if (plain.ends_with("\r\nPWD" + std::to_string(k) + "\r\n"))
                found = k;
        }
        if (found != storeKey)
            state.SkipWithError("key not found");
    }
    state.counters["keys"] = double(tried) / double(state.iterations());
}

} // namespace

int main(int argc, char** argv) {
    using Fn = void (*)(benchmark::State&, int);
    const std::pair<const char*, Fn> ops[] = {{"PlainCopy", BM_PlainCopy},
                                              {"UnlockDecrypt", BM_UnlockDecrypt},
                                              {"SaveWithoutPassword", BM_SaveWithoutPassword},
                                              {"SaveWithPassword", BM_SaveWithPassword}};
    for (const int records : kSizes) {
        for (const auto& [op, fn] : ops)
            benchmark::RegisterBenchmark(Name(op, records).c_str(), fn, records)
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(5);
        benchmark::RegisterBenchmark(Name("Unlock", records).c_str(), BM_Unlock, records)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(2)
            ->Repetitions(3);
    }
    benchmark::RegisterBenchmark("Argon2idGuess", BM_Argon2idGuess)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->Repetitions(3);
    benchmark::RegisterBenchmark("EveryScrambledKey", BM_EveryScrambledKey)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(3);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto median = [&](const std::string& name) {
        return RatioReporter::Median(reporter.real, name);
    };
    const double guess = median("Argon2idGuess");
    std::printf(
        "\n| records | unlock ms (key + decrypt) | decrypt / copy | save with / without |\n");
    std::printf("|---:|---:|---:|---:|\n");
    for (const int records : kSizes)
        std::printf("| %d | %.1f (%.1f + %.1f) | %.2fx | %.2fx |\n", records,
                    median(Name("Unlock", records)), guess, median(Name("UnlockDecrypt", records)),
                    median(Name("UnlockDecrypt", records)) / median(Name("PlainCopy", records)),
                    median(Name("SaveWithPassword", records)) /
                        median(Name("SaveWithoutPassword", records)));
    const KdfParams cost = SealKdfParams();
    std::printf("\nOne password guess (Argon2id, %u passes, %u MiB): %.0f ms; every key of a "
                "scrambled store: %.1f ms\n",
                cost.opsLimit, cost.memKiB / 1024, guess, median("EveryScrambledKey"));
    std::filesystem::remove_all(BenchRoot("crypto"));
    return 0;
}
