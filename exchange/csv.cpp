// CSV: our own export (one column per field, the window's captions as the
// header) and the files the web address books and mail programs write.

#include "exchange/formats.h"
#include "exchange/linesource.h"
#include "exchange/mapping.h"

#include <QHash>
#include <QIODevice>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>

#include <map>

namespace exchange {

namespace {

using mapping::Field;
using mapping::kFields;
using mapping::Kind;

constexpr qsizetype kMaxRowBytes = 4 * 1024 * 1024;
constexpr int kMaxColumns = 2000;

// ---- spreadsheet formulas ---------------------------------------------------

bool phoneLike(QStringView s) {
    for (const QChar c : s)
        if (!(c.isDigit() || c == u' ' || c == u'-' || c == u'(' || c == u')' || c == u'.' ||
              c == u'+'))
            return false;
    return true;
}

// A cell a spreadsheet would run as a formula. Phone numbers such as
// "+86 10 1234" are left alone.
bool formulaLike(QStringView s) {
    if (s.isEmpty())
        return false;
    const QChar c = s[0];
    if (c == u'=' || c == u'@' || c == u'\t' || c == u'\r')
        return true;
    return (c == u'+' || c == u'-') && !phoneLike(s.mid(1));
}

// Export puts a "'" before such a cell (and before a cell that starts with
// one, so the guard can be told from text); our own import takes it off.
QString guardCell(const QString& s) {
    if (formulaLike(s) || s.startsWith(u'\''))
        return u'\'' + s;
    return s;
}

QString unguardCell(const QString& s) {
    if (s.startsWith(u'\'') &&
        (formulaLike(QStringView(s).mid(1)) || QStringView(s).mid(1).startsWith(u'\'')))
        return s.mid(1);
    return s;
}

// ---- writer ---------------------------------------------------------------------

class CsvWriter : public BufferedWriter {
public:
    explicit CsvWriter(QIODevice& out) : BufferedWriter(out) {
        m_buf = "\xEF\xBB\xBF";
        QString header;
        for (const Field& f : kFields) {
            if (!header.isEmpty())
                header += u',';
            header += QString::fromUtf8(f.caption);
        }
        m_buf += header.toUtf8();
        m_buf += "\r\n";
    }

    void write(const Contact& c) override {
        bool first = true;
        for (const Field& f : kFields) {
            if (!first)
                m_buf += ',';
            first = false;
            if (!f.contact) {
                if (c.sex == 1 || c.sex == 2)
                    m_buf += c.sex == 1 ? "男" : "女";
                continue;
            }
            appendCell(guardCell(c.*f.contact));
        }
        m_buf += "\r\n";
        written();
    }

private:
    void appendCell(const QString& text) {
        // UTF-8 into a buffer kept between cells: no allocation per cell.
        const qsizetype space = m_utf8.requiredSpace(text.size());
        if (m_scratch.size() < space)
            m_scratch.resize(space);
        const char* const begin = m_scratch.constData();
        const char* const end = m_utf8.appendToBuffer(m_scratch.data(), text);
        bool quote = false;
        for (const char* p = begin; p < end && !quote; ++p)
            quote = *p == ',' || *p == '"' || *p == '\r' || *p == '\n';
        if (!quote) {
            m_buf.append(begin, end - begin);
            return;
        }
        m_buf += '"';
        for (const char* p = begin; p < end; ++p) {
            if (*p == '"')
                m_buf += '"';
            m_buf += *p;
        }
        m_buf += '"';
    }

