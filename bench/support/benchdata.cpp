#include "bench/support/benchdata.h"

#include "store/codepage.h"
#include "store/sealedstore.h"
#include "store/textfile.h"

#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace bench {

namespace {

constexpr size_t kBlock = 256 * 1024;

std::string gbk(const char* utf8) {
    return ToCodePage(QString::fromUtf8(utf8));
}

struct Vocabulary {
    std::vector<std::string> surnames, given, cities, districts, streets, companies, notes, nicks;
    Vocabulary() {
        for (const char* s : {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周",
                              "徐", "孙", "马", "朱", "胡", "郭", "何", "高", "林", "欧阳"})
            surnames.push_back(gbk(s));
        for (const char* s : {"伟", "芳", "娜", "秀英", "敏", "静", "丽", "强", "磊",   "军",
                              "洋", "勇", "艳", "杰",   "娟", "涛", "明", "超", "秀兰", "霞"})
            given.push_back(gbk(s));
        for (const char* s : {"北京市", "上海市", "广州市", "深圳市", "杭州市", "成都市"})
            cities.push_back(gbk(s));
        for (const char* s : {"海淀区", "朝阳区", "浦东新区", "天河区", "西湖区", "武侯区"})
            districts.push_back(gbk(s));
        for (const char* s : {"中关村大街", "建国路", "世纪大道", "体育西路", "文三路", "人民南路"})
            streets.push_back(gbk(s));
        for (const char* s : {"华为技术有限公司", "联想集团", "中国银行", "腾讯科技", "新华书店"})
            companies.push_back(gbk(s));
        for (const char* s : {"大学同学", "同事", "邻居", "高中同学，现在在国外", "球友"})
            notes.push_back(gbk(s));
        for (const char* s : {"小明", "阿强", "xiaoyu", "Tony", "胖子"})
            nicks.push_back(gbk(s));
    }
};

double toMs(benchmark::TimeUnit unit) {
    switch (unit) {
    case benchmark::kNanosecond:
        return 1e-6;
    case benchmark::kMicrosecond:
        return 1e-3;
    case benchmark::kMillisecond:
        return 1;
    case benchmark::kSecond:
        return 1e3;
    }
    return 1;
}

} // namespace

TFriendRecord MakeRecord(std::mt19937& rng, int n) {
    static const Vocabulary v;
    auto pick = [&](const std::vector<std::string>& list) {
        return list[std::uniform_int_distribution<size_t>(0, list.size() - 1)(rng)];
    };
    auto chance = [&](int percent) {
        return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
    };
    auto digits = [&](int count) {
        std::string s;
        for (int i = 0; i < count; ++i)
            s += static_cast<char>('0' + std::uniform_int_distribution<int>(0, 9)(rng));
        return s;
    };
    TFriendRecord r;
    r.Num = "#" + std::to_string(n);
    r.Name = pick(v.surnames) + pick(v.given);
    r.Sex = chance(50) ? 1 : 2;
    r.Nick = chance(30) ? pick(v.nicks) : "-";
    r.Pic = chance(20) ? "photos/" + std::to_string(n) + ".jpg" : "-";
    r.Birth = chance(60) ? "19" + digits(2) + "-0" + digits(1) + "-1" + digits(1) : "-";
    r.Address = chance(50)
                    ? pick(v.cities) + pick(v.districts) + pick(v.streets) + digits(2) + gbk("号")
                    : "-";
    r.Phone1 = chance(70) ? "0" + digits(2) + "-" + digits(8) : "-";
    r.Phone2 = chance(10) ? "0" + digits(2) + "-" + digits(8) : "-";
    r.Company = chance(40) ? pick(v.companies) : "-";
    r.CompanyWeb = chance(10) ? "www.example" + digits(2) + ".com.cn" : "-";
    r.Pin = chance(40) ? digits(6) : "-";
    r.Mobile = chance(90) ? "13" + digits(9) : "-";
    r.Email = chance(60) ? "user" + digits(4) + "@163.com" : "-";
    r.Homepage = chance(5) ? "http://blog.example.cn/" + digits(5) : "-";
    r.Qq = chance(70) ? digits(9) : "-";
    r.Icq = "-";
    r.Msn = chance(15) ? "u" + digits(4) + "@hotmail.com" : "-";
    r.Uc = "-";
    r.Yahoo = "-";
    r.Other = chance(40) ? pick(v.notes) : "-";
    return r;
}

void WriteContacts(const std::string& path, int records, const std::string& photo,
                   const std::string& trailer) {
    std::mt19937 rng(20240601u + static_cast<unsigned>(records));
    TextFile f(path);
    f.rewrite();
    for (int n = 1; n <= records; ++n) {
        TFriendRecord r = MakeRecord(rng, n);
        if (n == 1 && !photo.empty())
            r.Pic = photo;
        WriteNumberLine(f, n);
        WriteRecordBody(f, r);
    }
    if (!trailer.empty())
        f.writeLine(trailer);
    f.close();
}

