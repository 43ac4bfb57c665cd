// The field mapping both ways: record <-> contact, card -> contact and
// contact -> card lines.

#include "exchange/mapping.h"

#include "birthday/birthdate.h"
#include "exchange/card.h"
#include "store/codepage.h"
#include "store/fieldtext.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringEncoder>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace exchange {

namespace mapping {

using C = Contact;
using R = TFriendRecord;

const std::array<Field, 20> kFields = {{
    {&C::name, &R::Name, "姓名", Kind::Name, "FN:", "FN:"},
    {nullptr, nullptr, "性别", Kind::Sex, "X-GENDER:", "GENDER:"},
    {&C::nick, &R::Nick, "昵称", Kind::Text, "NICKNAME:", "NICKNAME:"},
    {&C::pic, &R::Pic, "照片", Kind::Photo, "PHOTO;ENCODING=b;TYPE=", "PHOTO:data:image/"},
    {&C::birth, &R::Birth, "生日", Kind::Birth, "BDAY", "BDAY"},
    {&C::address, &R::Address, "地址", Kind::Address, "ADR;TYPE=HOME:", "ADR;TYPE=home:"},
    {&C::phone1, &R::Phone1, "电话", Kind::Tel, "TEL;TYPE=HOME,VOICE:", "TEL;TYPE=home,voice:"},
    {&C::phone2, &R::Phone2, "电话2", Kind::Tel, "TEL;TYPE=WORK,VOICE:", "TEL;TYPE=work,voice:"},
    {&C::company, &R::Company, "公司", Kind::Text, "ORG:", "ORG:"},
    {&C::companyWeb, &R::CompanyWeb, "业务网站", Kind::Uri, "URL;TYPE=WORK:", "URL;TYPE=work:"},
    {&C::pin, &R::Pin, "邮政编码", Kind::Postcode, "ADR;TYPE=HOME:", "ADR;TYPE=home:"},
    {&C::mobile, &R::Mobile, "手机", Kind::Tel, "TEL;TYPE=CELL:", "TEL;TYPE=cell:"},
    {&C::email, &R::Email, "E-mail", Kind::Text, "EMAIL;TYPE=INTERNET:", "EMAIL:"},
    {&C::homepage, &R::Homepage, "个人主页", Kind::Uri, "URL:", "URL:"},
    {&C::qq, &R::Qq, "QQ", Kind::Handle, "X-QQ:", "IMPP:qq:"},
    {&C::icq, &R::Icq, "ICQ", Kind::Handle, "X-ICQ:", "IMPP:icq:"},
    {&C::msn, &R::Msn, "MSN", Kind::Handle, "X-MSN:", "IMPP:msnim:"},
    {&C::uc, &R::Uc, "UC", Kind::Handle, "X-UC:", "IMPP:uc:"},
    {&C::yahoo, &R::Yahoo, "Yahoo", Kind::Handle, "X-YAHOO:", "IMPP:ymsgr:"},
    {&C::other, &R::Other, "备注", Kind::Text, "NOTE:", "NOTE:"},
}};

namespace {

bool hasCjk(QStringView s) {
    for (const QChar c : s)
        if (c.unicode() >= 0x2E80)
            return true;
    return false;
}

} // namespace

QString JoinAddress(const QStringList& a) {
    const auto part = [&](int i) { return i < a.size() ? a[i].trimmed() : QString(); };
    if (std::any_of(a.begin(), a.end(), [](const QString& s) { return hasCjk(s); }))
        return part(6) + part(4) + part(3) + part(2) + part(1) + part(0);
    QStringList order;
    for (int i : {0, 1, 2, 3, 4, 6})
        if (!part(i).isEmpty())
            order += part(i);
    return order.join(QStringLiteral(", "));
}

QString YearlessBirthday(int month, int day) {
    return QStringLiteral("--%1-%2")
        .arg(month, 2, 10, QLatin1Char('0'))
        .arg(day, 2, 10, QLatin1Char('0'));
}

bool SplitYearless(QStringView birth, int* month, int* day) {
    static const QRegularExpression form(QStringLiteral("^--(\\d\\d)-(\\d\\d)$"));
    const QRegularExpressionMatch m = form.match(birth.toString());
    if (!m.hasMatch())
        return false;
    *month = m.capturedView(1).toInt();
    *day = m.capturedView(2).toInt();
    return *month >= 1 && *month <= 12 && *day >= 1 && *day <= 31;
}

QString StoredBirthday(QString v, bool omitYear) {
    v = v.trimmed();
    if (v.endsWith(u"T00:00:00Z") || v.endsWith(u"T000000Z"))
        v = v.left(v.indexOf(u'T'));
    // Outlook's and others' "no date": 0/0/00, 0-0-0000, 00.00.00.
    static const QRegularExpression none(QStringLiteral("^0+[/.-]0+[/.-]0+$"));
    if (none.match(v).hasMatch())
        return {};
    // --0704 (vCard 4.0), --07-04, and Apple's year 1604, which means no
    // year with or without its X-APPLE-OMIT-YEAR (programs that copy a card
    // drop parameters).
    static const QRegularExpression yearless(
        QStringLiteral("^(?:--|(\\d{4})-?)(\\d\\d)-?(\\d\\d)$"));
    if (const QRegularExpressionMatch m = yearless.match(v);
        m.hasMatch() &&
        (m.capturedView(1).isEmpty() || omitYear || m.capturedView(1) == u"1604")) {
        const int month = m.capturedView(2).toInt(), day = m.capturedView(3).toInt();
        if (month >= 1 && month <= 12 && day >= 1 && day <= 31)
            return YearlessBirthday(month, day);
    }
    return v;
}

namespace {

// Types as Apple (_$!<Spouse>!$_), vCard 4.0 RELATED, Google and Android
// (their numbers) write them.
struct Labelled {
    const char16_t* type;
    const char16_t* label;
};

QString labelFor(QStringView type, std::initializer_list<Labelled> table, const char16_t* none) {
    QStringView t = type.trimmed();
    if (t.startsWith(u"_$!<") && t.endsWith(u">!$_"))
        t = t.mid(4, t.size() - 8);
    if (t.isEmpty())
        return QString::fromUtf16(none);
    for (const Labelled& l : table)
        if (t.compare(QStringView(l.type), Qt::CaseInsensitive) == 0)
            return QString::fromUtf16(l.label);
    return t.toString();
}

} // namespace

QString RelationLabel(QStringView type) {
    return labelFor(type,
                    {{u"spouse", u"配偶"},
                     {u"14", u"配偶"},
                     {u"wife", u"配偶"},
                     {u"husband", u"配偶"},
                     {u"child", u"子女"},
                     {u"3", u"子女"},
                     {u"father", u"父亲"},
                     {u"5", u"父亲"},
                     {u"mother", u"母亲"},
                     {u"8", u"母亲"},
                     {u"parent", u"父母"},
                     {u"9", u"父母"},
                     {u"brother", u"兄弟"},
                     {u"2", u"兄弟"},
                     {u"sister", u"姐妹"},
                     {u"13", u"姐妹"},
                     {u"friend", u"朋友"},
                     {u"6", u"朋友"},
                     {u"partner", u"伴侣"},
                     {u"10", u"伴侣"},
                     {u"domestic partner", u"伴侣"},
                     {u"4", u"伴侣"},
                     {u"manager", u"上司"},
                     {u"7", u"上司"},
                     {u"assistant", u"助理"},
                     {u"1", u"助理"},
                     {u"relative", u"亲属"},
                     {u"12", u"亲属"},
                     {u"referred by", u"介绍人"},
                     {u"referred_by", u"介绍人"},
                     {u"11", u"介绍人"},
                     {u"kin", u"亲属"},
                     {u"sibling", u"兄弟姐妹"}},
                    u"关系");
}

QString EventLabel(QStringView type) {
    return labelFor(type,
                    {{u"anniversary", u"纪念日"},
                     {u"1", u"纪念日"},
                     {u"birthday", u"生日"},
                     {u"3", u"生日"},
                     {u"other", u"日期"},
                     {u"2", u"日期"}},
                    u"日期");
}

// A messenger as a person calls it, from an IMPP scheme or a service name.
QString MessengerLabel(const QString& service) {
    static const std::pair<const char16_t*, const char16_t*> names[] = {
        {u"skype", u"Skype"},       {u"xmpp", u"Jabber"},        {u"jabber", u"Jabber"},
        {u"aim", u"AIM"},           {u"gtalk", u"Google Talk"},  {u"googletalk", u"Google Talk"},
        {u"facebook", u"Facebook"}, {u"wechat", u"微信"},        {u"weixin", u"微信"},
        {u"sip", u"SIP"},           {u"gadugadu", u"Gadu-Gadu"}, {u"x-apple", u"iMessage"}};
    for (const auto& [scheme, label] : names)
        if (service.compare(QStringView(scheme), Qt::CaseInsensitive) == 0)
            return QString::fromUtf16(label);
    return service.isEmpty() ? QStringLiteral("IM") : service;
}

// The compound surnames of the Hundred Family Surnames (百家姓), the list
// phones and dictionaries use; any other Chinese name has a one-character
// family name.
static const char16_t* const kCompoundSurnames[] = {
    u"万俟", u"司马", u"上官", u"欧阳", u"夏侯", u"诸葛", u"闻人", u"东方", u"赫连",
    u"皇甫", u"尉迟", u"公羊", u"澹台", u"公冶", u"宗政", u"濮阳", u"淳于", u"单于",
    u"太叔", u"申屠", u"公孙", u"仲孙", u"轩辕", u"令狐", u"钟离", u"宇文", u"长孙",
    u"慕容", u"鲜于", u"闾丘", u"司徒", u"司空", u"亓官", u"司寇", u"子车", u"颛孙",
    u"端木", u"巫马", u"公西", u"漆雕", u"乐正", u"壤驷", u"公良", u"拓跋", u"夹谷",
    u"宰父", u"谷梁", u"段干", u"百里", u"东郭", u"南门", u"呼延", u"羊舌", u"微生",
    u"梁丘", u"左丘", u"东门", u"西门", u"南宫", u"第五", u"独孤"};

NameParts SplitName(const QString& whole) {
    const QString name = whole.trimmed();
    if (name.isEmpty())
        return {};
    if (hasCjk(name)) {
        for (const char16_t* compound : kCompoundSurnames) {
            const QStringView c(compound);
            if (name.startsWith(c))
                return {c.toString(), name.mid(c.size()).trimmed()};
        }
        // One character: a surrogate pair when it lies outside the basic plane.
        const qsizetype first = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
        return {name.left(first), name.mid(first).trimmed()};
    }
    const qsizetype space = name.lastIndexOf(u' ');
    if (space < 0)
        return {name, {}};
    return {name.mid(space + 1), name.left(space).trimmed()};
}

} // namespace mapping