    QStringEncoder m_utf8{QStringConverter::Utf8, QStringConverter::Flag::Stateless};
    QByteArray m_scratch;
};

// ---- columns the reader knows --------------------------------------------------

enum class Col {
    Unknown,
    Ignored, // a writer's bookkeeping or defaults: "Normal", "False", "SMTP", initials
    Ours,    // a column of our own export: field index
    Name,
    Given,
    Middle,
    Family,
    Nick,
    Birth,
    BirthYear,
    BirthMonth,
    BirthDay,
    Sex,
    Note,
    Company,
    Email,
    PhoneValue, // with the type from the column of the same number
    PhoneType,
    Phone1,
    Phone2,
    Mobile,
    ExtraPhone,
    Fax,
    Address,     // a whole address: `number` names its slot
    AddressPart, // one part of ADR's order (`part`) of the address in slot `number`
    AddressType,
    WebValue,
    WebType,
    Homepage,
    CompanyWeb,
    ImValue,
    ImService,
    Photo,
    Labelled,     // into the note under `label`
    DateLabelled, // the same, read as a date ("0/0/00" is none)
    RelationValue,
    RelationType,
    EventValue,
    EventType,
    CustomValue,
    CustomType,
};

// The address slots of the mail programs' layouts; Google's are numbered 1, 2, ...
constexpr int kHomeSlot = 101, kWorkSlot = 102, kOtherSlot = 103;
// ADR's parts: post box, extended, street, locality, region, postal code, country.
enum AdrPart { PoBox, Extended, Street, City, Region, Postcode, Country };

struct Column {
    Col kind = Col::Unknown;
    int field = -1; // Ours: index into kFields
    int number = 0; // "Phone 2 - Value": 2; an address's slot
    int part = -1;  // AddressPart: its AdrPart
    QString header;
    QString label; // Labelled, DateLabelled
};

struct Known {
    const char16_t* header; // lower case
    Col kind;
    const char16_t* label = nullptr; // Labelled: the note's label; Ours: the field's caption
    int number = 0, part = -1;
};

struct KnownColumn {
    Col kind = Col::Unknown;
    QString label;
    int number = 0, part = -1;
};

// The columns of the mail programs' and spreadsheets' layouts by header:
// Outlook (English and as Chinese Outlook writes them), Thunderbird, Google's
// two layouts, and the headers Chinese spreadsheets use. A header not listed
// goes into the note as itself.
const QHash<QString, KnownColumn>& knownColumns() {
    static const QHash<QString, KnownColumn> table = [] {
        QHash<QString, KnownColumn> t;
        const auto add = [&](const QString& header, Col kind, const QString& label = {},
                             int number = 0, int part = -1) {
            t.insert(header, KnownColumn{kind, label, number, part});
        };
        static const Known listed[] = {
            // names
            {u"name", Col::Name},
            {u"display name", Col::Name},
            {u"full name", Col::Name},
            {u"姓名", Col::Name},
            {u"名字", Col::Name},
            {u"联系人", Col::Name},
            {u"given name", Col::Given},
            {u"first name", Col::Given},
            {u"名", Col::Given},
            {u"additional name", Col::Middle},
            {u"middle name", Col::Middle},
            {u"中间名", Col::Middle},
            {u"family name", Col::Family},
            {u"last name", Col::Family},
            {u"姓", Col::Family},
            {u"nickname", Col::Nick},
            {u"title", Col::Labelled, u"称谓"},
            {u"name prefix", Col::Labelled, u"称谓"},
            {u"英文称谓", Col::Labelled, u"称谓"},
            {u"中文称谓", Col::Labelled, u"称谓"},
            {u"suffix", Col::Labelled, u"后缀"},
            {u"name suffix", Col::Labelled, u"后缀"},
            {u"yomi name", Col::Labelled, u"姓名的读音"},
            {u"given yomi", Col::Labelled, u"名的读音"},
            {u"given name yomi", Col::Labelled, u"名的读音"},
            {u"phonetic first name", Col::Labelled, u"名的读音"},
            {u"additional name yomi", Col::Labelled, u"中间名的读音"},
            {u"phonetic middle name", Col::Labelled, u"中间名的读音"},
            {u"surname yomi", Col::Labelled, u"姓的读音"},
            {u"family name yomi", Col::Labelled, u"姓的读音"},
            {u"phonetic last name", Col::Labelled, u"姓的读音"},
            {u"short name", Col::Labelled, u"简称"},
            {u"maiden name", Col::Labelled, u"婚前姓"},
            {u"screen name", Col::Labelled, u"网名"},
            // dates and the like
            {u"birthday", Col::Birth},
            {u"出生日期", Col::Birth},
            {u"birth year", Col::BirthYear},
            {u"birth month", Col::BirthMonth},
            {u"birth day", Col::BirthDay},
            {u"anniversary", Col::DateLabelled, u"纪念日"},
            {u"纪念日", Col::DateLabelled, u"纪念日"},
            {u"gender", Col::Sex},
            {u"notes", Col::Note},
            {u"note", Col::Note},
            {u"附注", Col::Note},
            {u"说明", Col::Note},
            // work
            {u"company", Col::Company},
            {u"organization", Col::Company},
            {u"organization name", Col::Company},
            {u"单位", Col::Company},
            {u"工作单位", Col::Company},
            {u"公司名称", Col::Company},
            {u"单位名称", Col::Company},
            {u"job title", Col::Labelled, u"职务"},
            {u"organization title", Col::Labelled, u"职务"},
            {u"职务", Col::Labelled, u"职务"},
            {u"职位", Col::Labelled, u"职务"},
            {u"department", Col::Labelled, u"部门"},
            {u"organization department", Col::Labelled, u"部门"},
            {u"company yomi", Col::Labelled, u"公司的读音"},
            {u"office location", Col::Labelled, u"办公地点"},
            {u"profession", Col::Labelled, u"职业"},
            {u"occupation", Col::Labelled, u"职业"},
            {u"manager's name", Col::Labelled, u"上司"},
            {u"经理姓名", Col::Labelled, u"上司"},
            {u"assistant's name", Col::Labelled, u"助理"},
            {u"助理的姓名", Col::Labelled, u"助理"},
            // people
            {u"spouse", Col::Labelled, u"配偶"},
            {u"children", Col::Labelled, u"子女"},
            {u"hobby", Col::Labelled, u"爱好"},
            {u"业余爱好", Col::Labelled, u"爱好"},
            {u"referred by", Col::Labelled, u"介绍人"},
            {u"引用者", Col::Labelled, u"介绍人"},
            // e-mail
            {u"e-mail address", Col::Email},
            {u"e-mail 2 address", Col::Email},
            {u"e-mail 3 address", Col::Email},
            {u"电子邮件地址", Col::Email},
            {u"电子邮件 2 地址", Col::Email},
            {u"电子邮件 3 地址", Col::Email},
            {u"primary email", Col::Email},
            {u"secondary email", Col::Email},
            {u"email", Col::Email},
            {u"电子邮件", Col::Email},
            {u"电子邮箱", Col::Email},
            {u"邮箱", Col::Email},
            // phones
            {u"home phone", Col::Phone1},
            {u"住宅电话", Col::Phone1},
            {u"家庭电话", Col::Phone1},
            {u"固定电话", Col::Phone1},
            {u"座机", Col::Phone1},
            {u"电话号码", Col::Phone1},
            {u"电话1", Col::Phone1},
            {u"business phone", Col::Phone2},
            {u"work phone", Col::Phone2},
            {u"商务电话", Col::Phone2},
            {u"办公电话", Col::Phone2},
            {u"单位电话", Col::Phone2},
            {u"工作电话", Col::Phone2},
            {u"mobile phone", Col::Mobile},
            {u"mobile number", Col::Mobile},
            {u"移动电话", Col::Mobile},
            {u"手机号", Col::Mobile},
            {u"手机号码", Col::Mobile},
            {u"business fax", Col::Fax},
            {u"home fax", Col::Fax},
            {u"other fax", Col::Fax},
            {u"fax number", Col::Fax},
            {u"商务传真", Col::Fax},
            {u"住宅传真", Col::Fax},
            {u"其他传真", Col::Fax},
            {u"传真", Col::Fax},
            {u"pager", Col::Labelled, u"寻呼机"},
            {u"pager number", Col::Labelled, u"寻呼机"},
            {u"寻呼机", Col::Labelled, u"寻呼机"},
            // the web
            {u"web page", Col::Homepage},
            {u"网页", Col::Homepage},
            {u"主页", Col::Homepage},
            {u"网址", Col::Homepage},
            {u"个人网站", Col::Homepage},
            // Thunderbird: page 1 is the work one, page 2 the home one
            {u"web page 1", Col::CompanyWeb},
            {u"web page 2", Col::Homepage},
            {u"公司网址", Col::CompanyWeb},
            {u"单位网址", Col::CompanyWeb},
            {u"公司网站", Col::CompanyWeb},
            // messengers
            {u"qq号", Col::Ours, u"QQ"},
            {u"qq号码", Col::Ours, u"QQ"},
            {u"微信", Col::Labelled, u"微信"},
            {u"微信号", Col::Labelled, u"微信"},
            // addresses
            {u"住址", Col::Address, nullptr, kHomeSlot},
            {u"家庭住址", Col::Address, nullptr, kHomeSlot},
            {u"家庭地址", Col::Address, nullptr, kHomeSlot},
            {u"通讯地址", Col::Address, nullptr, kHomeSlot},
            {u"联系地址", Col::Address, nullptr, kHomeSlot},
            {u"单位地址", Col::Address, nullptr, kWorkSlot},
            {u"邮编", Col::AddressPart, nullptr, kHomeSlot, Postcode},
            {u"home postal code", Col::AddressPart, nullptr, kHomeSlot, Postcode},
            {u"home zipcode", Col::AddressPart, nullptr, kHomeSlot, Postcode},
            {u"work zipcode", Col::AddressPart, nullptr, kWorkSlot, Postcode},
            // Thunderbird's address lines
            {u"home address", Col::AddressPart, nullptr, kHomeSlot, Street},
            {u"home address 2", Col::AddressPart, nullptr, kHomeSlot, Street},
            {u"work address", Col::AddressPart, nullptr, kWorkSlot, Street},
            {u"work address 2", Col::AddressPart, nullptr, kWorkSlot, Street},
            {u"work city", Col::AddressPart, nullptr, kWorkSlot, City},
            {u"work state", Col::AddressPart, nullptr, kWorkSlot, Region},
            {u"work country", Col::AddressPart, nullptr, kWorkSlot, Country},
            {u"home zip", Col::AddressPart, nullptr, kHomeSlot, Postcode},
            // bookkeeping and defaults of the writing program
            {u"photo", Col::Photo},
            {u"group membership", Col::Ignored},
            {u"labels", Col::Ignored},
            {u"file as", Col::Ignored},
            {u"initials", Col::Ignored},
            {u"缩写", Col::Ignored},
            {u"priority", Col::Ignored},
            {u"优先级", Col::Ignored},
            {u"private", Col::Ignored},
            {u"私有", Col::Ignored},
            {u"sensitivity", Col::Ignored},
            {u"敏感度", Col::Ignored},
            {u"e-mail type", Col::Ignored},
            {u"e-mail display name", Col::Ignored},
            {u"e-mail 2 type", Col::Ignored},
            {u"e-mail 2 display name", Col::Ignored},
            {u"e-mail 3 type", Col::Ignored},
            {u"e-mail 3 display name", Col::Ignored},
            {u"电子邮件类型", Col::Ignored},
            {u"电子邮件显示名称", Col::Ignored},
            {u"电子邮件 2 类型", Col::Ignored},
            {u"电子邮件 2 显示名", Col::Ignored},
            {u"电子邮件 3 类型", Col::Ignored},
            {u"电子邮件 3 显示名", Col::Ignored},
        };
        for (const Known& k : listed)
            add(QString::fromUtf16(k.header), k.kind,
                k.label ? QString::fromUtf16(k.label) : QString(), k.number, k.part);
        // Outlook's three addresses, in English and in Chinese.
        const std::pair<const char16_t*, int> english[] = {
            {u"home", kHomeSlot}, {u"business", kWorkSlot}, {u"other", kOtherSlot}};
        const std::pair<const char16_t*, int> chinese[] = {
            {u"住宅地址", kHomeSlot}, {u"商务地址", kWorkSlot}, {u"其他地址", kOtherSlot}};
        const auto part = [&](const QString& header, int slot, int index) {
            add(header, Col::AddressPart, {}, slot, index);
        };
        for (const auto& [what, slot] : english) {
            const QString w = QString::fromUtf16(what);
            for (const char* street : {" street", " street 2", " street 3"})
                part(w + QLatin1String(street), slot, Street);
            part(w + QStringLiteral(" city"), slot, City);
            part(w + QStringLiteral(" state"), slot, Region);
            part(w + QStringLiteral(" postal code"), slot, Postcode);
            part(w + QStringLiteral(" country/region"), slot, Country);
            part(w + QStringLiteral(" country"), slot, Country);
            part(w + QStringLiteral(" address po box"), slot, PoBox);
        }
        for (const auto& [what, slot] : chinese) {
            const QString w = QString::fromUtf16(what);
            for (const char16_t* street : {u" 街道", u" 街道 2", u" 街道 3"})
                part(w + QString::fromUtf16(street), slot, Street);
            part(w + QStringLiteral(" 市/县"), slot, City);
            part(w + QStringLiteral(" 省/市/自治区"), slot, Region);
            part(w + QStringLiteral(" 邮政编码"), slot, Postcode);
            part(w + QStringLiteral(" 国家/地区"), slot, Country);
            part(w + QStringLiteral(" - 邮箱"), slot, PoBox);
        }
        // Phones Outlook has besides home, business and mobile.
        for (const char16_t* extra : {u"home phone 2",
                                      u"business phone 2",
                                      u"other phone",
                                      u"car phone",
                                      u"callback",
                                      u"company main phone",
                                      u"assistant's phone",
                                      u"radio phone",
                                      u"tty/tdd phone",
                                      u"telex",
                                      u"isdn",
                                      u"primary phone",
                                      u"商务电话 2",
                                      u"住宅电话 2",
                                      u"其他电话",
                                      u"单位主要电话",
                                      u"主要电话",
                                      u"车载电话",
                                      u"回电话",
                                      u"助理的电话",
                                      u"无绳电话",
                                      u"tty/tdd 电话",
                                      u"电报"})
            add(QString::fromUtf16(extra), Col::ExtraPhone);
        return t;
    }();
    return table;
}

int fieldIndex(QStringView caption) {
    for (size_t i = 0; i < kFields.size(); ++i)
        if (caption == QString::fromUtf8(kFields[i].caption))
            return int(i);
    return -1;
}

Column classify(QString h) {
    h = h.trimmed();
    while (h.endsWith(u':') || h.endsWith(u'：'))
        h.chop(1);
    Column col;
    col.header = h;
    if (const int field = fieldIndex(h); field >= 0) {
        col.kind = Col::Ours;
        col.field = field;
        return col;
    }
    static const QRegularExpression numbered(
        QStringLiteral("^(E-mail|Phone|Address|Website|IM|Organization|Relation|Event|Custom "
                       "Field|External ID|Location) (\\d+) - (.+)$"),
        QRegularExpression::CaseInsensitiveOption);
    if (const QRegularExpressionMatch m = numbered.match(h); m.hasMatch()) {
        const QString what = m.captured(1).toLower();
        const QString part = m.captured(3).toLower();
        col.number = m.captured(2).toInt();
        const bool value = part == u"value";
        const bool type = part == u"type" || part == u"label";
        const auto pair = [&](Col valueKind, Col typeKind) {
            return value ? valueKind : type ? typeKind : Col::Unknown;
        };
        if (what == u"e-mail")
            col.kind = pair(Col::Email, Col::Ignored);
        else if (what == u"phone")
            col.kind = pair(Col::PhoneValue, Col::PhoneType);
        else if (what == u"website")
            col.kind = pair(Col::WebValue, Col::WebType);
        else if (what == u"relation")
            col.kind = pair(Col::RelationValue, Col::RelationType);
        else if (what == u"event")
            col.kind = pair(Col::EventValue, Col::EventType);
        else if (what == u"custom field")
            col.kind = pair(Col::CustomValue, Col::CustomType);
        else if (what == u"im")
            col.kind = value                                         ? Col::ImValue
                       : (part == u"service" || part == u"protocol") ? Col::ImService
                       : type                                        ? Col::Ignored
                                                                     : Col::Unknown;
        else if (what == u"address") {
            static const std::pair<const char16_t*, int> parts[] = {
                {u"po box", PoBox},   {u"extended address", Extended},
                {u"street", Street},  {u"city", City},
                {u"region", Region},  {u"postal code", Postcode},
                {u"country", Country}};
            col.kind = part == u"formatted" ? Col::Address : type ? Col::AddressType : Col::Unknown;
            for (const auto& [name, index] : parts)
                if (part == QStringView(name))
                    col.kind = Col::AddressPart, col.part = index;
        } else if (what == u"organization") {
            if (part == u"name")
                col.kind = Col::Company;
            else if (type)
                col.kind = Col::Ignored;
            else {
                static const std::pair<const char16_t*, const char16_t*> labels[] = {
                    {u"title", u"职务"},           {u"department", u"部门"},
                    {u"yomi name", u"公司的读音"}, {u"symbol", u"股票代码"},
                    {u"location", u"办公地点"},    {u"job description", u"工作描述"}};
                for (const auto& [name, label] : labels)
                    if (part == QStringView(name))
                        col.kind = Col::Labelled, col.label = QString::fromUtf16(label);
            }
        }
        return col;
    }
    const QString lower = h.toLower();
    // "User 1" .. "User 4", "Custom 1" .. "Custom 4": fields the user named elsewhere.
    static const QRegularExpression user(QStringLiteral("^(user|custom|用户) ([1-4])$"));
    if (const QRegularExpressionMatch m = user.match(lower); m.hasMatch()) {
        col.kind = Col::Labelled;
        col.label = QStringLiteral("自定义 ") + m.captured(2);
        return col;
    }
    const auto known = knownColumns().constFind(lower);
    if (known == knownColumns().constEnd())
        return col;
    col.kind = known->kind;
    col.number = known->number;
    col.part = known->part;
    col.label = known->label;
    if (col.kind == Col::Ours)
        col.field = fieldIndex(col.label);
    return col;
}

// Google puts several values into one cell, separated by " ::: ".
QStringList values(const QString& cell) {
    QStringList out;
    for (const QString& v : cell.split(QStringLiteral(" ::: ")))
        if (!v.trimmed().isEmpty())
            out += v.trimmed();
    return out;
}

bool hasCjk(const QString& s) {
    for (const QChar c : s)
        if (c.unicode() >= 0x2E80)
            return true;
    return false;
}

// ---- reader ---------------------------------------------------------------------

class CsvReader : public Reader {
public:
    // Text is UTF-8 when the whole file is, else GB18030 (as Excel writes CSV
    // on Chinese Windows): decided once, since GBK names can happen to be
    // valid UTF-8 one by one (郑伟 is "֣ΰ" read so).
    explicit CsvReader(QIODevice& in) : m_utf8(SurveyText(in).utf8), m_lines(in, kMaxRowBytes) {}

