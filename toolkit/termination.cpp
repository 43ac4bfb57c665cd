#include "toolkit/termination.h"

#include "toolkit/guard.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace toolkit {

namespace {

int g_wakeFds[2] = {-1, -1};

extern "C" void onTerminationSignal(int) {
    const int saved = errno;
    const char byte = 1;
    // Only async-signal-safe work here: one byte into the pipe.
    [[maybe_unused]] const ssize_t n = ::write(g_wakeFds[1], &byte, 1);
    errno = saved;
}

} // namespace

void CatchTerminationSignals() {
    if (g_wakeFds[0] >= 0)
        return;
    if (::pipe2(g_wakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // the program then ends on a signal as any program does
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(sig, &action, nullptr);
}

void WatchTerminationSignals(QObject* owner, std::function<void()> onSignal) {
    CatchTerminationSignals();
    if (g_wakeFds[0] < 0)
        return;
    auto* notifier = new QSocketNotifier(g_wakeFds[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner,
                     [onSignal = std::move(onSignal)] {
                         char drain[64];
                         while (::read(g_wakeFds[0], drain, sizeof drain) > 0) {
                         }
                         Guarded(onSignal);
                     });
}

bool TerminationRequested() {
    static bool requested = false;
    char drain[64];
    while (!requested && g_wakeFds[0] >= 0 && ::read(g_wakeFds[0], drain, sizeof drain) > 0)
        requested = true;
    return requested;
}

} // namespace toolkit
