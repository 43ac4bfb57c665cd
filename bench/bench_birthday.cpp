// The next birthday of every contact, as a ratio to one ReadRecord pass over
// the same working file measured in the same run (target: at most 2x):
//   every contact's next birthday                (ForEachNextBirthday)
//   the reminder's look 7 days ahead              (UpcomingBirthdays, 7 days)
// on 100,000 and 1,000,000 generated contacts whose birthday fields mix the
// forms people type: Gregorian, lunar (with and without a year) and others
// not understood.
//
// Repetitions run interleaved in random order; ratios use medians of CPU time.

#include "bench/support/benchdata.h"
#include "birthday/upcoming.h"
#include "store/codepage.h"
#include "store/record.h"

#include <benchmark/benchmark.h>

#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace bench;

const int kSizes[] = {100000, 1000000};
const QDate kFrom(2026, 12, 17);

// A birthday field as people fill it in.
std::string birthField(std::mt19937& rng) {
    auto pick = [&rng](int n) { return int(rng() % unsigned(n)); };
    const int year = 1930 + pick(90), month = 1 + pick(12), day = 1 + pick(28);
    static const char* const kLunarMonths[] = {"正月", "二月", "三月", "四月", "五月", "六月",
                                               "七月", "八月", "九月", "十月", "冬月", "腊月"};
    static const char* const kLunarDays[] = {
        "初一", "初二", "初三", "初四", "初五", "初六", "初七", "初八", "初九", "初十",
        "十一", "十二", "十三", "十四", "十五", "十六", "十七", "十八", "十九", "二十",
        "廿一", "廿二", "廿三", "廿四", "廿五", "廿六", "廿七", "廿八", "廿九", "三十"};
    char buf[64];
    const int kind = pick(100);
    if (kind < 35) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
    } else if (kind < 45) {
        std::snprintf(buf, sizeof buf, "%d年%d月%d日", year, month, day);
    } else if (kind < 55) {
        std::snprintf(buf, sizeof buf, "%d月%d日", month, day);
    } else if (kind < 62) {
        std::snprintf(buf, sizeof buf, "农历%s%s", kLunarMonths[pick(12)], kLunarDays[pick(30)]);
    } else if (kind < 67) {
        std::snprintf(buf, sizeof buf, "农历%d年%s%s", year, kLunarMonths[pick(12)],
                      kLunarDays[pick(30)]);
    } else if (kind < 70) {
        std::snprintf(buf, sizeof buf, "闰%s%s", kLunarMonths[pick(12)], kLunarDays[pick(30)]);
    } else if (kind < 75) {
        std::snprintf(buf, sizeof buf, "%d岁", 20 + pick(60)); // not understood
    } else {
        return "-";
    }
    return ToCodePage(QString::fromUtf8(buf));
}

struct Store {
    std::string working;
    size_t bytes = 0;
};

const Store& store(int records) {
    static std::map<int, Store> stores;
    if (const auto it = stores.find(records); it != stores.end())
        return it->second;
    Store s;
    const std::string dir = BenchRoot("birthday") + "/" + std::to_string(records);
    std::filesystem::create_directories(dir);
    s.working = dir + "/data.tvn";
    std::mt19937 rng(20261217u + unsigned(records));
    TextFile f(s.working);
    f.rewrite();
    for (int n = 1; n <= records; ++n) {
        TFriendRecord r = MakeRecord(rng, n);
        r.Birth = birthField(rng);
        WriteNumberLine(f, n);
        WriteRecordBody(f, r);
    }
    f.close();
    s.bytes = std::filesystem::file_size(s.working);
    return stores.emplace(records, s).first->second;
}

void BM_ReadRecordPass(benchmark::State& state, int records) {
    ReadRecordPass(state, store(records).working, records);
}

void upcoming(benchmark::State& state, int records, int days, size_t least) {
    const Store& s = store(records);
    for (auto _ : state) {
        const auto found = birthday::UpcomingBirthdays(s.working, kFrom, days);
        if (found.size() < least)
            state.SkipWithError("too few birthdays");
        benchmark::DoNotOptimize(found.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes));
}

// The next birthday of every contact with a date (about 70% of them).
void BM_NextBirthdayAll(benchmark::State& state, int records) {
    const Store& s = store(records);
    for (auto _ : state) {
        int64_t daysLeft = 0;
        int count = 0;
        birthday::ForEachNextBirthday(s.working, kFrom,
                                      [&](int32_t, const TFriendRecord&, const birthday::Birthdate&,
                                          const birthday::NextBirthday& n) {
                                          daysLeft += n.daysLeft;
                                          ++count;
                                      });
        if (count < records / 2)
            state.SkipWithError("too few birthdays");
        benchmark::DoNotOptimize(daysLeft);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes));
}

void BM_Reminder7Days(benchmark::State& state, int records) {
    upcoming(state, records, 7, 1);
}

} // namespace

int main(int argc, char** argv) {
    using Fn = void (*)(benchmark::State&, int);
    const std::pair<const char*, Fn> ops[] = {{"ReadRecordPass", BM_ReadRecordPass},
                                              {"NextBirthdayAll", BM_NextBirthdayAll},
                                              {"Reminder7Days", BM_Reminder7Days}};
    for (const int records : kSizes)
        for (const auto& [op, fn] : ops)
            benchmark::RegisterBenchmark(Name(op, records).c_str(), fn, records)
                ->Unit(benchmark::kMillisecond);

    std::vector<char*> args(argv, argv + argc);
    AddDefaultFlags(args, 5);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n| records | file MB | operation | CPU ms | ReadRecord pass CPU ms | ratio (CPU) "
                "| ratio (real time) | target |\n|---:|---:|---|---:|---:|---:|---:|---|\n");
    for (const int records : kSizes) {
        const double passCpu = RatioReporter::Median(reporter.cpu, Name("ReadRecordPass", records));
        const double passReal =
            RatioReporter::Median(reporter.real, Name("ReadRecordPass", records));
        for (const char* op : {"NextBirthdayAll", "Reminder7Days"}) {
            const double cpu = RatioReporter::Median(reporter.cpu, Name(op, records));
            const double real = RatioReporter::Median(reporter.real, Name(op, records));
            if (passCpu <= 0 || passReal <= 0 || cpu <= 0)
                continue;
            std::printf("| %d | %.1f | %s | %.1f | %.1f | %.2fx | %.2fx | <= 2.0x %s |\n", records,
                        double(store(records).bytes) / 1e6, op, cpu, passCpu, cpu / passCpu,
                        real / passReal, cpu / passCpu <= 2.0 ? "met" : "MISSED");
        }
    }
    std::filesystem::remove_all(BenchRoot("birthday"));
    return 0;
}