    bool next(Contact& c) override {
        std::vector<QString> cells;
        for (;;) {
            if (!readRow(cells))
                return false;
            if (!m_haveHeader) {
                m_haveHeader = true;
                for (const QString& h : cells)
                    m_columns.push_back(classify(h));
                continue;
            }
            bool any = false;
            for (const QString& cell : cells)
                any = any || !cell.trimmed().isEmpty();
            if (!any)
                continue; // empty rows, as spreadsheets leave at the end
            c = contactOf(cells);
            return true;
        }
    }

    int64_t bytesRead() const override { return m_lines.bytesRead(); }

private:
    // One record: its physical lines while a quoted field is open. Rows that
    // cannot be read are listed as problems and skipped.
    bool readRow(std::vector<QString>& cells) {
        for (;;) {
            QByteArrayView line;
            if (!m_lines.next(line))
                return false;
            const int64_t first = m_lines.lineNumber();
            if (!m_haveHeader && !m_sepKnown)
                pickSeparator(line);
            m_row.clear();
            bool tooBig = m_lines.cut();
            m_row += line;
            bool open = oddQuotes(line) != m_lines.skippedOddQuotes();
            while (open) {
                if (!m_lines.next(line))
                    break;
                open = open != (oddQuotes(line) != m_lines.skippedOddQuotes());
                if (m_lines.cut() || m_row.size() + line.size() > kMaxRowBytes)
                    tooBig = true;
                if (!tooBig)
                    m_row += line;
            }
            if (open) {
                m_problems.push_back({first, Reason::OpenQuote});
                return false;
            }
            if (tooBig) {
                m_problems.push_back({first, Reason::RowTooLong});
                continue;
            }
            if (!splitRow(cells)) {
                m_problems.push_back({first, Reason::TooManyColumns});
                continue;
            }
            return true;
        }
    }

