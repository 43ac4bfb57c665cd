// The password dialog under a real Wayland compositor (weston) on Qt's Wayland platform,
// typed into with real key presses: at each attempt the dialog has the keyboard and lies in
// front of the main window, each refusal box has the keyboard, and not a character is lost.
//
// Weston's headless back end has no seat at all (no keyboard to press), Debian 12's weston has
// no virtual-keyboard protocol (wtype: "Compositor does not support the virtual keyboard
// protocol") and does not ship its test plugin. So weston runs on its X11 back end inside an
// Xvfb of the test's own: xdotool's key presses reach weston as a real keyboard's would, and
// weston hands them to the focused Wayland surface. What is on the screen is read back from
// the X server: the dialog's pixels must be there whole. The test skips when Xvfb, weston,
// xdotool, ImageMagick's import or Qt's Wayland platform is missing.

#include "support/harness.h"
#include "ui/pwd.h"

#include <QLibraryInfo>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* const kTools[] = {"Xvfb", "weston", "xdotool", "import"};
const char* const kSocket = "tolvane-test-wayland";

struct Session {
    pid_t server = 0;
    pid_t compositor = 0;
    std::string runtimeDir;
    std::string display;
    QString missing; // a tool not installed, or why the session did not start
};
Session g_s;

pid_t spawn(const std::vector<std::string>& args, int keepFd = -1) {
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM); // gone with the test, however it ends
    const int null = ::open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    for (int fd = 3; fd < 256; ++fd)
        if (fd != keepFd)
            ::close(fd);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// Before QApplication: Xvfb names its display on a pipe; weston opens its window there and
// its socket in a runtime directory of the test's own.
void startSession() {
    for (const char* tool : kTools)
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            g_s.missing = QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
            return;
        }
    const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
    if (!QFileInfo::exists(plugins + QStringLiteral("/platforms/libqwayland-generic.so"))) {
        g_s.missing = QStringLiteral("Qt's Wayland platform (qt6-wayland) is not installed");
        return;
    }
    char dir[] = "/tmp/tolvane-wayland-XXXXXX";
    if (!mkdtemp(dir)) {
        g_s.missing = QStringLiteral("no runtime directory");
        return;
    }
    g_s.runtimeDir = dir;
    int fds[2];
    if (pipe(fds) != 0) {
        g_s.missing = QStringLiteral("no pipe");
        return;
    }
    g_s.server = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen",
                        "0", "1024x768x24"},
                       fds[1]);
    ::close(fds[1]);
    std::string display;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        display += c;
    ::close(fds[0]);
    if (display.empty()) {
        g_s.missing = QStringLiteral("Xvfb did not start");
        return;
    }
    g_s.display = ":" + display;
    setenv("DISPLAY", g_s.display.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir, 1);
    g_s.compositor = spawn({"weston", "--backend=x11-backend.so", "--use-pixman",
                            std::string("--socket=") + kSocket, "--width=1024", "--height=768",
                            "--idle-time=0"});
    const std::filesystem::path socket = std::filesystem::path(dir) / kSocket;
    for (int i = 0; i < 400 && !std::filesystem::exists(socket); ++i)
        usleep(25000);
    if (!std::filesystem::exists(socket)) {
        g_s.missing = QStringLiteral("weston did not start");
        return;
    }
    setenv("WAYLAND_DISPLAY", kSocket, 1);
}

void stopSession() {
    for (pid_t pid : {g_s.compositor, g_s.server})
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    if (!g_s.runtimeDir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(g_s.runtimeDir, ignored);
    }
}

