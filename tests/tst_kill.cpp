// The program killed at random instants while it works (SIGKILL as a crash or
// a power cut of the process, SIGTERM as a desktop logout): the store always
// opens whole, and changes not yet saved are offered back at the next start;
// nothing else is ever lost.
//
// The test runs itself as the child: `tst_kill --child DIR SEED JOURNAL` starts
// the real main window on DIR and changes, adds, deletes and saves records at
// random, writing to JOURNAL before and after each command what the working
// file and data.dat hold once it is done.

#include "store/recovery.h"
#include "store/sealedstore.h"
#include "support/fakeservices.h"
#include "support/harness.h"
#include "toolkit/termination.h"
#include "ui/show.h"
#include "ui/tvn.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kRecoverQuestion =
    QStringLiteral("上次程序没有正常结束，还有未保存的更改。是否恢复这些更改？ @_@");
const QString kSaveQuestion = QStringLiteral("记录更改，是否保存？ @_@");

// Enough records that a rewrite or a save takes a few milliseconds, so kills land inside them.
constexpr int kRecords = 3000;

QStringList NamesOf(const QByteArray& text) {
    QStringList names;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 1; i < lines.size(); i += 21)
        names << QString::fromLatin1(lines[i]).chopped(lines[i].endsWith('\r') ? 1 : 0);
    return names;
}

// The records of data.dat, without its trailer line.
QStringList SavedNames(const QString& dir) {
    QByteArray text = Unsealed(ReadBytes(dir + "/data.dat"));
    const qsizetype trailer = text.lastIndexOf("NOPWD\r\n");
    if (trailer >= 0 && trailer + 7 == text.size())
        text.truncate(trailer);
    return NamesOf(text);
}

QString Digest(const QStringList& names) {
    return QString::fromLatin1(
        QCryptographicHash::hash(names.join('\n').toUtf8(), QCryptographicHash::Md5).toHex());
}

// ---- the child ------------------------------------------------------------------------------

// Answers every question Yes, as a user who wants to keep everything; ends the process at once.
class ChildServices : public FakeServices {
public:
    toolkit::MsgResult MessageDlg(const QString& text, toolkit::MsgKind kind,
                                  toolkit::MsgButtons buttons) override {
        answers.push_back(toolkit::MsgResult::Yes);
        const toolkit::MsgResult r = FakeServices::MessageDlg(text, kind, buttons);
        answers.clear();
        shown.clear();
        return r;
    }
    void ShowMessage(const QString&) override {}
    void ErrorReport(const QString& text) override {
        // An error here is a finding: the parent sees the child end with code 4.
        qWarning().noquote() << "error report:" << text;
        ::_exit(4);
    }
    void StopProgram(int code) override { ::_exit(code); }
};

int RunChild(const QString& dir, quint32 seed, const QString& journalPath) {
    ChildServices services;
    TMainForm form(dir, services);
    toolkit::WatchTerminationSignals(&form, [&form] { form.Terminate(); });
    form.FormCreate();
    if (form.Stopped())
        return 3;
    form.show();
    const int journal = ::open(QFile::encodeName(journalPath).constData(),
                               O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (journal < 0)
        return 5;
    QStringList working = NamesOf(ReadBytes(dir + "/data.tvn"));
    QStringList saved = working;
    std::mt19937 rng(seed);
    int step = 0;
    // "B" before a command and "E" after it, the command's kind, the two digests.
    auto note = [&](char what, char kind) {
        const QByteArray line = QByteArray(1, what) + ' ' + kind + ' ' +
                                Digest(working).toLatin1() + ' ' + Digest(saved).toLatin1() + '\n';
        // One write: the line is whole in the journal or not there at all.
        if (::write(journal, line.constData(), size_t(line.size())) != line.size())
            ::_exit(6);
    };
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++step;
        const QString name = QStringLiteral("s%1").arg(step);
        const int pick = int(rng() % 10);
        const int at = 1 + int(rng() % uint32_t(working.size()));
        char kind = 0;
        if (pick < 4) { // change a record's name
            kind = 'c';
            form.SBRec->SetPosition(at);
            working[at - 1] = name;
            note('B', kind);
            form.ButtonChange->Click();
            form.txtName->setText(name);
            form.ButtonSubmit->Click();
        } else if (pick < 6) { // add one
            kind = 'a';
            working << name;
            note('B', kind);
            form.ButtonNew->Click();
            form.txtName->setText(name);
            form.ButtonDone->Click();
        } else if (pick < 8 && working.size() > 1) { // delete one
            kind = 'd';
            form.SBRec->SetPosition(at);
            working.removeAt(at - 1);
            note('B', kind);
            form.ButtonDelete->Click();
        } else if (form.ButtonSave->Enabled()) {
            kind = 's';
            saved = working;
            note('B', kind);
            form.ButtonSave->Click();
        } else {
            return;
        }
        note('E', kind);
    });
    tick.start(0);
    return QApplication::exec();
}

// The kinds of command the child runs, as its journal names them.
struct CommandKind {
    char code;
    const char* name;
};
constexpr CommandKind kKinds[] = {{'c', "change"}, {'a', "add"}, {'d', "delete"}, {'s', "save"}};
constexpr int kSignals = 2; // 0: SIGKILL, 1: SIGTERM