using mapping::Field;
using mapping::kFields;
using mapping::Kind;

Contact FromRecord(const TFriendRecord& r) {
    Contact c;
    for (const Field& f : kFields) {
        if (!f.contact)
            continue;
        const std::string& bytes = r.*f.record;
        if (bytes != "-")
            c.*f.contact = FromCodePage(bytes);
    }
    c.sex = (r.Sex == 1 || r.Sex == 2) ? r.Sex : 0;
    return c;
}

namespace {

// Most fields are ASCII with no line break or Ctrl-Z: the field-text rule
// leaves them as they are and the code page holds them byte for byte, so
// they are copied in one pass.
bool copyPlainAscii(QStringView text, std::string& out) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x80 || u == u'\r' || u == u'\n' || u == 0x1A || u == 0)
            return false;
    }
    out.resize(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i)
        out[size_t(i)] = char(text[i].unicode());
    return true;
}

} // namespace

const char* PictureSuffix(const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return ".jpg";
    if (bytes.startsWith("BM"))
        return ".bmp";
    if (bytes.startsWith("\x89PNG\r\n\x1A\n"))
        return ".png";
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return ".gif";
    return nullptr;
}

TFriendRecord ToRecord(const Contact& c) {
    TFriendRecord r;
    for (const Field& f : kFields) {
        if (!f.contact)
            continue;
        const QString& field = c.*f.contact;
        std::string& bytes = r.*f.record;
        if (!field.isEmpty() && copyPlainAscii(field, bytes))
            continue;
        const QString text = FieldText(field);
        bytes = text.isEmpty() ? std::string("-") : ToCodePage(text);
    }
    // A sex nobody set stays unknown (0) rather than turning into male.
    r.Sex = c.sex == 1 || c.sex == 2 ? c.sex : 0;
    return r;
}

