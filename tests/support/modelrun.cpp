#include "support/modelrun.h"

#include "store/codepage.h"
#include "store/faults.h"
#include "store/sealedstore.h"
#include "support/harness.h"
#include "support/keys.h"
#include "toolkit/picture.h"
#include "ui/pset.h"
#include "ui/pwd.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>

namespace model {

namespace {

using toolkit::MsgResult;

// ---- randomness ----------------------------------------------------------------------------

// splitmix64: small, fast, and the same on every platform and library.
class Rng {
public:
    explicit Rng(uint64_t seed) : m_state(seed) {}
    uint64_t next() {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return n <= 1 ? 0 : int(next() % uint64_t(n)); }
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }
    bool chance(int percent) { return below(100) < percent; }
    template <class T> const T& pick(const std::vector<T>& v) {
        return v[size_t(below(int(v.size())))];
    }

private:
    uint64_t m_state;
};

// A failed check: ends the sequence.
struct Mismatch {
    QString what;
};

const QString kAsciiLetters =
    QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@.-_/:#+=");
const QString kChinese = QStringLiteral(
    "张王李赵刘陈杨黄周吴徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶程苏"
    "魏吕丁任沈姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦邱江尹薛闫段雷侯龙史陶黎贺顾毛郝龚邵"
    "北京上海广州深圳路号楼室电话公司网站邮编手机备注朋友同学老师生日地址昵称");
// Characters outside the GBK code page: GB18030 keeps them in four bytes.
const std::vector<QString> kBeyondGbk = {
    QStringLiteral("😀"), QStringLiteral("𠀀"), QStringLiteral("한"), QStringLiteral("ع"),
    QStringLiteral("ก"), QStringLiteral("☃"),  QStringLiteral("ǹ")};
const QString kFullWidth = QStringLiteral("，。！（）：～、；");

// Shows a text in the history: control characters spelled out, long texts cut.
QString Quoted(const QString& s) {
    QString out;
    const QString head = s.size() > 48 ? s.left(40) : s;
    for (const QChar c : head) {
        switch (c.unicode()) {
        case '\r':
            out += QStringLiteral("\\r");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        case 0x1A:
            out += QStringLiteral("\\x1a");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    if (s.size() > 48)
        out += QStringLiteral("…(%1 chars)").arg(s.size());
    return QStringLiteral("“") + out + QStringLiteral("”");
}

QList<QByteArray> SplitCrLf(const QByteArray& b) {
    QList<QByteArray> out;
    qsizetype from = 0;
    while (from < b.size()) {
        const qsizetype at = b.indexOf("\r\n", from);
        const qsizetype end = at < 0 ? b.size() : at;
        out << b.mid(from, end - from);
        from = at < 0 ? b.size() : at + 2;
    }
    return out;
}

// A line of a file for a report: its text, and its bytes when the text hides them.
QString LineForReport(const QByteArray& l) {
    const QString text = FromCodePage(std::string_view(l.constData(), size_t(l.size())));
    QString out = Quoted(text);
    if (ToCodePage(text) != l.toStdString() || l.size() > 48)
        out += QStringLiteral(" [%1 bytes: %2%3]")
                   .arg(l.size())
                   .arg(QString::fromLatin1(l.left(24).toHex(' ')))
                   .arg(l.size() > 24 ? QStringLiteral(" …") : QString());
    return out;
}

// What is wrong with the shape of a working file: 21 CR LF lines a record, no
// CR, LF or Ctrl-Z inside a line, number lines "#1" .. "#n", sex lines 1 or 2.
QString StructureFault(const QByteArray& b) {
    if (b.isEmpty())
        return {};
    if (!b.endsWith("\r\n"))
        return QStringLiteral("does not end with CR LF");
    // Lines end at CR LF; whatever CR or LF is left stands inside a line.
    const QList<QByteArray> crlfLines = SplitCrLf(b);
    for (qsizetype i = 0; i < crlfLines.size(); ++i) {
        const QByteArray& l = crlfLines[i];
        if (l.contains('\n') || l.contains('\r'))
            return QStringLiteral("line %1 holds a stray CR or LF: %2")
                .arg(i + 1)
                .arg(LineForReport(l));
        if (l.contains('\x1a'))
            return QStringLiteral("line %1 holds Ctrl-Z: %2").arg(i + 1).arg(LineForReport(l));
    }
    if (crlfLines.size() % 21 != 0)
        return QStringLiteral("%1 lines, not 21 a record").arg(crlfLines.size());
    for (qsizetype r = 0; r * 21 < crlfLines.size(); ++r) {
        const QByteArray num = "#" + QByteArray::number(r + 1);
        if (crlfLines[r * 21] != num)
            return QStringLiteral("record %1's number line reads %2")
                .arg(r + 1)
                .arg(QString::fromLatin1(crlfLines[r * 21]));
        const QByteArray sex = crlfLines[r * 21 + 2];
        if (sex != "1" && sex != "2")
            return QStringLiteral("record %1's sex line reads %2")
                .arg(r + 1)
                .arg(QString::fromLatin1(sex));
    }
    return {};
}

// The first line where two working files differ, for a report.
QString FirstDifference(const QByteArray& expected, const QByteArray& actual) {
    const QList<QByteArray> e = SplitCrLf(expected);
    const QList<QByteArray> a = SplitCrLf(actual);
    for (qsizetype i = 0; i < std::max(e.size(), a.size()); ++i) {
        if (i < e.size() && i < a.size() && e[i] == a[i])
            continue;
        const QString el = i < e.size() ? LineForReport(e[i]) : QStringLiteral("(end of file)");
        const QString al = i < a.size() ? LineForReport(a[i]) : QStringLiteral("(end of file)");
        return QStringLiteral("line %1 (record %2, line %3): expected %4, found %5; "
                              "%6 lines expected, %7 found")
            .arg(i + 1)
            .arg(i / 21 + 1)
            .arg(i % 21 + 1)
            .arg(el, al)
            .arg(e.size())
            .arg(a.size());
    }
    return QStringLiteral("the bytes differ (%1 expected, %2 found)")
        .arg(expected.size())
        .arg(actual.size());
}

} // namespace

uint64_t NextSeed(uint64_t seed) {
    Rng r(seed ^ 0x5DEECE66Dull);
    return r.next();
}

// ---- the run -------------------------------------------------------------------------------

struct Run::Impl {
    explicit Impl(const RunOptions& o) : options(o), x(o.expect), rng(o.seed) {}

    RunOptions options;
    Expectations x;
    Rng rng;
    Model m;
    std::unique_ptr<Harness> h;
    QTemporaryDir pictures;
    QStringList pictureFiles;
    QStringList history;
    QString line; // the step being run, as it reads in the history
    int step = 0;
    quint64 wheelStamp = 1000;
    int lockedCrashes = 0;

    TMainForm& f() { return h->form(); }

    // ---- bookkeeping ----
    void say(const QString& s) {
        if (!line.endsWith(QLatin1Char(' ')) && !line.isEmpty())
            line += QStringLiteral("; ");
        line += s;
    }
    void flushLine() {
        if (!line.trimmed().isEmpty()) {
            // TOLVANE_MODEL_TRACE=1: each command with the window's state after it.
            if (trace && h && h->m_form) {
                TMainForm& w = *h->m_form;
                line +=
                    QStringLiteral("   {shown %1, SBRec %2 in %3..%4, Pre %5, Next %6, Save %7}")
                        .arg(w.txtNum->text())
                        .arg(w.SBRec->Position())
                        .arg(w.SBRec->Min())
                        .arg(w.SBRec->Max())
                        .arg(w.ButtonPre->Enabled())
                        .arg(w.ButtonNext->Enabled())
                        .arg(w.ButtonSave->Enabled());
            }
            history << line;
        }
        line.clear();
    }
    const bool trace = qEnvironmentVariableIntValue("TOLVANE_MODEL_TRACE") != 0;
    [[noreturn]] void fail(const QString& what) { throw Mismatch{what}; }
    void check(bool ok, const QString& what) {
        if (!ok)
            fail(what);
    }

    void answer(bool yes) { h->services.answer(yes ? MsgResult::Yes : MsgResult::No); }

    QStringList takeMessages() {
        QStringList out;
        for (const ShownMessage& s : h->services.shown)
            out << s.kind + QStringLiteral(": ") + s.text;
        h->services.shown.clear();
        return out;
    }

    // Every message box the step showed, in order, against the model's.
    void expectMessages(const QStringList& expected, const QString& where) {
        const QStringList got = takeMessages();
        const size_t unused = h->services.answers.size();
        h->services.answers.clear();
        if (got != expected)
            fail(QStringLiteral("%1: messages differ\n    expected: [%2]\n    shown:    [%3]")
                     .arg(where, expected.join(QStringLiteral(" | ")),
                          got.join(QStringLiteral(" | "))));
        if (unused)
            fail(QStringLiteral("%1: %2 expected question(s) not asked").arg(where).arg(unused));
    }

    void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    void activate(QWidget* w) {
        w->activateWindow();
        const bool up = QTest::qWaitForWindowActive(w, 2000);
        if (up && QApplication::activeWindow() == w)
            return;
        // The offscreen platform keeps a window that hid itself during its own key
        // press as the focus window, so showing it again changes nothing and the
        // application keeps no active window: activate another one first.
        QWidget* other = w == &f() ? static_cast<QWidget*>(h->m_about.get()) : &f();
        other->show();
        other->activateWindow();
        (void)QTest::qWaitForWindowActive(other, 2000);
        if (other != &f())
            other->hide();
        w->activateWindow();
        if (!QTest::qWaitForWindowActive(w, 2000) || QApplication::activeWindow() != w)
            fail(QStringLiteral("window %1 did not become active").arg(w->objectName()));
    }

    void click(QAbstractButton* b) {
        if (!b->isVisible() || !b->isEnabled())
            fail(QStringLiteral("%1 cannot be clicked: %2")
                     .arg(b->objectName(), b->isVisible() ? "disabled" : "hidden"));
        QTest::mouseClick(b, Qt::LeftButton);
    }

    // A key typed in the main window, through its routing.
    void mainKey(QWidget* target, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        activate(&f());
        SendKey(target, key, mods);
    }

    toolkit::Edit* edit(int field) {
        return f().findChild<toolkit::Edit*>(QString::fromLatin1(kFieldNames[field]));
    }

    QString anyPicture() { return pictureFiles.at(rng.below(int(pictureFiles.size()))); }

    // ---- text ----
    QString piece(bool controls) {
        const int r = rng.below(100);
        if (r < 30) {
            QString s;
            for (int i = rng.between(1, 8); i > 0; --i)
                s += kAsciiLetters.at(rng.below(int(kAsciiLetters.size())));
            return s;
        }
        if (r < 60) {
            QString s;
            for (int i = rng.between(1, 4); i > 0; --i)
                s += kChinese.at(rng.below(int(kChinese.size())));
            return s;
        }
        if (r < 68)
            return rng.pick(kBeyondGbk);
        if (r < 71)
            return QStringLiteral("€");
        if (r < 81)
            return QStringLiteral(" ");
        if (r < 86)
            return kFullWidth.at(rng.below(int(kFullWidth.size())));
        if (!controls)
            return QStringLiteral("x");
        if (r < 90 || !x.textCleaned)
            return QStringLiteral("\t");
        static const char* const breaks[] = {"\r\n", "\n", "\r", "\x1a", "\r\n\r\n", "\n\n"};
        return QString::fromLatin1(breaks[rng.below(6)]);
    }

    // Appends pieces; Ctrl-Z never follows a CR (where it would sit inside a CR LF).
    void addPiece(QString& s, bool controls) {
        QString p = piece(controls);
        if (p.startsWith(QChar(0x1A)) && s.endsWith(QLatin1Char('\r')))
            p = QStringLiteral("\t");
        s += p;
    }

    QString shortText(bool controls) {
        QString s;
        for (int i = rng.between(1, 7); i > 0; --i)
            addPiece(s, controls);
        return s;
    }

    // A text whose stored bytes are 300 long (as near as the last character allows).
    QString text300(bool controls) {
        QString s;
        for (;;) {
            QString next = s;
            addPiece(next, controls);
            if (ToCodePage(FieldText(next)).size() > 300)
                break;
            s = next;
        }
        while (ToCodePage(FieldText(s)).size() < 300)
            s += QLatin1Char('y');
        return s;
    }

    // Longer than the 32,767 characters a bare line edit keeps.
    QString hugeText() {
        QString chunk = shortText(false);
        if (chunk.isEmpty())
            chunk = QStringLiteral("z");
        QString s;
        const int want = rng.between(33000, 40000);
        while (s.size() < want)
            s += chunk;
        return s.left(want);
    }

    // Text for a field, arriving by paste or set: anything.
    QString arrivingText(int field) {
        const int r = rng.below(100);
        if (field == Name && r < 20 && m.count() > 0)
            return Shown(m.working[size_t(rng.below(m.count()))].fields[Name]); // a duplicate
        if (field == Pic && r < 40 && !pictureFiles.isEmpty())
            return anyPicture();
        if (r < 25)
            return {};
        if (r < 30)
            return QStringLiteral("-");
        if (r < 32 && x.fieldsKeptWhole)
            return hugeText();
        if (r < 42)
            return text300(true);
        QString s = shortText(true);
        if (field == Pic)
            s = QStringLiteral("照片") + s; // never names a file that exists
        if (rng.chance(10))
            s = QStringLiteral("  ") + s + QStringLiteral(" ");
        return s;
    }

    // Text a user types: printable characters only.
    QString typedText(int field) {
        const int r = rng.below(100);
        if (field == Name && r < 20 && m.count() > 0) {
            const QString name = Shown(m.working[size_t(rng.below(m.count()))].fields[Name]);
            bool printable = true;
            for (const QChar c : name)
                printable = printable && c.unicode() >= 0x20;
            if (printable)
                return name;
        }
        if (r < 10)
            return {};
        if (r < 15)
            return QStringLiteral("-");
        QString s = r < 25 ? text300(false) : shortText(false);
        if (field == Pic)
            s = QStringLiteral("照片") + s;
        return s;
    }

    QString passwordText() {
        QString s;
        for (int i = rng.between(1, 6); i > 0; --i) {
            const int r = rng.below(10);
            if (r < 5)
                s += kAsciiLetters.at(rng.below(int(kAsciiLetters.size())));
            else if (r < 8)
                s += kChinese.at(rng.below(int(kChinese.size())));
            else
                s += rng.pick(kBeyondGbk);
        }
        return s;
    }

    static bool isAscii(const QString& s) {
        for (const QChar c : s)
            if (c.unicode() < 0x20 || c.unicode() >= 0x7f)
                return false;
        return true;
    }

    void typeInto(QLineEdit* e, const QString& text) { TypeInto(e, text); }

    // ---- stores made for a run ----
    Bytes foreignBytes() {
        // Bytes no text encodes back to: stray lead bytes, 0xFF, a lead byte before ASCII.
        static const char* const odd[] = {"\xff", "\x81\x20", "\xfe", "a\xa1", "\x80\x80", "\xa1"};
        return odd[rng.below(6)];
    }

    Bytes storedField(int field) {
        const int r = rng.below(100);
        if (field == Pic && r < 30 && !pictureFiles.isEmpty())
            return Stored(FieldText(anyPicture()));
        if (r < 15)
            return "-";
        Bytes b = Stored(
            FieldText(field == Pic ? QStringLiteral("照片") + shortText(false) : shortText(false)));
        if (x.fieldsKeptWhole && r >= 90)
            b = foreignBytes() + b + foreignBytes();
        if (x.fieldsKeptWhole && r == 89 && field == Other)
            b = ToCodePage(hugeText());
        return b;
    }

    Records randomRecords(int n) {
        Records out;
        for (int i = 0; i < n; ++i) {
            Record r;
            for (int f = 0; f < kFields; ++f)
                r.fields[size_t(f)] = storedField(f);
            if (i > 0 && rng.chance(20))
                r.fields[Name] = out[size_t(rng.below(i))].fields[Name];
            r.sex = rng.between(1, 2);
            out.push_back(r);
        }
        return out;
    }

    void makePictures() {
        const QByteArray jpeg = PictureBytes(QStringLiteral(":/pictures/nophoto.jpg"));
        QStringList names = {QStringLiteral("照片.jpg"), QStringLiteral("pic 😀.jpg")};
        if (x.textCleaned) {
            // A name with a line break, and the name it becomes in a field: both exist.
            names << QStringLiteral("a\nb.jpg") << QStringLiteral("c\r\nd.jpg")
                  << QStringLiteral("e\rf.jpg");
        }
        for (const QString& n : names) {
            for (const QString& name : {n, FieldText(n)}) {
                QFile file(pictures.filePath(name));
                if (!file.open(QIODevice::WriteOnly))
                    fail(QStringLiteral("cannot write the picture %1").arg(Quoted(name)));
                file.write(jpeg);
            }
            pictureFiles << pictures.filePath(n);
        }
    }

    // ---- checks ----
    // data.dat's plain text: unscrambled with the default key, or decrypted with the password.
    std::optional<QByteArray> unsealed() {
        if (m.sealedPassword && !m.sealedScrambled) {
            try {
                const std::optional<std::string> text = ReadEncryptedStore(
                    h->file("data.dat").toStdString(), ToCodePage(*m.sealedPassword));
                if (!text)
                    return std::nullopt;
                return QByteArray::fromStdString(*text);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
        const QByteArray sealed = h->bytes("data.dat");
        const int32_t key =
            m.sealedPassword ? PasswordDigest(ToCodePage(*m.sealedPassword)) : DefaultKey();
        const std::vector<uint8_t> ks = Keystream(key, size_t(sealed.size()));
        QByteArray out = sealed;
        for (qsizetype i = 0; i < out.size(); ++i)
            out[i] = char(uint8_t(out[i]) ^ ks[size_t(i)]);
        return out;
    }

    void checkSealed(const QString& where) {
        check(h->exists("data.dat") == m.sealedExists,
              QStringLiteral("%1: data.dat %2").arg(where, m.sealedExists ? "missing" : "exists"));
        if (!m.sealedExists)
            return;
        // A store with a password is encrypted and holds the working file alone.
        const QByteArray trailer =
            !m.sealedPassword ? QByteArray("NOPWD\r\n")
            : m.sealedScrambled
                ? "PWD" + QByteArray::number(PasswordDigest(ToCodePage(*m.sealedPassword))) + "\r\n"
                : QByteArray();
        const QByteArray expected = QByteArray::fromStdString(WorkingText(m.sealed)) + trailer;
        const std::optional<QByteArray> got = unsealed();
        if (got != expected)
            fail(QStringLiteral("%1: data.dat does not hold the saved records and key (%2): %3")
                     .arg(where,
                          m.sealedPassword ? "password " + Quoted(*m.sealedPassword)
                                           : QStringLiteral("no password"),
                          got ? FirstDifference(expected, *got)
                              : QStringLiteral("the password does not open it")));
    }

    void checkWorkingFile(const QString& where) {
        check(h->exists("data.tvn"), where + QStringLiteral(": data.tvn is missing"));
        const QByteArray got = h->bytes("data.tvn");
        const QString shape = StructureFault(got);
        if (!shape.isEmpty())
            fail(QStringLiteral("%1: data.tvn is malformed: %2").arg(where, shape));
        const QByteArray expected = QByteArray::fromStdString(WorkingText(m.working));
        if (got != expected)
            fail(QStringLiteral("%1: data.tvn differs from the model: %2")
                     .arg(where, FirstDifference(expected, got)));
    }

    void checkFields(const std::array<QString, kFields>& want, const QString& where) {
        for (int i = 0; i < kFields; ++i) {
            const QString got = edit(i)->text();
            if (got != want[size_t(i)])
                fail(QStringLiteral("%1: %2 shows %3, expected %4")
                         .arg(where, QString::fromLatin1(kFieldNames[i]), Quoted(got),
                              Quoted(want[size_t(i)])));
        }
    }

    void checkState() {
        settle();
        const QString where = QStringLiteral("after the step");
        if (m.mode == Mode::Locked) {
            check(!toolkit::OwnEnabled(&f()), "locked, but the main window is enabled");
            check(f().PasswordDlg != nullptr, "locked, but no password dialog");
            return;
        }
        TMainForm& w = f();
        check(toolkit::OwnEnabled(&w), "the main window is disabled");
        const bool view = w.ButtonExit->Enabled();
        const QString uiMode = view                        ? QStringLiteral("view")
                               : w.ButtonSubmit->Visible() ? QStringLiteral("changing")
                               : w.ButtonDone->Visible()   ? QStringLiteral("adding")
                                                           : QStringLiteral("unknown edit");
        if (uiMode != ModeName(m.mode))
            fail(QStringLiteral("the window is in %1 mode, expected %2")
                     .arg(uiMode, ModeName(m.mode)));
        if (view)
            check(!w.ButtonDone->Visible() && !w.ButtonSubmit->Visible(),
                  "view mode with Done or Submit showing");
        checkWorkingFile(where);
        check(!h->exists("tmp.tvn"), "tmp.tvn is left behind");
        check(!h->exists("pwd.tvn"), "pwd.tvn is left behind");
        check(h->exists("data.dat") == m.sealedExists,
              QStringLiteral("data.dat %1").arg(m.sealedExists ? "is missing" : "exists"));
        check(w.Store.NoPassword == !m.password.has_value(),
              QStringLiteral("the key state says %1, expected %2")
                  .arg(w.Store.NoPassword ? "no password" : "password")
                  .arg(m.password ? "password " + Quoted(*m.password) : QStringLiteral("none")));
        check(h->services.answers.empty() && h->services.shown.isEmpty(),
              "messages or answers left over");
        if (m.mode == Mode::View) {
            check(
                w.txtNum->text() == QString::number(m.shown),
                QStringLiteral("record %1 shown, expected %2").arg(w.txtNum->text()).arg(m.shown));
            std::array<QString, kFields> want;
            for (int i = 0; i < kFields; ++i)
                want[size_t(i)] = Shown(m.shownRecord().fields[size_t(i)]);
            checkFields(want, QStringLiteral("record %1").arg(m.shown));
            const QImage sex =
                m.shownRecord().sex == 2 ? w.ImageGirl->picture() : w.ImageBoy->picture();
            check(w.ImageSex->picture() == sex,
                  QStringLiteral("record %1 shows the wrong sex").arg(m.shown));
            check(w.SBRec->Min() == 1 && w.SBRec->Max() == m.count(),
                  QStringLiteral("SBRec range %1..%2, expected 1..%3")
                      .arg(w.SBRec->Min())
                      .arg(w.SBRec->Max())
                      .arg(m.count()));
            check(w.SBRec->Position() == m.position, QStringLiteral("SBRec at %1, expected %2")
                                                         .arg(w.SBRec->Position())
                                                         .arg(m.position));
            check(w.ButtonSave->Enabled() == m.dirty,
                  QStringLiteral("Save is %1, expected %2")
                      .arg(w.ButtonSave->Enabled() ? "enabled" : "disabled")
                      .arg(m.dirty ? "enabled" : "disabled"));
        } else {
            checkFields(m.form, QStringLiteral("the entry form"));
        }
    }

    // ---- starting, unlocking ----

    // The store opens: records loaded (or the entry form of an empty store). Returns the
    // messages this shows; the answers are queued.
    QStringList predictOpened() {
        QStringList msgs;
        const Records base = m.sealedExists ? m.sealed : Records{};
        if (OfferRecovery(x, m.crashed, m.working, base)) {
            msgs << Question(kRecover);
            // An empty working file taken back would leave nothing to show; keep clear of it.
            const bool yes = !m.working.empty() && rng.chance(50);
            answer(yes);
            say(yes ? QStringLiteral("restore: Yes") : QStringLiteral("restore: No"));
            if (!yes)
                m.working = base;
            m.dirty = yes;
        } else {
            m.working = base;
            m.dirty = false;
        }
        m.crashed = false;
        if (m.working.empty()) {
            msgs << Information(kNoRecords);
            enterEmptyEntry();
        } else {
            m.mode = Mode::View;
            m.emptyStore = false;
            m.shown = 1;
            m.position = 1;
        }
        return msgs;
    }

    void enterEmptyEntry() {
        m.mode = Mode::Adding;
        m.emptyStore = true;
        m.form.fill(QString());
        m.formSex = -1;
    }

    void openProgram(bool first) {
        m.wrongPasswords = 0;
        m.lastPicture.clear();
        m.password = m.sealedExists ? m.sealedPassword : std::nullopt;
        const bool locked = m.sealedExists && m.sealedPassword.has_value();
        QStringList expected;
        if (!locked)
            expected = predictOpened();
        // The model predicts what the start shows, and checks it below.
        if (first)
            h->start(StartupMessages::Keep);
        else
            h->restart(StartupMessages::Keep);
        CloseSplash();
        check(!f().Stopped(), "the program stopped at start");
        expectMessages(expected, QStringLiteral("start"));
        if (!locked)
            return;
        m.mode = Mode::Locked;
        checkState();
        unlock();
    }

    TPasswordDlg* passwordDialog() {
        check(f().PasswordDlg != nullptr, "no password dialog");
        return f().PasswordDlg;
    }

    void typePassword(QLineEdit* e, const QString& pw) {
        if (isAscii(pw) && rng.chance(60)) {
            e->setFocus();
            typeInto(e, pw);
        } else {
            e->setText(pw);
        }
    }

    void pressOk(TPasswordDlg* d) {
        if (rng.chance(50))
            click(d->OKBtn);
        else
            QTest::keyClick(d->Password, Qt::Key_Return);
    }

    void unlock() {
        for (int tries = 0;; ++tries) {
            const int r = tries >= 6 ? 99 : rng.below(100);
            TPasswordDlg* d = passwordDialog();
            if (r < 6 && lockedCrashes < 2) {
                ++lockedCrashes;
                say(QStringLiteral("crash while locked"));
                m.crashed = true;
                openProgram(false);
                return;
            }
            if (r < 18 && m.wrongPasswords < 3) {
                const QString wrong = *m.sealedPassword + QStringLiteral("x");
                say(QStringLiteral("password %1 (wrong)").arg(Quoted(wrong)));
                typePassword(d->Password, wrong);
                pressOk(d);
                expectMessages({WrongPassword(++m.wrongPasswords)},
                               QStringLiteral("wrong password"));
                settle();
                check(f().PasswordDlg && f().PasswordDlg != d, "no fresh password dialog");
                checkState();
                continue;
            }
            if (r < 23) {
                say(QStringLiteral("password empty"));
                pressOk(d);
                expectMessages({Notice(kPasswordLength)}, QStringLiteral("empty password"));
                continue;
            }
            if (r < 27 && !OfferRecovery(x, m.crashed, m.working, m.sealed)) {
                say(QStringLiteral("password dialog: Cancel"));
                click(d->CancelBtn);
                expectMessages({}, QStringLiteral("cancel at the password"));
                check(f().isHidden(), "Cancel in the password dialog did not end the program");
                checkClosedFiles(QStringLiteral("cancel at the password"), m.crashed);
                m.working = m.sealed;
                openProgram(false);
                return;
            }
            say(QStringLiteral("password %1").arg(Quoted(*m.sealedPassword)));
            const QStringList expected = predictOpened();
            typePassword(d->Password, *m.sealedPassword);
            pressOk(d);
            expectMessages(expected, QStringLiteral("unlock"));
            settle();
            return;
        }
    }

    // leftoverWaits: a crashed run's working file is kept, as recover.tvn, until a start whose
    // password is accepted decides about it.
    void checkClosedFiles(const QString& where, bool leftoverWaits = false) {
        QStringList want;
        if (m.sealedExists)
            want << QStringLiteral("data.dat");
        want << QStringLiteral("nophoto.jpg");
        if (leftoverWaits && h->exists("recover.tvn"))
            want << QStringLiteral("recover.tvn");
        check(
            h->files() == want,
            QStringLiteral("%1: files left: %2").arg(where, h->files().join(QStringLiteral(", "))));
        checkSealed(where);
    }

    // ---- field entry ----
    enum class Way { Typed, SetText, PasteKey, PasteMenu, PastePopup, PasteDirect };

    void fillField(int field) {
        toolkit::Edit* e = edit(field);
        const Way way = Way(rng.below(6));
        const bool append = way != Way::SetText && rng.chance(25);
        const QString text = way == Way::Typed ? typedText(field) : arrivingText(field);
        static const char* const wayNames[] = {
            "typed", "set", "pasted (Ctrl+V)", "pasted (menu)", "pasted (pop-up)", "pasted"};
        say(QStringLiteral("%1 %2 %3 %4")
                .arg(QString::fromLatin1(kFieldNames[field]), append ? "+=" : "=",
                     QString::fromLatin1(wayNames[int(way)]), Quoted(text)));
        const QString now = append ? m.form[size_t(field)] + FieldText(text) : FieldText(text);
        m.form[size_t(field)] = now;

        if (way == Way::SetText) {
            e->setText(text);
        } else {
            e->setFocus();
            if (append)
                QTest::keyClick(e, Qt::Key_End);
            else
                QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
            if (way == Way::Typed) {
                if (text.isEmpty() && !append)
                    QTest::keyClick(e, Qt::Key_Delete);
                typeInto(e, text);
            } else {
                QGuiApplication::clipboard()->setText(text);
                switch (way) {
                case Way::PasteKey:
                    activate(&f());
                    SendKey(e, Qt::Key_V, Qt::ControlModifier);
                    break;
                case Way::PasteMenu:
                    f().MenuPaste->trigger();
                    break;
                case Way::PastePopup:
                    f().PopPaste->trigger();
                    break;
                default:
                    e->paste();
                    break;
                }
            }
        }
        expectMessages({},
                       QStringLiteral("entering %1").arg(QString::fromLatin1(kFieldNames[field])));
        if (e->text() != now)
            fail(QStringLiteral("%1 holds %2 after the entry, expected %3")
                     .arg(QString::fromLatin1(kFieldNames[field]), Quoted(e->text()), Quoted(now)));
    }

    void fillSome(int most) {
        for (int i = rng.between(1, most); i > 0; --i)
            fillField(rng.chance(30) ? Name : rng.below(kFields));
    }

    void chooseSex() {
        const int sex = rng.between(1, 2);
        const bool picture = rng.chance(40);
        say(QStringLiteral("sex %1 (%2)")
                .arg(sex == 1 ? "boy" : "girl", picture ? "picture" : "radio"));
        if (picture)
            QTest::mouseClick(sex == 1 ? static_cast<QWidget*>(f().ImageBoy) : f().ImageGirl,
                              Qt::LeftButton);
        else
            QTest::mouseClick(sex == 1 ? f().RadioBoy : f().RadioGirl, Qt::LeftButton);
        m.formSex = sex;
        expectMessages({}, QStringLiteral("choosing the sex"));
        check(f().RadioGirl->isChecked() == (sex == 2) && f().RadioBoy->isChecked() == (sex == 1),
              "the sex radios do not show the choice");
    }

    void choosePicture() {
        const bool cancel = pictureFiles.isEmpty() || rng.chance(25);
        const QString path = cancel ? QString() : anyPicture();
        say(cancel ? QStringLiteral("picture dialog: Cancel")
                   : QStringLiteral("picture %1").arg(Quoted(path)));
        if (cancel)
            h->services.pictures.push_back(std::nullopt);
        else
            h->services.pictures.push_back(path);
        click(f().ButtonPic);
        if (!cancel)
            m.lastPicture = path;
        m.form[Pic] = FieldText(m.lastPicture);
        h->services.pictures.clear();
        expectMessages({}, QStringLiteral("choosing a picture"));
        if (f().txtPic->text() != m.form[Pic])
            fail(QStringLiteral("txtPic holds %1 after the picture dialog, expected %2")
                     .arg(Quoted(f().txtPic->text()), Quoted(m.form[Pic])));
    }

    // ---- view-mode commands ----
    void stepNew() {
        const int way = rng.below(4);
        say(QStringLiteral("New (%1)").arg(QStringList{"button", "Ctrl+N", "menu", "pop-up"}[way]));
        switch (way) {
        case 0:
            click(f().ButtonNew);
            break;
        case 1:
            mainKey(&f(), Qt::Key_N, Qt::ControlModifier);
            break;
        case 2:
            f().MenuNew->trigger();
            break;
        default:
            f().PopNew->trigger();
            break;
        }
        m.dirtyAtEdit = m.dirty;
        m.dirty = true;
        m.mode = Mode::Adding;
        m.emptyStore = false;
        m.form.fill(QString());
        m.formSex = 0;
        expectMessages({}, QStringLiteral("New"));
        checkFields(m.form, QStringLiteral("the entry form after New"));
        fillSome(6);
        if (rng.chance(40))
            chooseSex();
        if (rng.chance(15))
            choosePicture();
    }

    void stepChange() {
        const int way = rng.below(4);
        say(QStringLiteral("Change record %1 (%2)")
                .arg(m.shown)
                .arg(QStringList{"button", "Ctrl+G", "menu", "pop-up"}[way]));
        switch (way) {
        case 0:
            click(f().ButtonChange);
            break;
        case 1:
            mainKey(&f(), Qt::Key_G, Qt::ControlModifier);
            break;
        case 2:
            f().MenuChange->trigger();
            break;
        default:
            f().PopChange->trigger();
            break;
        }
        m.dirtyAtEdit = m.dirty;
        m.dirty = true;
        m.mode = Mode::Changing;
        m.editedRecord = m.shown;
        for (int i = 0; i < kFields; ++i)
            m.form[size_t(i)] = Shown(m.shownRecord().fields[size_t(i)]);
        m.formAtStart = m.form;
        m.formSex = m.shownRecord().sex;
        expectMessages({}, QStringLiteral("Change"));
        checkFields(m.form, QStringLiteral("the form after Change"));
        fillSome(5);
        if (rng.chance(30))
            chooseSex();
        if (rng.chance(10))
            choosePicture();
    }

    void stepDelete() {
        const bool pre = f().ButtonPre->Enabled();
        const bool next = f().ButtonNext->Enabled();
        if (!x.deleteShown && (pre != (m.shown > 1) || next != (m.shown < m.count()))) {
            // Known fault: Delete trusts the step buttons, which Find can leave wrong.
            say(QStringLiteral("(Delete left out: step buttons out of step)"));
            stepNavigate();
            return;
        }
        const bool yes = rng.chance(70);
        const int way = rng.below(4);
        say(QStringLiteral("Delete record %1 (%2), %3")
                .arg(m.shown)
                .arg(QStringList{"button", "Ctrl+D", "menu", "pop-up"}[way])
                .arg(yes ? "Yes" : "No"));
        answer(yes);
        QStringList msgs{Question(kDeleteQuestion)};
        if (yes) {
            m.working.erase(m.working.begin() + (m.shown - 1));
            m.dirty = true;
            if (m.working.empty()) {
                msgs << Information(kAllDeleted);
                enterEmptyEntry();
            } else {
                m.shown = std::min(m.shown, m.count());
                m.position = m.shown;
            }
        }
        switch (way) {
        case 0:
            click(f().ButtonDelete);
            break;
        case 1:
            mainKey(&f(), Qt::Key_D, Qt::ControlModifier);
            break;
        case 2:
            f().MenuDelete->trigger();
            break;
        default:
            f().PopDelete->trigger();
            break;
        }
        expectMessages(msgs, QStringLiteral("Delete"));
    }

    // The scroll bar's change handler, with the step buttons as they were.
    void moveTo(int p, bool pre, bool next) {
        p = std::clamp(p, 1, m.count());
        if (p == m.position)
            return;
        m.position = p;
        if (p < m.shown && pre)
            m.shown = p;
        else if (m.shown < p && next)
            m.shown = p;
    }

    void stepNavigate() {
        enum { First, Pre, Next, Last };
        const int which = rng.below(4);
        TMainForm& w = f();
        toolkit::SpeedButton* b[] = {w.ButtonFirst, w.ButtonPre, w.ButtonNext, w.ButtonLast};
        const Qt::Key keys[] = {Qt::Key_Home, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_End};
        const char* names[] = {"First", "Pre", "Next", "Last"};
        const bool pre = w.ButtonPre->Enabled();
        const bool next = w.ButtonNext->Enabled();
        const bool enabled = b[which]->Enabled();
        int way = rng.below(3); // button, key, wheel
        if (way == 0 && !enabled)
            way = 1;
        if (way == 2 && (which == First || which == Last))
            way = 1;
        say(QStringLiteral("%1 (%2%3)")
                .arg(QString::fromLatin1(names[which]))
                .arg(QStringList{"button", "key", "wheel"}[way])
                .arg(enabled ? "" : ", disabled"));
        if (enabled) {
            switch (which) {
            case First:
                m.shown = m.position = 1;
                break;
            case Last:
                m.shown = m.position = m.count();
                break;
            case Next:
                moveTo(m.position + 1, pre, next);
                break;
            default:
                moveTo(m.position - 1, pre, next);
                break;
            }
        }
        if (way == 0) {
            click(b[which]);
        } else if (way == 1) {
            mainKey(rng.chance(50) ? static_cast<QWidget*>(w.txtName) : w.txtAddress, keys[which]);
        } else {
            const int delta = which == Pre ? 120 : -120;
            for (int i = 0; i < 2; ++i) {
                QWheelEvent e(QPointF(5, 5), w.mapToGlobal(QPointF(5, 5)), QPoint(),
                              QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                              false);
                e.setTimestamp(++wheelStamp);
                QApplication::sendEvent(&w, &e);
            }
        }
        expectMessages({}, QString::fromLatin1(names[which]));
    }

    void stepScrollBar() {
        TMainForm& w = f();
        const bool pre = w.ButtonPre->Enabled();
        const bool next = w.ButtonNext->Enabled();
        const int way = rng.below(4);
        int target = m.position;
        switch (way) {
        case 0:
            target = rng.between(1, m.count());
            say(QStringLiteral("SBRec dragged to %1").arg(target));
            w.SBRec->setValue(target);
            break;
        case 1: {
            if (!x.arrowKeysOnSBRec) {
                target = rng.between(1, m.count());
                say(QStringLiteral("SBRec dragged to %1").arg(target));
                w.SBRec->setValue(target);
                break;
            }
            const bool right = rng.chance(50);
            target = m.position + (right ? 1 : -1);
            say(QStringLiteral("SBRec key %1").arg(right ? "Right" : "Left"));
            mainKey(w.SBRec, right ? Qt::Key_Right : Qt::Key_Left);
            break;
        }
        case 2: {
            const bool add = rng.chance(50);
            target = m.position + (add ? 1 : -1);
            say(QStringLiteral("SBRec arrow %1").arg(add ? "right" : "left"));
            w.SBRec->triggerAction(add ? QAbstractSlider::SliderSingleStepAdd
                                       : QAbstractSlider::SliderSingleStepSub);
            break;
        }
        default: {
            const bool max = rng.chance(50);
            target = max ? m.count() : 1;
            say(QStringLiteral("SBRec to %1").arg(max ? "the end" : "the start"));
            w.SBRec->triggerAction(max ? QAbstractSlider::SliderToMaximum
                                       : QAbstractSlider::SliderToMinimum);
            break;
        }
        }
        // The model moves after the action: the handler saw the buttons as they were.
        moveTo(target, pre, next);
        expectMessages({}, QStringLiteral("SBRec"));
    }

    void stepSave() {
        if (!m.dirty) {
            say(QStringLiteral("Ctrl+S with nothing to save"));
            mainKey(f().txtName, Qt::Key_S, Qt::ControlModifier);
            expectMessages({}, QStringLiteral("Ctrl+S"));
            return;
        }
        const int way = rng.below(4);
        say(QStringLiteral("Save (%1)")
                .arg(QStringList{"button", "Ctrl+S", "menu", "pop-up"}[way]));
        switch (way) {
        case 0:
            click(f().ButtonSave);
            break;
        case 1:
            mainKey(f().txtName, Qt::Key_S, Qt::ControlModifier);
            break;
        case 2:
            f().MenuSave->trigger();
            break;
        default:
            f().PopSave->trigger();
            break;
        }
        m.save();
        m.position = m.shown; // Save shows the record again
        expectMessages({Notice(kSaved)}, QStringLiteral("Save"));
        checkSealed(QStringLiteral("Save"));
    }

    // ---- find ----
    QString findText(FindMode mode) {
        const int r = rng.below(100);
        if (r < 5)
            return {};
        if (mode == FindMode::Number) {
            if (r < 60)
                return QString::number(rng.between(1, m.count()));
            if (r < 70)
                return QString::number(m.count() + rng.between(1, 5));
            if (r < 80)
                return QStringLiteral("0") + QString::number(rng.between(1, m.count()));
            static const char* const bad[] = {"1a", "１", " 1", "-1", "２３"};
            return QString::fromUtf8(bad[rng.below(5)]);
        }
        if (r < 75 && m.count() > 0) {
            const Record& rec = m.working[size_t(rng.below(m.count()))];
            int field = Name;
            if (mode == FindMode::AllFields)
                field = rng.below(kFields); // the photo path too: it must not match there alone
            const QString s = Shown(rec.fields[size_t(field)]);
            if (s.isEmpty())
                return s;
            const int from = rng.below(int(s.size()));
            QString sub = s.mid(from, rng.between(1, 4));
            // A lone surrogate half is no text a user can type.
            if (!sub.isEmpty() && sub.back().isHighSurrogate())
                sub.chop(1);
            if (!sub.isEmpty() && sub.front().isLowSurrogate())
                sub.remove(0, 1);
            return sub;
        }
        return shortText(false);
    }

    // The search from the record shown; queues the answers, returns the messages.
    QStringList predictFind(FindMode mode, const QString& text) {
        QStringList msgs;
        int target = 0;
        bool stopped = false;
        for (int k = 1; k <= m.count() && !stopped; ++k) {
            if (!Matches(m.working[size_t(k - 1)], k, mode, text))
                continue;
            target = k;
            if (mode == FindMode::Number) {
                msgs << Information(kFoundNumber);
                stopped = true;
            } else {
                msgs << Question(kFoundGoOn);
                const bool goOn = rng.chance(50);
                answer(goOn);
                say(QStringLiteral("found %1: %2").arg(k).arg(goOn ? "go on" : "stop"));
                stopped = !goOn;
            }
        }
        if (!stopped) {
            if (target > 0) {
                msgs << Information(kBackToLastFound);
            } else {
                msgs << Information(kNotFound);
                target = m.shown;
            }
        }
        m.shown = target;
        m.position = target;
        return msgs;
    }

    TFindForm& findWindow() { return *h->m_find; }

    void openFind(bool anyWay) {
        const int way = anyWay ? rng.below(4) : 0;
        say(QStringLiteral("Find (%1)")
                .arg(QStringList{"button", "Ctrl+F", "menu", "pop-up"}[way]));
        switch (way) {
        case 0:
            click(f().ButtonFind);
            break;
        case 1:
            mainKey(f().txtName, Qt::Key_F, Qt::ControlModifier);
            break;
        case 2:
            f().MenuFind->trigger();
            break;
        default:
            f().PopFind->trigger();
            break;
        }
        expectMessages({}, QStringLiteral("opening Find"));
        check(findWindow().isVisible(), "the find window did not open");
        check(findWindow().txtFind->text().isEmpty(), "the find text was not emptied");
    }

    FindMode chooseFindMode(QString& text) {
        const FindMode mode = FindMode(rng.below(3));
        QRadioButton* radio[] = {findWindow().RadioName, findWindow().RadioNum,
                                 findWindow().RadioAll};
        QTest::mouseClick(radio[int(mode)], Qt::LeftButton);
        check(radio[int(mode)]->isChecked(), "the find mode radio did not take the click");
        text = findText(mode);
        say(QStringLiteral("%1 %2").arg(
            QStringList{"by name", "by number", "all fields"}[int(mode)], Quoted(text)));
        if (isAscii(text) || rng.chance(30)) {
            findWindow().txtFind->setFocus();
            typeInto(findWindow().txtFind, text);
        } else {
            findWindow().txtFind->setText(text);
        }
        return mode;
    }

    void stepFind() {
        openFind(true);
        QString text;
        const FindMode mode = chooseFindMode(text);
        const int go = rng.below(10);
        QStringList msgs;
        if (go >= 8) {
            say(go == 8 ? QStringLiteral("Cancel") : QStringLiteral("Esc"));
            if (go == 8) {
                click(findWindow().ButtonCancel);
            } else {
                activate(&findWindow());
                SendKey(findWindow().txtFind, Qt::Key_Escape);
            }
        } else {
            const bool enter = go >= 5;
            say(enter ? QStringLiteral("Enter") : QStringLiteral("Go"));
            if (mode == FindMode::Number && !NumberTextAccepted(text))
                msgs << Notice(kBadNumber);
            else
                msgs = predictFind(mode, text);
            if (enter) {
                activate(&findWindow());
                SendKey(findWindow().txtFind, Qt::Key_Return);
            } else {
                click(findWindow().ButtonGo);
            }
        }
        expectMessages(msgs, QStringLiteral("Find"));
        check(findWindow().isHidden(), "the find window is still open");
    }

    // The find window left open while an entry or a change begins; Go drops the edit.
    // Enter there reaches the main window's key rule first: Done or Submit, then Go.
    void stepFindAcrossEdit() {
        openFind(false);
        if (rng.chance(50))
            stepNew();
        else
            stepChange();
        QString text;
        const FindMode mode = chooseFindMode(text);
        const bool enter = rng.chance(40);
        QStringList msgs;
        if (enter) {
            prepareFinish();
            say(QStringLiteral("Enter: %1, then Go")
                    .arg(m.mode == Mode::Adding ? "Done" : "Submit"));
            msgs = predictFinish();
        } else {
            say(QStringLiteral("Go"));
        }
        if (mode == FindMode::Number && !NumberTextAccepted(text)) {
            msgs << Notice(kBadNumber);
        } else {
            m.mode = Mode::View;
            m.emptyStore = false;
            msgs << predictFind(mode, text);
        }
        if (enter) {
            activate(&findWindow());
            SendKey(findWindow().txtFind, Qt::Key_Return);
        } else {
            click(findWindow().ButtonGo);
        }
        expectMessages(msgs, QStringLiteral("Find during an edit"));
        check(findWindow().isHidden(), "the find window is still open");
    }

    // ---- edit-mode commands ----
    void stepFinish(bool emptyName) {
        const bool adding = m.mode == Mode::Adding;
        if (emptyName && !m.form[Name].isEmpty()) {
            say(QStringLiteral("txtName emptied"));
            edit(Name)->clear();
            m.form[Name].clear();
        }
        prepareFinish();
        const bool enter = rng.chance(40);
        say(QStringLiteral("%1 (%2)").arg(adding ? "Done" : "Submit", enter ? "Enter" : "button"));
        const QStringList msgs = predictFinish();
        if (enter)
            mainKey(edit(rng.below(kFields)), Qt::Key_Return);
        else
            click(adding ? f().ButtonDone : f().ButtonSubmit);
        expectMessages(msgs, adding ? QStringLiteral("Done") : QStringLiteral("Submit"));
    }

    // An entry without a known sex gets one before Done can be predicted.
    void prepareFinish() {
        if (m.mode == Mode::Adding && m.formSex == -1 && !m.form[Name].isEmpty())
            chooseSex();
    }

    // Done or Submit as the window is; queues the answers, returns the messages.
    QStringList predictFinish() {
        QStringList msgs;
        if (m.form[Name].isEmpty()) {
            msgs << Information(kEnterName);
        } else if (m.mode == Mode::Adding) {
            const Record r = m.recordFromForm(m.formSex > 0 ? m.formSex : 1);
            bool add = true;
            if (std::any_of(m.working.begin(), m.working.end(),
                            [&](const Record& o) { return o.fields[Name] == r.fields[Name]; })) {
                msgs << Question(kDuplicate);
                add = rng.chance(60);
                answer(add);
                say(add ? QStringLiteral("duplicate: Yes") : QStringLiteral("duplicate: No"));
            }
            if (add) {
                m.working.push_back(r);
                m.mode = Mode::View;
                m.shown = m.position = m.count();
                m.dirty = true;
                m.emptyStore = false;
            }
        } else {
            submitModel();
        }
        return msgs;
    }

    // Cancel as the window is.
    void predictCancel() {
        if (!m.emptyStore) {
            m.mode = Mode::View;
            m.dirty = m.dirtyAtEdit;
            m.position = m.shown;
        }
    }

    void submitModel() {
        for (QString& s : m.form)
            if (s.isEmpty())
                s = QStringLiteral("-");
        Record& r = m.working[size_t(m.editedRecord - 1)];
        for (int i = 0; i < kFields; ++i)
            r.fields[size_t(i)] =
                SubmittedField(r.fields[size_t(i)], m.formAtStart[size_t(i)], m.form[size_t(i)]);
        r.sex = m.formSex;
        m.mode = Mode::View;
        m.shown = m.position = m.editedRecord;
        m.dirty = true;
    }

    // A Done whose record does not fit on the disk.
    void stepDoneDiskFull() {
        if (m.form[Name].isEmpty()) {
            const QString name = QStringLiteral("满") + shortText(false);
            say(QStringLiteral("txtName = set %1").arg(Quoted(name)));
            edit(Name)->setText(name);
            m.form[Name] = name;
        }
        if (m.formSex == -1)
            chooseSex();
        std::array<QString, kFields> filled = m.form;
        for (QString& s : filled)
            if (s.isEmpty())
                s = QStringLiteral("-");
        Record r;
        for (int i = 0; i < kFields; ++i)
            r.fields[size_t(i)] = Stored(filled[size_t(i)]);
        const int budget = rng.below(int(WorkingText({r}).size()) - 1);
        say(QStringLiteral("Done with the disk full after %1 bytes").arg(budget));
        QStringList msgs;
        if (std::any_of(m.working.begin(), m.working.end(),
                        [&](const Record& o) { return o.fields[Name] == r.fields[Name]; })) {
            msgs << Question(kDuplicate);
            answer(true);
        }
        msgs << ErrorReport(kDiskWrite);
        // Still adding, with the entry as typed (blank fields stay blank): m.form unchanged.
        SetWriteFaultForTesting(budget);
        click(f().ButtonDone);
        SetWriteFaultForTesting(-1);
        expectMessages(msgs, QStringLiteral("Done on a full disk"));
    }

    void stepCancel() {
        const bool esc = rng.chance(40);
        say(QStringLiteral("Cancel (%1)").arg(esc ? "Esc" : "button"));
        predictCancel();
        if (esc)
            mainKey(edit(rng.below(kFields)), Qt::Key_Escape);
        else
            click(f().ButtonCancel);
        expectMessages({}, QStringLiteral("Cancel"));
    }

    // ---- password settings ----
    // A new dialog, other than those given; its old-password row follows the key state.
    TFormPSet* openPSet(const std::vector<TFormPSet*>& open = {}) {
        say(QStringLiteral("password settings"));
        f().MenuPSet->trigger();
        settle();
        TFormPSet* found = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = dynamic_cast<TFormPSet*>(w);
                p && p->isVisible() && std::find(open.begin(), open.end(), p) == open.end())
                found = p;
        check(found != nullptr, "the password settings did not open");
        check(toolkit::OwnEnabled(found->PwdBefore) == m.password.has_value(),
              QStringLiteral("the old-password field is %1")
                  .arg(toolkit::OwnEnabled(found->PwdBefore) ? "enabled" : "disabled"));
        return found;
    }

    // OK by button or Enter. Enter is also offered to the main window's key rule,
    // which in edit mode clicks Done or Submit: their messages follow the dialog's.
    void psetOk(TFormPSet* d, QStringList& msgs) {
        if (rng.chance(40)) {
            const bool editing = m.mode != Mode::View;
            if (editing) {
                say(QStringLiteral("Enter (also %1)")
                        .arg(m.mode == Mode::Adding ? "Done" : "Submit"));
                msgs << predictFinish();
            } else {
                say(QStringLiteral("Enter"));
            }
            activate(d);
            SendKey(d->PwdSure, Qt::Key_Return);
        } else {
            say(QStringLiteral("OK"));
            click(d->BtnOk);
        }
    }

    // Esc also reaches the main window's key rule: in edit mode it cancels the edit too.
    void psetCancel(TFormPSet* d) {
        const int way = rng.below(3);
        if (way == 0) {
            say(m.mode == Mode::View ? QStringLiteral("Esc") : QStringLiteral("Esc (also Cancel)"));
            if (m.mode != Mode::View)
                predictCancel();
            activate(d);
            SendKey(d->PwdNew, Qt::Key_Escape);
        } else if (way == 1) {
            say(QStringLiteral("close box"));
            d->close();
        } else {
            say(QStringLiteral("Cancel"));
            click(d->BtnCancel);
        }
        expectMessages({}, QStringLiteral("password settings: Cancel"));
        settle();
    }

    enum PSetChoice { Set, Clear, Differ, WrongOld, TooLong, Cancel, AnyChoice };

    // One dialog, opened while `atOpen` was the password (its old-password check).
    void runPSet(TFormPSet* d, const std::optional<QString>& atOpen, int v) {
        prepareFinish(); // Enter may reach Done: the sex is chosen before any answer is queued
        if (v == AnyChoice)
            v = rng.pick(
                std::vector<int>{Set, Set, Set, Clear, Clear, Differ, WrongOld, TooLong, Cancel});
        if (v == WrongOld && !atOpen)
            v = Set;
        if (v == Cancel) {
            psetCancel(d);
            return;
        }
        if (atOpen) {
            if (v == WrongOld) {
                // The password set since this dialog opened is as wrong as any other.
                const QString wrong = m.password && m.password != atOpen
                                          ? *m.password
                                          : *atOpen + QStringLiteral("x");
                say(QStringLiteral("old %1 (wrong)").arg(Quoted(wrong)));
                typePassword(d->PwdBefore, wrong);
                QStringList msgs{ErrorBox(QString::fromUtf8(kOldPasswordWrong))};
                psetOk(d, msgs);
                expectMessages(msgs, QStringLiteral("password settings: wrong old password"));
                check(d->isVisible() && d->PwdBefore->text().isEmpty(),
                      "after a wrong old password the dialog is gone or its field not emptied");
                if (rng.chance(50)) {
                    psetCancel(d);
                    return;
                }
                v = rng.chance(60) ? Set : Clear;
            }
            say(QStringLiteral("old %1").arg(Quoted(*atOpen)));
            typePassword(d->PwdBefore, *atOpen);
        }
        QString pw;
        if (v == Set || v == Differ)
            pw = passwordText();
        if (v == TooLong)
            pw = rng.chance(50) ? QString(256, QLatin1Char('k')) : QString(128, QChar(0x5BC6));
        const QString sure = v == Differ ? pw + QStringLiteral("y") : pw;
        say(QStringLiteral("new %1, again %2").arg(Quoted(pw), Quoted(sure)));
        typePassword(d->PwdNew, pw);
        typePassword(d->PwdSure, sure);
        QStringList msgs;
        bool stays = false;
        switch (v) {
        case Differ:
            msgs << ErrorBox(QString::fromUtf8(kPasswordsDiffer));
            stays = true;
            break;
        case TooLong:
            msgs << Notice(kPasswordLength);
            stays = true;
            break;
        case Set:
            msgs << Information(kPasswordSet);
            m.password = pw;
            m.dirty = true;
            break;
        default: {
            const bool yes = rng.chance(70);
            answer(yes);
            say(yes ? QStringLiteral("clear: Yes") : QStringLiteral("clear: No"));
            msgs << Question(kClearQuestion);
            if (yes) {
                msgs << Information(kPasswordCleared);
                m.password.reset();
                m.dirty = true;
            }
            break;
        }
        }
        psetOk(d, msgs);
        expectMessages(msgs, QStringLiteral("password settings"));
        settle();
        if (stays) {
            check(d->isVisible(), "the password settings closed after a refusal");
            psetCancel(d);
        }
        settle();
    }

    void stepPSet(int forced = AnyChoice) {
        const std::optional<QString> atOpen = m.password;
        runPSet(openPSet(), atOpen, forced);
    }

    // Two dialogs open at once: each checks the password in force when it opened.
    void stepTwoPSets() {
        const std::optional<QString> atOpen = m.password;
        TFormPSet* first = openPSet();
        TFormPSet* second = openPSet({first});
        runPSet(first, atOpen, Set);
        say(QStringLiteral("the second dialog"));
        runPSet(second, atOpen, rng.pick(std::vector<int>{Set, Clear, WrongOld, Cancel}));
    }

    void stepPasswordCycle() {
        stepPSet(Set);
        stepSave();
        closeProgram(true);
    }

    // ---- closing, crashing ----
    // The close sequence's questions; queues the answers. Returns whether the window closes.
    bool predictClose(QStringList& msgs, bool yesToAll) {
        auto ask = [&](const char* q, int percent) {
            msgs << Question(q);
            const bool yes = yesToAll || rng.chance(percent);
            answer(yes);
            say(QStringLiteral("%1 %2").arg(Quoted(QString::fromUtf8(q)), yes ? "Yes" : "No"));
            return yes;
        };
        if (m.mode == Mode::View) {
            if (m.dirty && ask(kSaveQuestion, 60)) {
                msgs << Notice(kSaved);
                m.save();
            }
            return true;
        }
        if (!m.sealedExists) {
            if (!ask(kReallyQuit, 70))
                return false;
            if (OfferSaveOnFirstRunClose(x, m.working) && ask(kSaveQuestion, 60)) {
                msgs << Notice(kSaved);
                m.save();
            }
            return true;
        }
        if (!ask(kEditingSave, 60)) {
            msgs << Information(m.mode == Mode::Changing ? kSubmitFirst : kDoneFirst);
            return false;
        }
        if (m.form[Name].isEmpty())
            m.form[Name] = QStringLiteral("-");
        if (m.mode == Mode::Adding) {
            const Record r = m.recordFromForm(m.formSex > 0 ? m.formSex : 1);
            if (std::any_of(m.working.begin(), m.working.end(),
                            [&](const Record& o) { return o.fields[Name] == r.fields[Name]; }) &&
                !ask(kDuplicate, 60))
                return false; // the entry stays open rather than being saved without it
            m.working.push_back(r);
        } else {
            submitModel();
        }
        msgs << Notice(kSaved);
        m.save();
        return true;
    }

    void closeProgram(bool yesToAll) {
        if (m.mode == Mode::Adding && m.formSex == -1)
            chooseSex();
        const bool view = m.mode == Mode::View;
        const int way = view ? rng.below(3) : 2;
        say(QStringLiteral("close (%1)")
                .arg(QStringList{"Exit button", "Exit menu", "close box"}[way]));
        QStringList msgs;
        const bool closes = predictClose(msgs, yesToAll);
        switch (way) {
        case 0:
            click(f().ButtonExit);
            break;
        case 1:
            f().MenuExit->trigger();
            break;
        default:
            h->closeWindow();
            break;
        }
        expectMessages(msgs, QStringLiteral("close"));
        const bool closed = f().isHidden();
        if (closed != closes)
            fail(QStringLiteral("the window %1, expected it to %2")
                     .arg(closed ? "closed" : "stayed open", closes ? "close" : "stay open"));
        if (!closes)
            return;
        checkClosedFiles(QStringLiteral("close"));
        m.crashed = false;
        m.working = m.sealed;
        if (!m.sealedExists)
            m.working.clear();
        flushLine();
        line = QStringLiteral("%1 ").arg(step);
        say(QStringLiteral("start"));
        openProgram(false);
    }

    void stepCrash() {
        say(QStringLiteral("crash and start again"));
        m.crashed = true;
        openProgram(false);
    }

    // ---- the sequence ----
    struct Choice {
        int weight;
        std::function<void()> run;
    };

    void runOne(const std::vector<Choice>& choices) {
        int total = 0;
        for (const Choice& c : choices)
            total += c.weight;
        int r = rng.below(total);
        for (const Choice& c : choices) {
            if (r < c.weight) {
                c.run();
                return;
            }
            r -= c.weight;
        }
    }

    void stepView() {
        runOne({
            {12, [this] { stepNew(); }},
            {10, [this] { stepChange(); }},
            {8, [this] { stepDelete(); }},
            {10, [this] { stepFind(); }},
            {2, [this] { stepFindAcrossEdit(); }},
            {18, [this] { stepNavigate(); }},
            {6, [this] { stepScrollBar(); }},
            {m.dirty ? 10 : 2, [this] { stepSave(); }},
            {5, [this] { stepPSet(); }},
            {1, [this] { stepTwoPSets(); }},
            {4, [this] { closeProgram(false); }},
            {4, [this] { stepCrash(); }},
            {2, [this] { stepPasswordCycle(); }},
        });
    }

    void stepEdit() {
        const bool adding = m.mode == Mode::Adding;
        runOne({
            {12, [this] { fillSome(4); }},
            {22, [this] { stepFinish(false); }},
            {3, [this] { stepFinish(true); }},
            {adding && FailedDoneStaysEditing(x) ? 4 : 0, [this] { stepDoneDiskFull(); }},
            {m.emptyStore ? 2 : 8, [this] { stepCancel(); }},
            {5, [this] { closeProgram(false); }},
            {3, [this] { stepCrash(); }},
            {3, [this] { stepPSet(); }},
            {5, [this] { choosePicture(); }},
            {5, [this] { chooseSex(); }},
        });
    }

    void begin() {
        check(pictures.isValid(), "no picture folder");
        h = std::make_unique<Harness>();
        makePictures();
        line = QStringLiteral("0 ");
        if (rng.chance(40)) {
            say(QStringLiteral("first run"));
        } else {
            m.sealedExists = true;
            m.sealed = randomRecords(rng.between(1, 6));
            if (rng.chance(30))
                m.sealedPassword = passwordText();
            say(QStringLiteral("store of %1 records%2")
                    .arg(m.sealed.size())
                    .arg(m.sealedPassword ? ", password " + Quoted(*m.sealedPassword) : QString()));
            // A store with a password: encrypted as saves write it, or scrambled as saves
            // wrote it before.
            m.sealedScrambled = m.sealedPassword && rng.chance(50);
            if (m.sealedPassword && !m.sealedScrambled)
                WriteEncryptedStore(h->dir(), WorkingText(m.sealed), ToCodePage(*m.sealedPassword));
            else
                WriteSealedStore(h->dir(), WorkingText(m.sealed),
                                 m.sealedPassword ? ToCodePage(*m.sealedPassword) : std::string());
            m.working = m.sealed;
        }
        openProgram(true);
        checkState();
        flushLine();
    }

    // TOLVANE_MODEL_KEEP names a folder that takes a copy of a failed sequence's files.
    QString keepFiles() {
        const QString keep = qEnvironmentVariable("TOLVANE_MODEL_KEEP");
        if (keep.isEmpty() || !h)
            return {};
        const QString to = QDir(keep).filePath(QStringLiteral("seed-%1").arg(options.seed));
        QDir().mkpath(to);
        for (const QString& name : h->files()) {
            QFile::remove(QDir(to).filePath(name));
            QFile::copy(h->file(name.toUtf8().constData()), QDir(to).filePath(name));
        }
        return QStringLiteral("\n  files kept in %1").arg(to);
    }

    std::optional<Finding> go() {
        try {
            begin();
            for (step = 1; step <= options.steps; ++step) {
                if (options.deadline.hasExpired())
                    break;
                line = QStringLiteral("%1 [%2] ").arg(step).arg(ModeName(m.mode));
                if (m.mode == Mode::View)
                    stepView();
                else
                    stepEdit();
                checkState();
                flushLine();
            }
            // The end: everything saved survives a close and a start.
            line = QStringLiteral("%1 ").arg(step);
            closeProgram(true);
            checkState();
            flushLine();
            --step;
            return std::nullopt;
        } catch (const Mismatch& e) {
            SetWriteFaultForTesting(-1);
            flushLine();
            return Finding{options.seed, step, e.what + keepFiles(), history};
        } catch (const std::exception& e) {
            SetWriteFaultForTesting(-1);
            flushLine();
            return Finding{options.seed, step,
                           QStringLiteral("an exception reached the test: %1")
                               .arg(QString::fromUtf8(e.what())),
                           history};
        }
    }
};

Run::Run(const RunOptions& options) : d(std::make_unique<Impl>(options)) {}
Run::~Run() = default;

void TypeInto(QLineEdit* e, const QString& text) {
    QString pending;
    auto flush = [&] {
        if (pending.isEmpty())
            return;
        QInputMethodEvent ev;
        ev.setCommitString(pending);
        QApplication::sendEvent(e, &ev);
        pending.clear();
    };
    int keyed = 0;
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f && keyed < kKeyedAtMost) {
            flush();
            QTest::keyClick(e, char(c.unicode()));
            ++keyed;
        } else {
            pending += c;
        }
    }
    flush();
}

std::optional<Finding> Run::go() {
    return d->go();
}

int Run::stepsDone() const {
    return d->step;
}

QStringList Run::history() const {
    return d->history;
}

QString Describe(const Finding& f, const RunOptions& options) {
    QString out = QStringLiteral("FINDING seed %1, step %2\n  %3\n  commands:\n")
                      .arg(f.seed)
                      .arg(f.step)
                      .arg(f.what);
    for (const QString& l : f.history)
        out += QStringLiteral("    ") + l + QLatin1Char('\n');
    const QString off = options.expect.offList();
    out +=
        QStringLiteral("  replay: TOLVANE_MODEL_SEED=%1 TOLVANE_MODEL_SEQUENCES=1 "
                       "TOLVANE_MODEL_STEPS=%2%3 QT_QPA_PLATFORM=offscreen build/tests/tst_model\n")
            .arg(f.seed)
            .arg(options.steps)
            .arg(off.isEmpty() ? QString() : QStringLiteral(" TOLVANE_MODEL_OFF=") + off);
    return out;
}

} // namespace model