    static bool oddQuotes(QByteArrayView line) {
        bool odd = false;
        for (const char ch : line)
            odd = odd != (ch == '"');
        return odd;
    }

    // Spreadsheets in some languages write ";" or tabs: whichever of the
    // three the header holds most often.
    void pickSeparator(QByteArrayView header) {
        int counts[3] = {0, 0, 0};
        bool quoted = false;
        for (const char ch : header) {
            if (ch == '"')
                quoted = !quoted;
            else if (!quoted)
                counts[0] += ch == ',', counts[1] += ch == ';', counts[2] += ch == '\t';
        }
        m_sep = counts[1] > counts[0] && counts[1] >= counts[2] ? ';'
                : counts[2] > counts[0]                         ? '\t'
                                                                : ',';
        m_sepKnown = true;
    }

    bool splitRow(std::vector<QString>& cells) {
        QByteArrayView row = Chomp(m_row);
        const bool utf8 = m_utf8;
        cells.clear();
        QByteArray cell;
        bool quoted = false;
        for (qsizetype i = 0; i < row.size(); ++i) {
            const char ch = row[i];
            if (quoted) {
                if (ch == '"') {
                    if (i + 1 < row.size() && row[i + 1] == '"') {
                        cell += '"';
                        ++i;
                    } else {
                        quoted = false;
                    }
                } else {
                    cell += ch;
                }
            } else if (ch == '"') {
                quoted = true;
            } else if (ch == m_sep) {
                cells.push_back(decode(cell, utf8));
                cell.clear();
                if (int(cells.size()) >= kMaxColumns)
                    return false;
            } else {
                cell += ch;
            }
        }
        cells.push_back(decode(cell, utf8));
        return true;
    }

