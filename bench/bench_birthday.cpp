// The next birthday of every contact, as a ratio to one ReadRecord pass over
// the same working file measured in the same run (target: at most 2x):
//   every contact's next birthday                (ForEachNextBirthday)
//   the reminder's look 7 days ahead              (UpcomingBirthdays, 7 days)
// and the birthday calendar (iCalendar) of 100,000 contacts as a ratio to
// writing the same number of lines of the same lengths into a file the same
// way (target: at most 1.5x).
// on 100,000 and 1,000,000 generated contacts whose birthday fields mix the
// forms people type: Gregorian, lunar (with and without a year) and others
// not understood.
//
// Repetitions run interleaved in random order; ratios use medians of CPU time.

#include "bench/support/benchdata.h"
#include "birthday/birthdaycalendar.h"
#include "birthday/upcoming.h"
#include "store/codepage.h"
#include "store/record.h"
#include "store/sysio.h"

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

const int kCalendarSize = 100000;
const birthday::CalendarOptions kCalendar{kFrom, 7};

std::string calendarTarget(const char* name) {
    return BenchRoot("birthday") + "/" + name;
}

// The calendar's line lengths (CR LF included), from one export.
const std::vector<uint32_t>& calendarLines() {
    static const std::vector<uint32_t> lines = [] {
        const std::string target = calendarTarget("lines.ics");
        birthday::WriteBirthdayCalendar(store(kCalendarSize).working, target, kCalendar);
        std::vector<uint32_t> out;
        FILE* in = std::fopen(target.c_str(), "rb");
        char buf[4096];
        uint32_t length = 0;
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;)
            for (size_t i = 0; i < n; ++i) {
                ++length;
                if (buf[i] == '\n') {
                    out.push_back(length);
                    length = 0;
                }
            }
        std::fclose(in);
        return out;
    }();
    return lines;
}

void BM_CalendarFile(benchmark::State& state, int records) {
    const std::string target = calendarTarget("birthdays.ics");
    int64_t bytes = 0;
    for (auto _ : state) {
        const auto r = birthday::WriteBirthdayCalendar(store(records).working, target, kCalendar);
        if (r.contacts < records / 2)
            state.SkipWithError("too few birthdays");
    }
    for (const uint32_t l : calendarLines())
        bytes += l;
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

// The floor: the same lines, of letters, written through the same atomic
// replace in pieces of a megabyte.
void BM_CalendarLines(benchmark::State& state, int) {
    const std::vector<uint32_t>& lines = calendarLines();
    const std::string target = calendarTarget("lines-only.ics");
    for (auto _ : state) {
        sysio::replaceFile(target, [&](int fd) {
            std::string out;
            for (const uint32_t l : lines) {
                out.append(l - 2, 'x');
                out += "\r\n";
                if (out.size() >= (1u << 20)) {
                    sysio::writeAll(fd, out.data(), out.size(), target);
                    out.clear();
                }
            }
            sysio::writeAll(fd, out.data(), out.size(), target);
            return true;
        });
    }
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
    calendarLines(); // made once, outside the timing
    const std::pair<const char*, Fn> calendarOps[] = {{"CalendarLines", BM_CalendarLines},
                                                      {"CalendarFile", BM_CalendarFile}};
    for (const auto& [op, fn] : calendarOps)
        benchmark::RegisterBenchmark(Name(op, kCalendarSize).c_str(), fn, kCalendarSize)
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
    const double linesCpu =
        RatioReporter::Median(reporter.cpu, Name("CalendarLines", kCalendarSize));
    const double linesReal =
        RatioReporter::Median(reporter.real, Name("CalendarLines", kCalendarSize));
    const double fileCpu = RatioReporter::Median(reporter.cpu, Name("CalendarFile", kCalendarSize));
    const double fileReal =
        RatioReporter::Median(reporter.real, Name("CalendarFile", kCalendarSize));
    if (linesCpu > 0 && linesReal > 0 && fileReal > 0) {
        uint64_t bytes = 0;
        for (const uint32_t l : calendarLines())
            bytes += l;
        std::printf(
            "\n| records | calendar MB | lines | calendar real ms | same lines real ms | ratio "
            "(real time) | ratio (CPU) | target |\n|---:|---:|---:|---:|---:|---:|---:|---|\n");
        std::printf("| %d | %.1f | %zu | %.1f | %.1f | %.2fx | %.2fx | <= 1.5x %s |\n",
                    kCalendarSize, double(bytes) / 1e6, calendarLines().size(), fileReal, linesReal,
                    fileReal / linesReal, fileCpu / linesCpu,
                    fileReal / linesReal <= 1.5 ? "met" : "MISSED");
    }
    std::filesystem::remove_all(BenchRoot("birthday"));
    return 0;
}
