#include "support/store_testutil.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace storetest {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::string bytes(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

unsigned fileMode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw std::runtime_error("cannot stat " + path);
    return st.st_mode & 07777;
}

std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TFriendRecord sampleRecord(int n) {
    const std::string k = std::to_string(n);
    TFriendRecord r;
    r.Num = "#" + k;
    r.Name = "\xD5\xC5\xC8\xFD" + k; // 张三
    r.Sex = n % 2 == 0 ? 2 : 1;
    r.Nick = "nick" + k;
    r.Pic = "/home/user/photos/" + k + ".jpg";
    r.Birth = "1980-01-" + k;
    r.Address = "\xB1\xB1\xBE\xA9\xCA\xD0 " + k; // 北京市
    r.Phone1 = "010-6000" + k;
    r.Phone2 = "-";
    r.Company = "\xB9\xAB\xCB\xBE" + k; // 公司
    r.CompanyWeb = "www.example" + k + ".cn";
    r.Pin = "10008" + k;
    r.Mobile = "1390000" + k;
    r.Email = "user" + k + "@example.cn";
    r.Homepage = "http://home" + k + ".example.cn";
    r.Qq = "1000" + k;
    r.Icq = "icq" + k;
    r.Msn = "msn" + k + "@example.com";
    r.Uc = "uc" + k;
    r.Yahoo = "yahoo" + k;
    r.Other = "note " + k;
    return r;
}

std::string recordText(const TFriendRecord& r, int n) {
    std::ostringstream s;
    s << '#' << n << "\r\n"
      << r.Name << "\r\n"
      << r.Sex << "\r\n"
      << r.Nick << "\r\n"
      << r.Pic << "\r\n"
      << r.Birth << "\r\n"
      << r.Address << "\r\n"
      << r.Phone1 << "\r\n"
      << r.Phone2 << "\r\n"
      << r.Company << "\r\n"
      << r.CompanyWeb << "\r\n"
      << r.Pin << "\r\n"
      << r.Mobile << "\r\n"
      << r.Email << "\r\n"
      << r.Homepage << "\r\n"
      << r.Qq << "\r\n"
      << r.Icq << "\r\n"
      << r.Msn << "\r\n"
      << r.Uc << "\r\n"
      << r.Yahoo << "\r\n"
      << r.Other << "\r\n";
    return s.str();
}

std::string workingText(int count) {
    std::string text;
    for (int n = 1; n <= count; ++n)
        text += recordText(sampleRecord(n), n);
    return text;
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string fromHex(const char* text) {
    std::string out;
    std::istringstream in(text);
    unsigned value;
    while (in >> std::hex >> value)
        out += static_cast<char>(value);
    return out;
}

} // namespace storetest