// What the X server shows, which is weston's output.
QImage screen() {
    QProcess p;
    p.start(QStringLiteral("import"),
            {QStringLiteral("-display"), QString::fromStdString(g_s.display),
             QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")});
    if (!p.waitForFinished(20000))
        return {};
    return QImage::fromData(p.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_RGB32);
}

// Whether the dialog's top, down to its field, is on the screen whole: nothing covers it.
// (Below it weston's on-screen keyboard may show while the field takes text; it is the
// compositor's, not a window of the program's.)
bool shownWhole(QWidget* dialog, QWidget* field) {
    const QImage want = dialog->grab(QRect(0, 0, dialog->width(), field->y()))
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    const QImage got = screen();
    if (want.isNull() || got.isNull())
        return false;
    for (int y = 0; y + want.height() <= got.height(); ++y)
        for (int x = 0; x + want.width() <= got.width(); ++x) {
            bool same = true;
            for (int v = 0; v < want.height() && same; ++v)
                for (int u = 0; u < want.width() && same; ++u)
                    same = got.pixel(x + u, y + v) == want.pixel(u, v);
            if (same)
                return true;
        }
    return false;
}

// The program's real message boxes, with every text shown noted, and the stop observed.
class RealBoxes : public toolkit::RealServices {
public:
    toolkit::MsgResult MessageDlg(const QString& text, toolkit::MsgKind kind,
                                  toolkit::MsgButtons buttons) override {
        shown << text;
        return RealServices::MessageDlg(text, kind, buttons);
    }
    void StopProgram(int) override { ++stops; }
    QStringList shown;
    int stops = 0;
};

QMessageBox* shownBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

} // namespace

class TstWaylandPassword : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Not yet dependable: in some runs the key presses stop reaching the Wayland client
        // (before and after the dialog's mend alike); main() starts the session on request.
        if (!g_s.missing.isEmpty())
            QSKIP(qPrintable(g_s.missing));
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
    }

    void threeWrongPasswordsWithTheKeyboard() {
        Harness h;
        WriteSealedStore(h.dir(), RecordsText(Numbered(3)), "secret");
        RealBoxes services;
        // As the program starts: the store's check, then the main window shown.
        TMainForm f(h.dir(), services);
        f.FormCreate();
        f.show();
        QVERIFY(f.PasswordDlg);
        CloseSplash();

        // Keys are pressed only where the keyboard should be, once that window has it; what
        // went wrong is noted, and the test waits for the unlock or for a stop.
        QStringList problems;
        QProcess keys;
        int attempts = 0;
        bool stopped = false;
        const auto press = [&](const QStringList& words) {
            keys.start(QStringLiteral("xdotool"), words);
            keys.waitForStarted();
        };
        QTimer tick;
        QElapsedTimer waiting;
        waiting.start();
        connect(&tick, &QTimer::timeout, &tick, [&] {
            if (stopped || keys.state() != QProcess::NotRunning)
                return;
            QWindow* focus = QGuiApplication::focusWindow();
            if (QMessageBox* box = shownBox()) {
                if (focus == box->windowHandle()) {
                    qInfo() << "Return on the box" << box->text();
                    press({QStringLiteral("key"), QStringLiteral("Return")});
                    waiting.restart();
                } else if (waiting.hasExpired(15000)) {
                    problems << QStringLiteral("the box \"%1\" has no keyboard").arg(box->text());
                    box->reject();
                }
                return;
            }
            TPasswordDlg* dialog = f.PasswordDlg;
            if (!dialog || f.Unlocked)
                return;
            if (focus != dialog->windowHandle() || !dialog->Password->hasFocus()) {
                if (waiting.hasExpired(15000)) {
                    problems << QStringLiteral("before password %1 the keyboard is in %2")
                                    .arg(attempts + 1)
                                    .arg(focus ? focus->title() : QStringLiteral("no window"));
                    stopped = true;
                }
                return;
            }
            if (!shownWhole(dialog, dialog->Password)) {
                qInfo() << "password dialog" << attempts + 1 << "not whole on the screen yet";
                if (waiting.hasExpired(15000)) {
                    problems
                        << QStringLiteral("password dialog %1 is not in front").arg(attempts + 1);
                    stopped = true;
                }
                return;
            }
            ++attempts;
            qInfo() << "password" << attempts << "typed";
            const QString text =
                attempts <= 3 ? QStringLiteral("wrong%1").arg(attempts) : QStringLiteral("secret");
            press({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text,
                   QStringLiteral("key"), QStringLiteral("Return")});
            waiting.restart();
        });
        // Weston's window on the X server has the X keyboard, without a click that would
        // also reach a Wayland window.
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("search"), QStringLiteral("--name"),
                           QStringLiteral("Weston Compositor"), QStringLiteral("windowfocus")});
        tick.start(100);
        QTRY_VERIFY_WITH_TIMEOUT(f.Unlocked || stopped, 120000);
        tick.stop();
        QCOMPARE(problems.join(QStringLiteral("; ")), QString());
        QCOMPARE(services.shown,
                 (QStringList{QStringLiteral("密码错误1次！"), QStringLiteral("密码错误2次！"),
                              QStringLiteral("密码错误3次！")}));
        QCOMPARE(f.WrongPwdCount, 3);
        QCOMPARE(services.stops, 0);
        QVERIFY(toolkit::OwnEnabled(&f));
        QTRY_VERIFY(f.PasswordDlg == nullptr);
        QCOMPARE(f.txtName->text(), QStringLiteral("r1"));
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet("TOLVANE_WAYLAND_KEYS"))
        startSession();
    else
        g_s.missing = QStringLiteral("set TOLVANE_WAYLAND_KEYS=1 to run it: key delivery is not "
                                     "yet dependable");
    qputenv("QT_QPA_PLATFORM", g_s.missing.isEmpty() ? "wayland" : "offscreen");
    // Keys as a keyboard gives them (wl_keyboard), not through weston's on-screen keyboard,
    // which would show over the windows and take them whenever a field takes text.
    qputenv("QT_IM_MODULE", "none");
    int result = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QString::fromUtf8(kAppTitle));
        TstWaylandPassword test;
        result = QTest::qExec(&test, argc, argv);
    }
    stopSession();
    return result;
}

#include "tst_waylandpassword.moc"