namespace card {

namespace {

// N: family; given; additional; prefix; suffix. Chinese names are written
// family name first with no space.
QString nameFromN(const QStringList& n) {
    const auto part = [&](int i) { return i < n.size() ? n[i].trimmed() : QString(); };
    if (mapping::hasCjk(part(0)) || mapping::hasCjk(part(1)))
        return part(0) + part(1);
    QStringList words;
    for (int i : {3, 1, 2, 0, 4})
        if (!part(i).isEmpty())
            words += part(i);
    return words.join(u' ');
}

enum class TelSlot { Phone1, Phone2, Mobile, Fax, Pager };

TelSlot telSlot(const Property& p, const QString& groupLabel) {
    // The types are gone through once, whatever the number of words asked.
    bool mobile = false, fax = false, pager = false, work = false;
    ForEachType(p, [&](QByteArrayView t) {
        const auto is = [&](const char* w) { return t.compare(w, Qt::CaseInsensitive) == 0; };
        mobile = mobile || is("cell") || is("mobile") || is("iphone");
        fax = fax || is("fax");
        pager = pager || is("pager");
        work = work || is("work");
        return false;
    });
    const auto labelled = [&](std::initializer_list<const char16_t*> words) {
        for (const char16_t* w : words)
            if (groupLabel.contains(QStringView(w), Qt::CaseInsensitive))
                return true;
        return false;
    };
    if (mobile || labelled({u"mobile", u"cell", u"手机", u"iphone"}))
        return TelSlot::Mobile;
    if (fax || labelled({u"fax", u"传真"}))
        return TelSlot::Fax;
    if (pager || labelled({u"pager", u"寻呼机"}))
        return TelSlot::Pager;
    if (work || labelled({u"work", u"工作", u"单位"}))
        return TelSlot::Phone2;
    return TelSlot::Phone1;
}

QString photoTypeOf(const QByteArray& bytes, QString named) {
    if (const char* suffix = PictureSuffix(bytes))
        return suffix == QLatin1String(".jpg") ? QStringLiteral("jpeg")
                                               : QString::fromLatin1(suffix + 1);
    named = named.toLower();
    if (named.startsWith(u"image/"))
        named = named.mid(6);
    if (named == u"jpg")
        named = QStringLiteral("jpeg");
    // A card's word goes into cards written later: a plain name or nothing.
    static const QRegularExpression plain(QStringLiteral("^[a-z0-9.+-]{1,16}$"));
    if (plain.match(named).hasMatch())
        return named;
    return QStringLiteral("jpeg");
}

// Base64 written without its ENCODING parameter: long, and no character a
// path or a URI of a photo would need beside the base64 ones.
bool looksBase64(const QByteArray& v) {
    if (v.size() < 64 || v.contains(':') || v.contains('.'))
        return false;
    for (const char ch : v)
        if (!(std::isalnum(uchar(ch)) || ch == '+' || ch == '/' || ch == '=' || ch == ' '))
            return false;
    return true;
}

bool isLocalPath(const QString& s) {
    return s.startsWith(u'/') ||
           (s.size() > 2 && s[1] == u':' && (s[2] == u'\\' || s[2] == u'/') && s[0].isLetter());
}

// The handle field a messenger belongs in, from an IMPP scheme, an X- name
// or Apple's X-SERVICE-TYPE.
QString Contact::*handleSlot(QAnyStringView service) {
    // Compared in place: this runs for every X- property of every card.
    const auto is = [&](QLatin1StringView w) {
        return QAnyStringView::compare(service, w, Qt::CaseInsensitive) == 0;
    };
    using namespace Qt::Literals::StringLiterals;
    if (is("qq"_L1) || is("x-qq"_L1))
        return &Contact::qq;
    if (is("icq"_L1) || is("x-icq"_L1))
        return &Contact::icq;
    if (is("msn"_L1) || is("msnim"_L1) || is("x-msn"_L1))
        return &Contact::msn;
    if (is("ymsgr"_L1) || is("yahoo"_L1) || is("x-yahoo"_L1))
        return &Contact::yahoo;
    if (is("uc"_L1) || is("x-uc"_L1))
        return &Contact::uc;
    return nullptr;
}

// Messengers we have no field for: into the note under their name.
const char* otherMessenger(const QByteArray& name) {
    static const std::pair<const char*, const char*> names[] = {{"X-AIM", "AIM"},
                                                                {"X-JABBER", "Jabber"},
                                                                {"X-SKYPE", "Skype"},
                                                                {"X-SKYPE-USERNAME", "Skype"},
                                                                {"X-GOOGLE-TALK", "Google Talk"},
                                                                {"X-GADUGADU", "Gadu-Gadu"},
                                                                {"X-WECHAT", "WeChat"}};
    for (const auto& [prop, label] : names)
        if (name == prop)
            return label;
    return nullptr;
}

// Properties we have no field for, each into the note under a label.
const char* labelledProperty(const QByteArray& name) {
    static const std::pair<const char*, const char*> names[] = {
        {"TITLE", "职务"},
        {"ROLE", "角色"},
        {"ANNIVERSARY", "纪念日"},
        {"X-ANNIVERSARY", "纪念日"},
        {"X-EVOLUTION-ANNIVERSARY", "纪念日"},
        {"X-MS-ANNIVERSARY", "纪念日"},
        {"X-SPOUSE", "配偶"},
        {"X-EVOLUTION-SPOUSE", "配偶"},
        {"X-MS-SPOUSE", "配偶"},
        {"X-KADDRESSBOOK-X-SPOUSESNAME", "配偶"},
        {"X-KADDRESSBOOK-X-ANNIVERSARY", "纪念日"},
        {"X-KADDRESSBOOK-X-PROFESSION", "职业"},
        {"X-EVOLUTION-MANAGER", "上司"},
        {"X-KADDRESSBOOK-X-MANAGERSNAME", "上司"},
        {"X-EVOLUTION-ASSISTANT", "助理"},
        {"X-KADDRESSBOOK-X-ASSISTANTSNAME", "助理"},
        {"X-ASSISTANT", "助理"},
        {"X-MANAGER", "上司"},
        {"X-ABUSERNAME", "用户名"},
        {"CATEGORIES", "分组"},
        {"GEO", "位置"},
        {"LANG", "语言"},
        {"EXPERTISE", "专长"},
        {"HOBBY", "爱好"},
        {"INTEREST", "兴趣"},
        {"ORG-DIRECTORY", "通讯录"}};
    for (const auto& [prop, label] : names)
        if (name == prop)
            return label;
    return nullptr;
}

// Our property for a birthday as typed: the text of a lunar one, which
// vCard 3.0 allows no place for, and beside a BDAY the text it was made from.
constexpr char kBirthdayText[] = "X-TOLVANE-BIRTHDAY";

// Whether two birthday texts mean the same Gregorian day.
bool sameGregorianDay(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty())
        return false;
    const std::optional<birthday::Birthdate> x = birthday::ParseBirthdate(a);
    const std::optional<birthday::Birthdate> y = birthday::ParseBirthdate(b);
    return x && y && !x->lunar() && *x == *y;
}

// Apple's and Android's readings of the name.
const char* phoneticLabel(const QByteArray& name) {
    if (name == "X-PHONETIC-LAST-NAME")
        return "姓的读音";
    if (name == "X-PHONETIC-FIRST-NAME")
        return "名的读音";
    if (name == "X-PHONETIC-MIDDLE-NAME")
        return "中间名的读音";
    return nullptr;
}

} // namespace