    static QString decode(QByteArray bytes, bool utf8) {
        // NUL bytes are no text: a row of nothing else is an empty row.
        if (bytes.contains('\0'))
            bytes.replace(QByteArrayView("\0", 1), QByteArrayView());
        if (utf8)
            return QString::fromUtf8(bytes);
        thread_local QStringDecoder gb("GB18030", QStringConverter::Flag::Stateless);
        QString text = gb(bytes);
        gb.resetState();
        return text;
    }

    Contact contactOf(const std::vector<QString>& cells) {
        Contact c;
        QString given, middle, family, birthYear, birthMonth, birthDay;
        QStringList extras, unknown;
        // An address gathered from its parts, by slot.
        struct Slot {
            QStringList parts{7};
            QString whole, type;
        };
        std::map<int, Slot> addresses;
        // Values waiting for the type in a column of the same number.
        QHash<int, QString> phoneTypes, webTypes, imServices, relationTypes, eventTypes,
            customTypes;
        for (size_t i = 0; i < cells.size() && i < m_columns.size(); ++i) {
            const Column& col = m_columns[i];
            const QString v = cells[i].trimmed();
            switch (col.kind) {
            case Col::PhoneType:
                phoneTypes.insert(col.number, v.toLower());
                break;
            case Col::WebType:
                webTypes.insert(col.number, v.toLower());
                break;
            case Col::ImService:
                imServices.insert(col.number, v);
                break;
            case Col::RelationType:
                relationTypes.insert(col.number, v);
                break;
            case Col::EventType:
                eventTypes.insert(col.number, v);
                break;
            case Col::CustomType:
                customTypes.insert(col.number, v);
                break;
            case Col::AddressType:
                addresses[col.number].type = v.toLower();
                break;
            default:
                break;
            }
        }
        const auto put = [&](QString& slot, const QString& value, const char* label) {
            if (value.isEmpty())
                return;
            if (slot.isEmpty() || slot == value)
                slot = value;
            else
                extras += QString::fromUtf8(label) + QStringLiteral(": ") + value;
        };
        const auto note = [&](const QString& label, const QString& value) {
            if (!value.isEmpty())
                extras += label + QStringLiteral(": ") + value;
        };
        for (size_t i = 0; i < cells.size(); ++i) {
            const QString& cell = cells[i];
            if (cell.trimmed().isEmpty())
                continue;
            const Column col = i < m_columns.size() ? m_columns[i] : Column{};
            const QString v = cell.trimmed();
            switch (col.kind) {
            case Col::Ours: {
                const Field& f = kFields[size_t(col.field)];
                const QString text = unguardCell(cell);
                if (!f.contact)
                    c.sex = sexOf(text);
                else if (f.contact != &Contact::birth ||
                         !mapping::StoredBirthday(text).isEmpty()) // Outlook's 0/0/00
                    c.*f.contact = text;
                break;
            }
            case Col::Name:
                put(c.name, v, "姓名");
                break;
            case Col::Given:
                given = v;
                break;
            case Col::Middle:
                middle = v;
                break;
            case Col::Family:
                family = v;
                break;
            case Col::Nick:
                put(c.nick, v, "昵称");
                break;
            case Col::Birth:
                put(c.birth, mapping::StoredBirthday(v), "生日");
                break;
            case Col::BirthYear:
                birthYear = v;
                break;
            case Col::BirthMonth:
                birthMonth = v;
                break;
            case Col::BirthDay:
                birthDay = v;
                break;
            case Col::Sex:
                c.sex = sexOf(v);
                break;
            case Col::Note:
                c.other = c.other.isEmpty() ? cell : c.other + QStringLiteral("; ") + cell;
                break;
            case Col::Company:
                put(c.company, v, "公司");
                break;
            case Col::Email:
                for (const QString& e : values(v))
                    put(c.email, e, "E-mail");
                break;
            case Col::PhoneValue: {
                const QString type = phoneTypes.value(col.number);
                QString Contact::*slot = &Contact::phone1;
                if (type.contains(u"mobile") || type.contains(u"cell") || type.contains(u"手机"))
                    slot = &Contact::mobile;
                else if (type.contains(u"fax") || type.contains(u"pager")) {
                    for (const QString& p : values(v))
                        note(type.contains(u"fax") ? QStringLiteral("传真")
                                                   : QStringLiteral("寻呼机"),
                             p);
                    break;
                } else if (type.contains(u"work") || type.contains(u"工作"))
                    slot = &Contact::phone2;
                for (const QString& p : values(v))
                    put(c.*slot, p, "电话");
                break;
            }
            case Col::Phone1:
                put(c.phone1, v, "电话");
                break;
            case Col::Phone2:
                put(c.phone2, v, "电话");
                break;
            case Col::Mobile:
                put(c.mobile, v, "电话");
                break;
            case Col::ExtraPhone:
                note(QStringLiteral("电话"), v);
                break;
            case Col::Fax:
                note(QStringLiteral("传真"), v);
                break;
            case Col::Address:
                addresses[col.number].whole = QString(v).replace(u'\n', u' ');
                break;
            case Col::AddressPart: {
                QString& part = addresses[col.number].parts[col.part];
                part = part.isEmpty() ? v : part + u' ' + v; // street lines 2 and 3
                break;
            }
            case Col::WebValue: {
                const bool work = webTypes.value(col.number).contains(u"work");
                for (const QString& w : values(v))
                    put(work ? c.companyWeb : c.homepage, w, "网址");
                break;
            }
            case Col::Homepage:
                put(c.homepage, v, "网址");
                break;
            case Col::CompanyWeb:
                put(c.companyWeb, v, "网址");
                break;
            case Col::ImValue: {
                const QString service = imServices.value(col.number);
                const QString lower = service.toLower();
                QString Contact::*slot = lower.contains(u"qq")      ? &Contact::qq
                                         : lower.contains(u"icq")   ? &Contact::icq
                                         : lower.contains(u"msn")   ? &Contact::msn
                                         : lower.contains(u"yahoo") ? &Contact::yahoo
                                         : lower == u"uc"           ? &Contact::uc
                                                                    : nullptr;
                for (const QString& h : values(v)) {
                    if (slot)
                        put(c.*slot, h, "IM");
                    else
                        note(mapping::MessengerLabel(service), h); // "Skype: ..."
                }
                break;
            }
            case Col::Photo:
                if (v.startsWith(u'/'))
                    c.pic = v;
                else
                    note(QStringLiteral("照片"), v);
                break;
            case Col::Labelled:
                for (const QString& each : values(v))
                    note(col.label, each);
                break;
            case Col::DateLabelled:
                note(col.label, mapping::StoredBirthday(v));
                break;
            case Col::RelationValue:
                for (const QString& each : values(v))
                    note(mapping::RelationLabel(relationTypes.value(col.number)), each);
                break;
            case Col::EventValue:
                for (const QString& each : values(v))
                    note(mapping::EventLabel(eventTypes.value(col.number)),
                         mapping::StoredBirthday(each));
                break;
            case Col::CustomValue: {
                const QString label = customTypes.value(col.number);
                for (const QString& each : values(v))
                    note(label.isEmpty() ? QStringLiteral("自定义") : label, each);
                break;
            }
            case Col::PhoneType:
            case Col::WebType:
            case Col::ImService:
            case Col::RelationType:
            case Col::EventType:
            case Col::CustomType:
            case Col::AddressType:
            case Col::Ignored:
                break;
            case Col::Unknown:
                unknown += (col.header.isEmpty() ? QStringLiteral("列%1").arg(i + 1) : col.header) +
                           QStringLiteral(": ") + v;
                break;
            }
        }
        if (c.name.isEmpty()) {
            if (hasCjk(family + given))
                c.name = family + middle + given;
            else
                c.name = QStringList({given, middle, family}).join(u' ').simplified();
        }
        if (!birthMonth.isEmpty() && !birthDay.isEmpty()) {
            const int month = birthMonth.toInt(), day = birthDay.toInt();
            const QString date = birthYear.isEmpty() ? mapping::YearlessBirthday(month, day)
                                                     : QStringLiteral("%1-%2-%3")
                                                           .arg(birthYear)
                                                           .arg(month, 2, 10, QLatin1Char('0'))
                                                           .arg(day, 2, 10, QLatin1Char('0'));
            put(c.birth, date, "生日");
        } else {
            put(c.birth, birthYear, "生日");
        }
        placeAddresses(c, addresses, extras);
        for (const QString& e : extras + unknown)
            c.other = c.other.isEmpty() ? e : c.other + QStringLiteral("; ") + e;
        return c;
    }

