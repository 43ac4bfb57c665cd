#include "support/harness.h"

#include "store/codepage.h"
#include "store/record.h"
#include "store/sealedstore.h"
#include "ui/pwd.h"
#include "ui/show.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QtTest>
#include <optional>

namespace {
// text followed by n. Appended: GCC 12 at -O3 takes "text" + std::string for an overlapping
// copy inside libstdc++ (a false -Wrestrict).
std::string withNumber(const char* text, int n) {
    std::string s = text;
    s += std::to_string(n);
    return s;
}
} // namespace

std::string RecordsText(const std::vector<RecordSpec>& records) {
    std::string out;
    int n = 0;
    for (const RecordSpec& r : records) {
        ++n;
        auto line = [&out](const std::string& s) {
            out += s;
            out += "\r\n";
        };
        line(r.numLine.empty() ? withNumber("#", n) : r.numLine);
        line(r.name);
        line(std::to_string(r.sex));
        line(withNumber("nick", n)); // Nick
        line(r.pic);                 // Pic
        for (const char* f : {"birth", "address", "phone1", "phone2", "company", "web", "pin",
                              "mobile", "email", "home", "qq", "icq", "msn", "uc", "yahoo"})
            line(withNumber(f, n));
        line(r.other);
    }
    return out;
}

std::vector<RecordSpec> Numbered(int count) {
    std::vector<RecordSpec> v;
    for (int i = 1; i <= count; ++i) {
        RecordSpec r;
        r.name = withNumber("r", i);
        r.sex = i % 2 ? 1 : 2;
        v.push_back(r);
    }
    return v;
}

void CheckReadPosition(TMainForm& f) {
    TFriendRecord r;
    ReadRecord(f.Store.DataFile, r);
    const int shown = f.txtNum->text().toInt();
    if (shown == f.SBRec->Max())
        QCOMPARE(r.Num, std::string());
    else
        QCOMPARE(r.Num, withNumber("#", shown + 1));
    ResetAndRead(f.Store.DataFile, f.FriendRecord, shown);
}

QByteArray Unsealed(const QByteArray& sealed) {
    const std::vector<uint8_t> ks = Keystream(DefaultKey(), size_t(sealed.size()));
    QByteArray out = sealed;
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = char(uint8_t(out[i]) ^ ks[size_t(i)]);
    return out;
}

QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QStringList NumbersAndNames(const QString& workingFile) {
    TextFile f(QFile::encodeName(workingFile).toStdString());
    f.reset();
    QStringList out;
    TFriendRecord r;
    while (!f.eof()) {
        ReadRecord(f, r);
        out << FromCodePage(r.Num) + QLatin1Char(' ') + FromCodePage(r.Name);
    }
    return out;
}

QByteArray VCards(const QStringList& names) {
    QByteArray out;
    for (const QString& n : names)
        out += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + n.toUtf8() + "\r\nEND:VCARD\r\n";
    return out;
}

void WriteSealedStore(const QString& dir, const std::string& text, const std::string& password) {
    const int32_t key = password.empty() ? DefaultKey() : PasswordDigest(password);
    const std::string trailer =
        password.empty() ? "NOPWD\r\n" : "PWD" + std::to_string(key) + "\r\n";
    const QString plain = dir + QStringLiteral("/plain.tmp");
    WriteBytes(plain, QByteArray::fromStdString(text + trailer));
    ScrambleFile(plain.toStdString(), (dir + QStringLiteral("/data.dat")).toStdString(), key);
    QFile::remove(plain);
}

void WriteEncryptedStore(const QString& dir, const std::string& text, const std::string& password) {
    const QString plain = dir + QStringLiteral("/plain.tmp");
    WriteBytes(plain, QByteArray::fromStdString(text));
    const auto key = SealKey::Derive(password, SealKey::NewSalt(), SealKdfParams());
    SealFileEncrypted(plain.toStdString(), (dir + QStringLiteral("/data.dat")).toStdString(), *key);
    QFile::remove(plain);
}

Harness::Harness() {
    QVERIFY(m_dir.isValid());
    SetKdfParamsForTesting(kCheapKdf);
}

Harness::~Harness() {
    m_find.reset();
    m_about.reset();
    m_photo.reset();
    m_form.reset();
    dropLeftoverWindows();
}

void Harness::dropLeftoverWindows() {
    // The splash and the password dialog belong to the application: the program frees them at
    // the splash's first tick and at unlock, moments a test rarely waits for.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (dynamic_cast<TShowForm*>(w) || dynamic_cast<TPasswordDlg*>(w))
            delete w;
    }
}

bool Harness::exists(const char* name) const {
    return QFile::exists(file(name));
}

QStringList Harness::files() const {
    QStringList l = QDir(dir()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    return l;
}

TMainForm& Harness::start(StartupMessages messages) {
    m_form = std::make_unique<TMainForm>(dir(), services);
    m_form->FormCreate();
    if (messages == StartupMessages::Silent && !services.shown.isEmpty()) {
        QStringList texts;
        for (const ShownMessage& m : std::as_const(services.shown))
            texts << m.kind + QLatin1String(": ") + m.text;
        services.failTest(QLatin1String("start-up showed ") + texts.join(QLatin1String(" | ")));
    }
    if (messages != StartupMessages::Keep)
        services.shown.clear();
    if (!m_form->Stopped()) {
        m_form->show();
        m_find = std::make_unique<TFindForm>(m_form.get());
        m_about = std::make_unique<TAboutBox>(m_form.get());
        m_photo = std::make_unique<TPhotoForm>(m_form.get());
        m_form->SetFindForm(m_find.get());
        m_form->SetAboutBox(m_about.get());
        m_form->SetPhotoForm(m_photo.get());
    }
    return *m_form;
}

TMainForm& Harness::restart(StartupMessages messages) {
    m_find.reset();
    m_about.reset();
    m_photo.reset();
    m_form.reset();
    dropLeftoverWindows();
    services.shown.clear();
    return start(messages);
}

bool Harness::closeWindow() {
    return m_form->close();
}

namespace {
// No text: no data.dat.
TMainForm& StartOn(std::unique_ptr<Harness>& h, const std::optional<std::string>& text,
                   StartupMessages messages) {
    h = std::make_unique<Harness>();
    if (text)
        WriteSealedStore(h->dir(), *text);
    if (text || messages != StartupMessages::Silent)
        return h->start(messages);
    // A first run says that it makes the first record, and nothing else.
    TMainForm& f = h->start(StartupMessages::Keep);
    QStringList shown;
    for (const ShownMessage& m : std::as_const(h->services.shown))
        shown << m.kind + QLatin1String(": ") + m.text;
    if (shown != QStringList{QStringLiteral("信息: 没有记录，Tolvane将新建一个记录。^_^")})
        h->services.failTest(QLatin1String("a first run showed ") +
                             shown.join(QLatin1String(" | ")));
    h->services.shown.clear();
    return f;
}
} // namespace

TMainForm& StartWithText(std::unique_ptr<Harness>& h, const std::string& text,
                         StartupMessages messages) {
    return StartOn(h, text, messages);
}

TMainForm& StartWith(std::unique_ptr<Harness>& h, const std::vector<RecordSpec>& records,
                     StartupMessages messages) {
    if (records.empty())
        return StartOn(h, std::nullopt, messages);
    return StartOn(h, RecordsText(records), messages);
}

void CloseSplash() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("ShowForm"))
            w->close();
}