bool IsEmpty(const Contact& c) {
    for (const Field& f : kFields)
        if (f.contact && !(c.*f.contact).isEmpty())
            return false;
    return c.sex == 0 && c.photo.isEmpty();
}

Mapped MapCard(const std::vector<Property>& props) {
    Mapped m;
    Contact& c = m.contact;
    m.uses.assign(props.size(), Use::Unmapped);
    const int version = CardVersion(props);

    // The birthday as typed, which our export writes beside a BDAY made from
    // it; stale when a Gregorian date there and the BDAY now says another day
    // (changed elsewhere): the BDAY wins then, and the text goes to the note.
    const auto bdayDate = [&](const Property& p) {
        return mapping::StoredBirthday(Text(p, version),
                                       !ParamValue(p, "X-APPLE-OMIT-YEAR").isEmpty());
    };
    QString typedBirthday;
    bool typedStale = false;
    {
        const Property *bday = nullptr, *typed = nullptr;
        for (const Property& p : props) {
            if (p.kind == Prop::Bday && !bday)
                bday = &p;
            if ((p.kind == Prop::Other || p.kind == Prop::OtherX) && p.name == kBirthdayText &&
                !typed)
                typed = &p;
        }
        if (typed) {
            typedBirthday = Text(*typed, version).trimmed();
            const std::optional<birthday::Birthdate> b = birthday::ParseBirthdate(typedBirthday);
            typedStale = bday && b && !b->lunar() &&
                         !sameGregorianDay(bdayDate(*bday), typedBirthday);
        }
    }

    // Apple writes a phone's kind as a label in the same group.
    QHash<QByteArray, QString> groupLabels;
    for (const Property& p : props)
        if (p.kind == Prop::Label && !p.group.isEmpty())
            groupLabels.insert(p.group, Text(p, version));

    QStringList notes;
    const Property* firstN = nullptr;
    bool havePhoto = false, haveAdr = false;
    for (size_t i = 0; i < props.size(); ++i) {
        const Property& p = props[i];
        Use& use = m.uses[i];
        const auto extra = [&](const QString& label, const QString& value) {
            use = Use::Field;
            if (value.trimmed().isEmpty())
                return;
            use = Use::Note;
            m.noteExtras += label + QStringLiteral(": ") + value.trimmed();
        };
        const auto put = [&](QString& slot, const QString& value, const QString& label) {
            if (slot.isEmpty() || slot == value)
                slot = value, use = Use::Field;
            else
                extra(label, value);
        };
        const QByteArray& name = p.name;
        const Prop kind = p.kind;
        // Properties of no kind of their own: only these are looked up by name.
        const bool other = kind == Prop::Other || kind == Prop::OtherX;
        if (kind == Prop::Fn) {
            if (c.name.isEmpty())
                c.name = Text(p, version);
            use = Use::Field;
        } else if (kind == Prop::N) {
            // Read only when there is no FN, at the end.
            if (!firstN)
                firstN = &p;
            use = Use::Field;
        } else if (kind == Prop::Gender || kind == Prop::WabGender) {
            // The first component; most values have no other.
            const QString v =
                (p.value.contains(';') ? Components(p, version).value(0) : Text(p, version))
                    .trimmed();
            const auto is = [&](QStringView w) { return v.compare(w, Qt::CaseInsensitive) == 0; };
            int sex = 0;
            if (kind == Prop::WabGender) // Outlook: 1 female, 2 male
                sex = v == u"2" ? 1 : v == u"1" ? 2 : 0;
            else if (is(u"m") || is(u"male") || v == u"男")
                sex = 1;
            else if (is(u"f") || is(u"female") || v == u"女")
                sex = 2;
            if (c.sex == 0)
                c.sex = sex;
            use = Use::Field;
        } else if (kind == Prop::Nickname) {
            put(c.nick, Text(p, version), QStringLiteral("昵称"));
        } else if (kind == Prop::Bday) {
            const QString date = bdayDate(p);
            put(c.birth, sameGregorianDay(date, typedBirthday) ? typedBirthday : date,
                QStringLiteral("生日"));
        } else if (kind == Prop::Adr) {
            const QStringList parts = Components(p, version);
            const QString address = mapping::JoinAddress(parts);
            const QString code = parts.value(5).trimmed();
            if (!haveAdr) {
                c.address = address;
                c.pin = code;
                haveAdr = true;
                use = Use::Field;
            } else {
                extra(QStringLiteral("地址"), code.isEmpty() ? address : address + u' ' + code);
            }
        } else if (kind == Prop::Tel) {
            QString number = Text(p, version).trimmed();
            if (number.startsWith(u"tel:", Qt::CaseInsensitive))
                number = number.mid(4);
            switch (telSlot(p, p.group.isEmpty() ? QString() : groupLabels.value(p.group))) {
            case TelSlot::Mobile:
                put(c.mobile, number, QStringLiteral("电话"));
                break;
            case TelSlot::Phone2:
                put(c.phone2, number, QStringLiteral("电话"));
                break;
            case TelSlot::Phone1:
                put(c.phone1, number, QStringLiteral("电话"));
                break;
            case TelSlot::Fax:
                extra(QStringLiteral("传真"), number);
                break;
            case TelSlot::Pager:
                extra(QStringLiteral("寻呼机"), number);
                break;
            }
        } else if (kind == Prop::Email) {
            put(c.email, Text(p, version).trimmed(), QStringLiteral("E-mail"));
        } else if (kind == Prop::Org) {
            QStringList parts = Components(p, version);
            parts.removeAll(QString());
            put(c.company, parts.join(u' '), QStringLiteral("公司"));
        } else if (kind == Prop::Url) {
            const QString url = Text(p, version).trimmed();
            if (HasType(p, "work") ||
                groupLabels.value(p.group).contains(u"work", Qt::CaseInsensitive))
                put(c.companyWeb, url, QStringLiteral("网址"));
            else
                put(c.homepage, url, QStringLiteral("网址"));
        } else if (kind == Prop::Impp) {
            const QString value = Text(p, version).trimmed();
            const qsizetype colon = value.indexOf(u':');
            QString service = QString::fromLatin1(ParamValue(p, "X-SERVICE-TYPE"));
            QString handle = value;
            if (colon > 0) {
                if (service.isEmpty() || handleSlot(value.left(colon)))
                    service = value.left(colon);
                handle = value.mid(colon + 1);
            }
            if (QString Contact::*slot = handleSlot(service))
                put(c.*slot, handle, service.toUpper());
            else
                extra(mapping::MessengerLabel(service), handle);
        } else if (QString Contact::*slot =
                       kind == Prop::OtherX ? handleSlot(QLatin1StringView(name)) : nullptr) {
            put(c.*slot, Text(p, version).trimmed(), QString::fromLatin1(name.mid(2)));
        } else if (const char* messenger = kind == Prop::OtherX ? otherMessenger(name) : nullptr) {
            extra(QString::fromLatin1(messenger), Text(p, version));
        } else if (other && name == kBirthdayText) {
            if (typedStale)
                extra(QStringLiteral("生日"), Text(p, version));
            else
                put(c.birth, Text(p, version).trimmed(), QStringLiteral("生日"));
        } else if (const char* label = other ? labelledProperty(name) : nullptr) {
            QString value = Text(p, version);
            if (name == "CATEGORIES") {
                // Google's group of every contact says nothing.
                QStringList groups = value.split(u',', Qt::SkipEmptyParts);
                groups.removeIf([](const QString& g) {
                    return g.trimmed().compare(u"myContacts", Qt::CaseInsensitive) == 0;
                });
                value = groups.join(u',');
                if (value.isEmpty())
                    continue; // left as it is on the server's card
            }
            extra(QString::fromUtf8(label), value);
        } else if (other && (name == "X-ABRELATEDNAMES" || name == "RELATED")) {
            const QString type = !p.group.isEmpty() && groupLabels.contains(p.group)
                                     ? groupLabels.value(p.group)
                                     : Types(p).value(0);
            extra(mapping::RelationLabel(type), Text(p, version));
        } else if (other && name == "X-ABDATE") {
            extra(mapping::EventLabel(groupLabels.value(p.group)),
                  mapping::StoredBirthday(Text(p, version),
                                          !ParamValue(p, "X-APPLE-OMIT-YEAR").isEmpty()));
        } else if (other && name == "X-SOCIALPROFILE") {
            QString type = Types(p).value(0);
            if (!type.isEmpty())
                type[0] = type[0].toUpper();
            QString value = Text(p, version).trimmed();
            if (value.isEmpty())
                value = QString::fromUtf8(ParamValue(p, "X-USER"));
            extra(type.isEmpty() ? QStringLiteral("社交账号") : type, value);
        } else if (const char* label = other ? phoneticLabel(name) : nullptr) {
            extra(QString::fromUtf8(label), Text(p, version));
        } else if (other && name == "X-ANDROID-CUSTOM") {
            // vnd.android.cursor.item/KIND;data1;data2 (type);data3 (its label);...
            const QStringList d = Components(p, version);
            const QString kind = d.value(0).section(u'/', -1);
            const QString custom = d.value(3).trimmed();
            if (kind == u"nickname")
                put(c.nick, d.value(1).trimmed(), QStringLiteral("昵称"));
            else if (kind == u"contact_event")
                extra(mapping::EventLabel(d.value(2) == u"0" ? custom : d.value(2)),
                      mapping::StoredBirthday(d.value(1)));
            else if (kind == u"relation")
                extra(mapping::RelationLabel(d.value(2) == u"0" ? custom : d.value(2)), d.value(1));
        } else if (kind == Prop::Note) {
            const QString note = Text(p, version);
            if (!note.trimmed().isEmpty())
                notes += note;
            use = Use::Field;
        } else if (kind == Prop::Photo) {
            if (havePhoto)
                continue;
            const QByteArray value = p.value.trimmed();
            const QByteArray valueType = ParamValue(p, "VALUE").toLower();
            if (value.startsWith("data:")) {
                // 4.0: data:image/jpeg;base64,....
                const qsizetype comma = value.indexOf(',');
                const QByteArray head = value.mid(5, comma < 0 ? 0 : comma - 5);
                if (comma > 0 && head.endsWith(";base64")) {
                    c.photo = QByteArray::fromBase64(value.mid(comma + 1));
                    c.photoType = photoTypeOf(c.photo, QString::fromLatin1(head.chopped(7)));
                }
            } else if (valueType != "uri" && valueType != "url" &&
                       (!ParamValue(p, "ENCODING").isEmpty() || looksBase64(value))) {
                c.photo = ValueBytes(p);
                c.photoType =
                    photoTypeOf(c.photo, QString::fromLatin1(Types(p).value(0).toLatin1()));
            } else {
                const QString uri = Text(p, version).trimmed();
                if (uri.startsWith(u"file:", Qt::CaseInsensitive))
                    c.pic = QUrl(uri).toLocalFile();
                else if (isLocalPath(uri))
                    c.pic = uri;
                else {
                    extra(QStringLiteral("照片"), uri);
                    havePhoto = true;
                    continue;
                }
            }
            if (c.photo.isEmpty())
                c.photoType.clear();
            havePhoto = !c.photo.isEmpty() || !c.pic.isEmpty();
            if (havePhoto)
                use = Use::Field;
        } else if (kind == Prop::Uid) {
            if (m.uid.isEmpty())
                m.uid = Text(p, version).trimmed();
        }
    }
    if (c.name.trimmed().isEmpty() && firstN)
        c.name = nameFromN(Components(*firstN, version));
    c.other = notes.join(QStringLiteral("; "));
    // A line the card's own note already holds (from an earlier import of the
    // same card) is not added twice. Only a note of ordinary size is searched,
    // so a hostile card cannot make this quadratic.
    const bool searchNote = c.other.size() <= kNoteSearchLimit;
    const QString cardNote = c.other;
    QSet<QString> added;
    for (const QString& e : std::as_const(m.noteExtras)) {
        if ((searchNote && cardNote.contains(e)) || added.contains(e))
            continue;
        added.insert(e);
        if (!c.other.isEmpty())
            c.other += QStringLiteral("; ");
        c.other += e;
    }
    return m;
}

