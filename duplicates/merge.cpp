#include "duplicates/merge.h"

#include "duplicates/keys.h"
#include "store/codepage.h"
#include "store/textfile.h"

#include <algorithm>

namespace duplicates {

namespace {

using R = TFriendRecord;

// The window's captions without their colons; both telephone fields share one.
struct Row {
    std::string R::*member; // nullptr: sex
    const char* caption;
};
const Row kRows[kFieldCount] = {
    {&R::Name, "姓名"},    {nullptr, "性别"},
    {&R::Nick, "昵称"},    {&R::Pic, "照片"},
    {&R::Birth, "生日"},   {&R::Address, "地址"},
    {&R::Phone1, "电话"},  {&R::Phone2, "电话"},
    {&R::Company, "公司"}, {&R::CompanyWeb, "业务网站"},
    {&R::Pin, "邮政编码"}, {&R::Mobile, "手机"},
    {&R::Email, "E-mail"}, {&R::Homepage, "个人主页"},
    {&R::Qq, "QQ"},        {&R::Icq, "ICQ"},
    {&R::Msn, "MSN"},      {&R::Uc, "UC"},
    {&R::Yahoo, "Yahoo"},  {&R::Other, "备注"},
};

const std::string kSeparator = "; ";

// Whether text holds `entry` as a whole entry: at its start or after "; ",
// and at its end or before "; ".
bool holdsEntry(const std::string& text, const std::string& entry) {
    if (entry.empty())
        return false;
    for (size_t at = text.find(entry); at != std::string::npos; at = text.find(entry, at + 1)) {
        const bool starts =
            at == 0 || (at >= kSeparator.size() &&
                        text.compare(at - kSeparator.size(), kSeparator.size(), kSeparator) == 0);
        const size_t end = at + entry.size();
        const bool ends =
            end == text.size() || text.compare(end, kSeparator.size(), kSeparator) == 0;
        if (starts && ends)
            return true;
    }
    return false;
}

std::string entryOf(int field, const std::string& value) {
    return FieldLabel(field) + ": " + ValueText(field, value);
}

} // namespace

const std::string& FieldLabel(int field) {
    static const std::vector<std::string> labels = [] {
        std::vector<std::string> v;
        for (const Row& r : kRows)
            v.push_back(ToCodePage(QString::fromUtf8(r.caption)));
        return v;
    }();
    return labels[size_t(field)];
}

QString FieldCaption(int field) {
    return QString::fromUtf8(kRows[field].caption);
}

bool IsEmptyValue(const std::string& bytes) {
    return bytes.empty() || bytes == "-";
}

std::string FieldValue(const TFriendRecord& r, int field) {
    if (field == kSexField)
        return r.Sex == 1 ? "1" : r.Sex == 2 ? "2" : std::string();
    const std::string& v = r.*kRows[field].member;
    return IsEmptyValue(v) ? std::string() : v;
}

std::string ValueText(int field, const std::string& value) {
    if (field != kSexField)
        return value;
    static const std::string male = ToCodePage(QStringLiteral("男"));
    static const std::string female = ToCodePage(QStringLiteral("女"));
    return value == "1" ? male : value == "2" ? female : value;
}

bool NoteHolds(const std::string& note, int field, const std::string& value) {
    if (holdsEntry(note, entryOf(field, value)))
        return true;
    return field == kNoteField && holdsEntry(note, value);
}

Choices DefaultChoices(const std::vector<TFriendRecord>& group) {
    Choices c{};
    for (int f = 0; f < kFieldCount; ++f) {
        c[size_t(f)] = 0;
        for (size_t i = 0; i < group.size(); ++i)
            if (!FieldValue(group[i], f).empty()) {
                c[size_t(f)] = int(i);
                break;
            }
    }
    return c;
}

TFriendRecord MergeRecords(const std::vector<TFriendRecord>& group, const Choices& choices) {
    TFriendRecord merged;
    if (group.empty())
        return merged;
    merged.Num = group.front().Num;
    std::array<std::string, kFieldCount> kept;
    for (int f = 0; f < kFieldCount; ++f) {
        const int at = std::clamp(choices[size_t(f)], 0, int(group.size()) - 1);
        kept[size_t(f)] = FieldValue(group[size_t(at)], f);
    }
    std::string note = kept[kNoteField];
    for (int f = 0; f < kFieldCount; ++f) {
        for (const TFriendRecord& r : group) {
            const std::string v = FieldValue(r, f);
            if (v.empty() || v == kept[size_t(f)] || NoteHolds(note, f, v))
                continue;
            if (!note.empty())
                note += kSeparator;
            note += entryOf(f, v);
        }
    }
    kept[kNoteField] = note;
    for (int f = 0; f < kFieldCount; ++f) {
        const std::string& v = kept[size_t(f)];
        if (f == kSexField)
            merged.Sex = v == "2" ? 2 : v == "1" ? 1 : group.front().Sex;
        else
            merged.*kRows[f].member = v.empty() ? std::string("-") : v;
    }
    return merged;
}

std::vector<bool> SameNameOtherContacts(const std::vector<TFriendRecord>& group) {
    std::vector<std::string> names(group.size());
    std::vector<std::vector<std::string>> keys(group.size());
    for (size_t i = 0; i < group.size(); ++i) {
        NameKey(group[i].Name, names[i]);
        keys[i] = ContactKeys(group[i]);
    }
    std::vector<bool> other(group.size(), false);
    for (size_t i = 0; i < group.size(); ++i) {
        if (names[i].empty() || keys[i].empty())
            continue;
        bool sameName = false;
        std::vector<std::string> others;
        for (size_t j = 0; j < group.size(); ++j) {
            if (j == i)
                continue;
            sameName |= names[j] == names[i];
            others.insert(others.end(), keys[j].begin(), keys[j].end());
        }
        std::sort(others.begin(), others.end());
        other[i] = sameName && !others.empty() && !ContactsAgree(keys[i], others);
    }
    return other;
}

void RewriteMerged(TextFile& data, TextFile& temp, int32_t kept, const TFriendRecord& merged,
                   std::vector<int32_t> removed) {
    removed.push_back(kept);
    std::sort(removed.begin(), removed.end());
    removed.erase(std::unique(removed.begin(), removed.end()), removed.end());
    temp.rewrite();
    data.reset();
    TFriendRecord r;
    int32_t written = 0; // the last number written
    int32_t read = 0;    // records read so far
    for (const int32_t target : removed) {
        written = CopyRecords(data, temp, target - 1 - read, CopyNumbering::Renumber, written, r);
        ReadRecord(data, r);
        read = target;
        if (target == kept) {
            WriteNumberLine(temp, ++written);
            WriteRecordBody(temp, merged);
        }
    }
    CopyRecords(data, temp, -1, CopyNumbering::Renumber, written, r);
    SwapTempFile(temp, data);
}

} // namespace duplicates