// The journal as the child writes it: the last whole line so far.
class JournalTail {
public:
    explicit JournalTail(const QString& path) : m_path(QFile::encodeName(path)) {}
    ~JournalTail() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Whether the lines written so far end inside a command of that kind.
    bool inside(char kind) {
        read();
        return m_last.size() > 2 && m_last[0] == 'B' && m_last[2] == kind;
    }

private:
    void read() {
        if (m_fd < 0 && (m_fd = ::open(m_path.constData(), O_RDONLY | O_CLOEXEC)) < 0)
            return;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0)
            m_pending.append(buffer, qsizetype(n));
        const qsizetype end = m_pending.lastIndexOf('\n');
        if (end < 0)
            return;
        const qsizetype begin = m_pending.lastIndexOf('\n', end - 1) + 1;
        m_last = m_pending.mid(begin, end - begin);
        m_pending.remove(0, end + 1);
    }

    QByteArray m_path;
    int m_fd = -1;
    QByteArray m_pending, m_last;
};

} // namespace

class TstKill : public QObject {
    Q_OBJECT

    struct Journal {
        QString doneWorking, doneSaved;     // after the last finished command
        QString flightWorking, flightSaved; // of a command cut short, when one was
        bool inFlight = false;
        char flightKind = 0;
        int finished = 0;
    };

    static Journal ReadJournal(const QString& path, const QString& working, const QString& saved) {
        Journal j{working, saved, {}, {}, false, 0, 0};
        for (const QByteArray& line : ReadBytes(path).split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() != 4 || parts[1].size() != 1)
                continue;
            if (parts[0] == "B") {
                j.inFlight = true;
                j.flightKind = parts[1][0];
                j.flightWorking = QString::fromLatin1(parts[2]);
                j.flightSaved = QString::fromLatin1(parts[3]);
            } else {
                j.inFlight = false;
                j.doneWorking = QString::fromLatin1(parts[2]);
                j.doneSaved = QString::fromLatin1(parts[3]);
                ++j.finished;
            }
        }
        return j;
    }