LineOut::LineOut(QByteArray& out) : m_out(out) {}

void LineOut::reserve(qsizetype more) {
    const qsizetype need = m_out.size() + more;
    if (m_out.capacity() < need)
        m_out.reserve(std::max(need, 2 * m_out.capacity()));
}

void LineOut::begin(QByteArrayView start) {
    m_out.append(start);
    m_column = start.size();
}

void LineOut::value(QStringView text, Escape mode) {
    // UTF-8 into a buffer kept between calls: no allocation per value.
    thread_local QStringEncoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    thread_local QByteArray scratch;
    const qsizetype space = utf8.requiredSpace(text.size());
    if (scratch.size() < space)
        scratch.resize(space);
    const char* end = utf8.appendToBuffer(scratch.data(), text);
    bytes(QByteArrayView(scratch.constData(), end - scratch.constData()), mode);
}

void LineOut::bytes(QByteArrayView in, Escape mode) {
    // Lines are folded at 75 bytes, never inside a character or an escape.
    constexpr qsizetype kWidth = 75;
    // At most two bytes out for one in, and a fold (3 bytes) for every 72 out.
    const qsizetype most = 2 * in.size() + (2 * in.size() / 64 + 2) * 3;
    reserve(most);
    const qsizetype at = m_out.size();
    m_out.resize(at + most);
    char* w = m_out.data() + at;
    qsizetype column = m_column;
    const char* p = in.data();
    const char* const e = p + in.size();
    while (p < e) {
        const uchar c = uchar(*p);
        char esc = 0;
        if (mode != Escape::None) {
            if (c == '\\')
                esc = '\\';
            else if (c == '\n')
                esc = 'n';
            else if (c == '\r') {
                esc = 'n';
                if (p + 1 < e && p[1] == '\n')
                    ++p; // CR LF is one line break
            } else if (mode == Escape::Text && (c == ',' || c == ';'))
                esc = char(c);
        }
        const qsizetype unit = esc         ? 2
                               : c < 0x80  ? 1
                               : c >= 0xF0 ? 4
                               : c >= 0xE0 ? 3
                               : c >= 0xC0 ? 2
                                           : 1;
        const qsizetype take = std::min<qsizetype>(esc ? 1 : unit, e - p);
        if (column + (esc ? 2 : take) > kWidth) {
            *w++ = '\r';
            *w++ = '\n';
            *w++ = ' ';
            column = 1;
        }
        if (esc) {
            *w++ = '\\';
            *w++ = esc;
            column += 2;
            ++p;
        } else {
            std::memcpy(w, p, size_t(take));
            w += take;
            p += take;
            column += take;
        }
    }
    m_column = column;
    m_out.resize(w - m_out.constData());
}