    // The home address (else the first there is) into 地址 and 邮政编码 when
    // they are still empty; every other into the note.
    template <class Slots>
    static void placeAddresses(Contact& c, Slots& addresses, QStringList& extras) {
        const auto textOf = [](const auto& slot) {
            if (!slot.whole.isEmpty())
                return slot.whole;
            return mapping::JoinAddress(slot.parts);
        };
        const auto isHome = [](int number, const auto& slot) {
            return number == kHomeSlot || slot.type.contains(u"home") ||
                   slot.type.contains(u"住宅");
        };
        int main = 0;
        for (const auto& [number, slot] : addresses)
            if (!textOf(slot).isEmpty() || !slot.parts[Postcode].isEmpty())
                if (main == 0 || (isHome(number, slot) && !isHome(main, addresses[main])))
                    main = number;
        for (auto& [number, slot] : addresses) {
            const QString text = textOf(slot);
            const QString code = slot.parts[Postcode].trimmed();
            if (text.isEmpty() && code.isEmpty())
                continue;
            // A spreadsheet's 地址 column and a 邮编 beside it make one address.
            if (number == main && (text.isEmpty() || c.address.isEmpty()) &&
                (code.isEmpty() || c.pin.isEmpty())) {
                if (!text.isEmpty())
                    c.address = text;
                if (!code.isEmpty())
                    c.pin = code;
            } else {
                extras += QStringLiteral("地址: ") + (code.isEmpty() ? text : text + u' ' + code);
            }
        }
    }

    static int sexOf(const QString& v) {
        const QString s = v.trimmed().toLower();
        if (s == u"男" || s == u"male" || s == u"m")
            return 1;
        if (s == u"女" || s == u"female" || s == u"f")
            return 2;
        return 0;
    }

    bool m_utf8;
    LineSource m_lines;
    QByteArray m_row;
    char m_sep = ',';
    bool m_sepKnown = false;
    bool m_haveHeader = false;
    std::vector<Column> m_columns;
};

} // namespace

std::unique_ptr<Reader> OpenCsvReader(QIODevice& in) {
    return std::make_unique<CsvReader>(in);
}

std::unique_ptr<Writer> OpenCsvWriter(QIODevice& out) {
    return std::make_unique<CsvWriter>(out);
}

} // namespace exchange