private slots:
    // Each round aims its signal at one kind of command: it watches the journal until a command
    // of that kind begins, waits a random part of the time it lets itself, and sends the signal.
    // A kill that lands after the command ended halves that time, one that lands inside it lets
    // the next go further into the command. Rounds go on until at least kNeeded signals of each
    // kind (SIGKILL, SIGTERM) landed inside each kind of command, and a quarter or more of the
    // signals aimed at each did: a kill inside is proven by the journal's last line (the command
    // began and never ended), a SIGTERM inside by the command not having ended when the signal
    // had been sent.
    void killedWhileWorking() {
        // TOLVANE_KILL_ROUNDS runs longer hunts; the suite runs at least a short one.
        const int minRounds = qEnvironmentVariableIntValue("TOLVANE_KILL_ROUNDS") > 0
                                  ? qEnvironmentVariableIntValue("TOLVANE_KILL_ROUNDS")
                                  : 16;
        const int maxRounds = std::max(minRounds, 200);
        constexpr int kNeeded = 2;
        const quint32 seed = qEnvironmentVariableIsSet("TOLVANE_KILL_SEED")
                                 ? quint32(qEnvironmentVariableIntValue("TOLVANE_KILL_SEED"))
                                 : 20261215u;
        std::mt19937 rng(seed);
        QTemporaryDir tmp;
        const QString dir = tmp.path();
        WriteSealedStore(dir, RecordsText(Numbered(kRecords)));
        QString working =
            Digest(NamesOf(QByteArray::fromStdString(RecordsText(Numbered(kRecords)))));
        QString saved = working;
        int offered = 0;
        int aimed[std::size(kKinds)][kSignals] = {};
        int inside[std::size(kKinds)][kSignals] = {};
        int reachUs[std::size(kKinds)][kSignals]; // how far into a command the signal may come
        for (auto& r : reachUs)
            r[0] = r[1] = 2000;
        auto enough = [&](size_t k, int sig) {
            return inside[k][sig] >= kNeeded && inside[k][sig] * 4 >= aimed[k][sig];
        };
        auto allEnough = [&] {
            for (size_t k = 0; k < std::size(kKinds); ++k)
                for (int sig = 0; sig < kSignals; ++sig)
                    if (!enough(k, sig))
                        return false;
            return true;
        };

        int round = 0;
        for (; round < maxRounds && (round < minRounds || !allEnough()); ++round) {
            // The pairs still short of their share first, in turn.
            size_t kind = 0;
            int sig = 0;
            for (int i = 0; i < int(std::size(kKinds)) * kSignals; ++i) {
                const int pair = (round + i) % (int(std::size(kKinds)) * kSignals);
                kind = size_t(pair / kSignals);
                sig = pair % kSignals;
                if (!enough(kind, sig) || round < minRounds)
                    break;
            }
            const bool term = sig == 1;
            const char code = kKinds[kind].code;
            const QString journal = dir + "/../journal-" + QString::number(round);
            QFile::remove(journal);
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("QT_QPA_PLATFORM", "offscreen");
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(),
                        {"--child", dir, QString::number(rng()), journal});
            QVERIFY(child.waitForStarted());
            JournalTail tail(journal);
            QElapsedTimer waited;
            waited.start();
            while (!tail.inside(code)) {
                QVERIFY2(
                    child.state() == QProcess::Running && waited.elapsed() < 60000,
                    qPrintable(
                        QStringLiteral("round %1: no %2 began").arg(round).arg(kKinds[kind].name)));
                ::usleep(50);
            }
            const int delayUs = int(rng() % uint32_t(reachUs[kind][sig] + 1));
            if (delayUs > 0)
                ::usleep(useconds_t(delayUs));
            ::kill(pid_t(child.processId()), term ? SIGTERM : SIGKILL);
            // Still inside once the signal was sent: it came while the command ran.
            const bool termInside = term && tail.inside(code);
            QVERIFY(child.waitForFinished(30000));
            const QString context = QStringLiteral("round %1 (%2 aimed at a %3, %4 µs in, seed %5)")
                                        .arg(round)
                                        .arg(term ? "SIGTERM" : "SIGKILL")
                                        .arg(kKinds[kind].name)
                                        .arg(delayUs)
                                        .arg(seed);
            const Journal j = ReadJournal(journal, working, saved);
            if (term && (j.finished > 0 || j.inFlight)) {
                // The signal ends the program through its own close: a normal exit. (Before
                // its first line the process still ends the default way, having done nothing.)
                QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                         qPrintable(context));
            } else if (!term) {
                QVERIFY2(child.exitStatus() == QProcess::CrashExit, qPrintable(context));
            }
            QFile::remove(journal);
            if (term)
                QVERIFY2(!j.inFlight, qPrintable(context)); // never in the middle of a command
            const bool hit = term ? termInside : j.inFlight && j.flightKind == code;
            ++aimed[kind][sig];
            inside[kind][sig] += hit ? 1 : 0;
            reachUs[kind][sig] =
                hit ? std::min(reachUs[kind][sig] * 3 / 2 + 100, 200000) : reachUs[kind][sig] / 2;

            // The store on disk is whole: the last saved state, or the one a cut save made.
            const QString onDisk = Digest(SavedNames(dir));
            QVERIFY2(onDisk == j.doneSaved || (j.inFlight && onDisk == j.flightSaved),
                     qPrintable(context));

            // The next start offers back what was not saved.
            FakeServices services;
            services.answer(toolkit::MsgResult::Yes);
            auto form = std::make_unique<TMainForm>(dir, services);
            form->FormCreate();
            QVERIFY2(!form->Stopped(), qPrintable(context));
            form->show();
            const QStringList asked = services.takeTexts();
            QVERIFY2(asked.isEmpty() || asked == QStringList{kRecoverQuestion},
                     qPrintable(context + ": " + asked.join(" | ")));
            offered += asked.isEmpty() ? 0 : 1;
            services.answers.clear();
            const QString now = Digest(NamesOf(ReadBytes(dir + "/data.tvn")));
            QVERIFY2(now == j.doneWorking || (j.inFlight && now == j.flightWorking),
                     qPrintable(context + ": the working file is not what the run left"));
            for (const QString& left : QDir(dir).entryList(QDir::Files))
                QVERIFY2(left == "data.dat" || left == "data.tvn" || left == "nophoto.jpg",
                         qPrintable(context + ": left behind: " + left));

            // Saved and closed, so the next round starts from a known store.
            if (form->ButtonSave->Enabled())
                services.answer(toolkit::MsgResult::Yes);
            QVERIFY2(form->close(), qPrintable(context));
            form.reset();
            // The splash frees itself at its timer's first tick, which this loop never waits for.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (dynamic_cast<TShowForm*>(w))
                    delete w;
            working = saved = now;
            QCOMPARE(Digest(SavedNames(dir)), now);
        }

        QString counts;
        for (size_t k = 0; k < std::size(kKinds); ++k)
            counts += QStringLiteral(" %1: SIGKILL %2 of %3, SIGTERM %4 of %5;")
                          .arg(kKinds[k].name)
                          .arg(inside[k][0])
                          .arg(aimed[k][0])
                          .arg(inside[k][1])
                          .arg(aimed[k][1]);
        qInfo("%d rounds, %d offered changes back; inside the command aimed at:%s", round, offered,
              qPrintable(counts));
        QVERIFY2(allEnough(), qPrintable(QStringLiteral("too few signals inside a command (at "
                                                        "least %1 and a quarter of each):")
                                             .arg(kNeeded) +
                                         counts));
    }
};

int main(int argc, char* argv[]) {
    if (argc == 5 && QByteArray(argv[1]) == "--child") {
        toolkit::CatchTerminationSignals(); // as the program does on its first line
        QApplication app(argc, argv);
        return RunChild(QString::fromLocal8Bit(argv[2]), quint32(QByteArray(argv[3]).toUInt()),
                        QString::fromLocal8Bit(argv[4]));
    }
    QApplication app(argc, argv);
    TstKill test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_kill.moc"