void LineOut::end() {
    m_out.append("\r\n", 2);
    m_column = 0;
}

namespace {

bool isDate(QStringView s) {
    if (s.isEmpty())
        return false;
    for (const QChar c : s)
        if (!c.isDigit() && c != u'-')
            return false;
    return s.size() >= 4;
}

// A birthday that is no date ("1990年春", "农历八月十五") has no place in a
// 3.0 BDAY, which allows no VALUE=text: it goes into a property of ours that
// our import reads back into 生日.
constexpr const char* kBirthdayText3 = "X-TOLVANE-BIRTHDAY:";

// A date without year: 4.0 writes --MMDD; 3.0 has none, and phones read
// Apple's year 1604 marked as no year.
void appendYearless(LineOut& line, int month, int day, bool v4) {
    const QString mm = QStringLiteral("%1").arg(month, 2, 10, QLatin1Char('0'));
    const QString dd = QStringLiteral("%1").arg(day, 2, 10, QLatin1Char('0'));
    line.begin(v4 ? "BDAY:--" : "BDAY;X-APPLE-OMIT-YEAR=1604:1604-");
    line.value(v4 ? mm + dd : mm + u'-' + dd, Escape::None);
    line.end();
}

// The birthday as the field means it. A Gregorian date in any form the
// field is read in ("1985年3月12日", "1985/3/12", "19850312") goes out as
// BDAY:YYYY-MM-DD, and one without a year ("3月12日", "03-12", "--03-12")
// as appendYearless writes it, in both versions alike, so other programs get
// a date. When the field is not already written as that date, its text goes
// beside it in X-TOLVANE-BIRTHDAY, from which our import restores it as long
// as the BDAY still says that day: a round trip or a sync leaves the field as
// typed. A lunar birthday keeps its text and no Gregorian date is written for
// it (the day it falls on changes every year). Text not understood goes out
// as it always has.
void appendBirthday(LineOut& line, const QString& value, bool v4) {
    const std::optional<birthday::Birthdate> b = birthday::ParseBirthdate(value);
    if (b && b->lunar()) {
        line.begin(v4 ? "BDAY;VALUE=text:" : kBirthdayText3);
        line.value(value, Escape::Text);
        line.end();
        return;
    }
    if (b) {
        if (b->year) {
            line.begin("BDAY:");
            line.value(birthday::IsoDateText(*b), Escape::None);
            line.end();
        } else {
            appendYearless(line, b->month, b->day, v4);
        }
        if (value != birthday::IsoDateText(*b)) {
            line.begin(kBirthdayText3);
            line.value(value, Escape::Text);
            line.end();
        }
        return;
    }
    int month = 0, day = 0;
    if (mapping::SplitYearless(value, &month, &day)) {
        appendYearless(line, month, day, v4);
        return;
    }
    // 3.0 takes a date (YYYY-MM-DD or YYYYMMDD); 4.0 every date form as before.
    static const QRegularExpression date3(QStringLiteral("^\\d{4}-?\\d\\d-?\\d\\d$"));
    const bool date = v4 ? isDate(value) : date3.match(value).hasMatch();
    line.begin(date ? "BDAY:" : v4 ? "BDAY;VALUE=text:" : kBirthdayText3);
    line.value(value, Escape::Text);
    line.end();
}

} // namespace