void WriteSealedContacts(const std::string& dir, int records, const std::string& photo) {
    std::filesystem::create_directories(dir);
    const std::string plain = dir + "/plain.txt";
    WriteContacts(plain, records, photo, "NOPWD");
    ScrambleFile(plain, dir + "/data.dat", DefaultKey());
    std::filesystem::remove(plain);
}

const std::string& BenchRoot(const char* name) {
    static const std::string root = [name] {
        std::string tmpl = (std::filesystem::temp_directory_path() /
                            (std::string("tolvane-") + name + "-XXXXXX"))
                               .string();
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        return tmpl;
    }();
    return root;
}

size_t RawLineCount(const std::string& path, uint64_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    static std::unique_ptr<char[]> buf(new char[kBlock]);
    size_t lines = 0;
    ssize_t n;
    while (limit > 0 && (n = ::read(fd, buf.get(), std::min<uint64_t>(kBlock, limit))) > 0) {
        limit -= uint64_t(n);
        const char* p = buf.get();
        const char* end = p + n;
        while ((p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p))))) {
            ++lines;
            ++p;
        }
    }
    ::close(fd);
    return lines;
}

void ReadRecordPass(benchmark::State& state, const std::string& working, int records) {
    TextFile f(working);
    TFriendRecord r;
    for (auto _ : state) {
        f.reset();
        int n = 0;
        while (!f.eof()) {
            ReadRecord(f, r);
            ++n;
        }
        if (n != records)
            state.SkipWithError("wrong count");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) *
                            int64_t(std::filesystem::file_size(working)));
}

void AddDefaultFlags(std::vector<char*>& args, int repetitions) {
    auto given = [&](const char* flag) {
        return std::any_of(args.begin(), args.end(),
                           [&](const char* a) { return std::strstr(a, flag) != nullptr; });
    };
    // Never freed: benchmark::Initialize keeps pointers into them.
    static std::string repetitionFlag;
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!given("--benchmark_repetitions")) {
        repetitionFlag = "--benchmark_repetitions=" + std::to_string(repetitions);
        args.push_back(repetitionFlag.data());
    }
    if (!given("--benchmark_enable_random_interleaving"))
        args.push_back(interleave);
}

void PlainCopy(const std::string& from, const std::string& to, bool durable) {
    ::unlink(to.c_str());
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    static std::unique_ptr<char[]> buf(new char[kBlock]);
    ssize_t n;
    while ((n = ::read(in, buf.get(), kBlock)) > 0)
        if (::write(out, buf.get(), size_t(n)) != n)
            std::abort();
    if (durable && ::fdatasync(out) != 0)
        std::abort();
    ::close(in);
    ::close(out);
}

void WritePhotoJpeg(const std::string& path) {
    QImage image(kPhotoWidth, kPhotoHeight, QImage::Format_RGB32);
    QRandomGenerator noise(1234);
    for (int y = 0; y < kPhotoHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kPhotoWidth; ++x) {
            const double u = x / double(kPhotoWidth), v = y / double(kPhotoHeight);
            const int amplitude = 3 + int(9 * (0.5 + 0.5 * std::sin(5.0 * u - 7.0 * v)));
            const int grain = int(noise.bounded(2 * amplitude + 1)) - amplitude;
            const int r = int(128 + 90 * std::sin(6.0 * u + 2.0 * v)) + grain;
            const int g = int(120 + 80 * std::sin(4.0 * v - 3.0 * u + 1.0)) + grain;
            const int b = int(140 + 70 * std::cos(9.0 * u * v + 0.5)) + grain;
            line[x] = qRgb(qBound(0, r, 255), qBound(0, g, 255), qBound(0, b, 255));
        }
    }
    QImageWriter writer(QString::fromStdString(path), "jpg");
    writer.setQuality(90);
    if (!writer.write(image))
        qFatal("cannot write the test photo: %s", qPrintable(writer.errorString()));
}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs)
        if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
            real[run.run_name.function_name].push_back(run.GetAdjustedRealTime() *
                                                       toMs(run.time_unit));
            cpu[run.run_name.function_name].push_back(run.GetAdjustedCPUTime() *
                                                      toMs(run.time_unit));
        }
    ConsoleReporter::ReportRuns(runs);
}

double RatioReporter::Median(const std::map<std::string, std::vector<double>>& times,
                             const std::string& name) {
    auto it = times.find(name);
    if (it == times.end() || it->second.empty())
        return 0;
    auto v = it->second;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string Name(const char* op, int records) {
    return std::string(op) + "/" + std::to_string(records);
}

} // namespace bench