void AppendMappedProperties(QByteArray& out, const Contact& c, Format version, bool withPhoto) {
    const bool v4 = version == Format::VCard4;
    LineOut line(out);
    for (const Field& f : kFields) {
        const char* start = v4 ? f.vcard4 : f.vcard3;
        const QString& value = f.contact ? c.*f.contact : c.name;
        switch (f.kind) {
        case Kind::Name:
            // FN is required, and N too in 3.0: both even when the name is empty.
            line.begin(start);
            line.value(value, Escape::Text);
            line.end();
            // N as people read the name, so phones sort and show it right.
            line.begin("N:");
            {
                const mapping::NameParts n = mapping::SplitName(value);
                line.value(n.family, Escape::Text);
                line.bytes(";", Escape::None);
                line.value(n.given, Escape::Text);
                line.bytes(";;;", Escape::None);
            }
            line.end();
            break;
        case Kind::Sex:
            if (c.sex == 1 || c.sex == 2) {
                line.begin(start);
                line.bytes(v4 ? (c.sex == 1 ? "M" : "F") : (c.sex == 1 ? "Male" : "Female"),
                           Escape::None);
                line.end();
            }
            break;
        case Kind::Photo:
            if (withPhoto && !c.photo.isEmpty()) {
                const QByteArray type =
                    (c.photoType.isEmpty() ? QStringLiteral("jpeg") : c.photoType).toLatin1();
                line.begin(start);
                line.bytes(v4 ? type.toLower() + ";base64," : type.toUpper() + ":", Escape::None);
                line.bytes(c.photo.toBase64(), Escape::None);
                line.end();
            }
            break;
        case Kind::Birth:
            if (!value.isEmpty())
                appendBirthday(line, value, v4);
            break;
        case Kind::Address:
            if (!value.isEmpty() || !c.pin.isEmpty()) {
                line.begin(start);
                line.bytes(";;", Escape::None);
                line.value(value, Escape::Text);
                line.bytes(";;;", Escape::None);
                line.value(c.pin, Escape::Text);
                line.bytes(";", Escape::None);
                line.end();
            }
            break;
        case Kind::Postcode:
            break; // written with the address
        case Kind::Text:
        case Kind::Tel:
        case Kind::Uri:
        case Kind::Handle:
            if (!value.isEmpty()) {
                line.begin(start);
                // A URI is not escaped as text (its commas stay), only its
                // backslashes and line breaks, which a URI cannot hold.
                line.value(value, f.kind == Kind::Uri || f.kind == Kind::Handle ? Escape::Uri
                                                                                : Escape::Text);
                line.end();
            }
            break;
        }
    }
}

} // namespace card

} // namespace exchange
