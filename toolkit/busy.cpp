#include "toolkit/busy.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProgressDialog>
#include <QTimer>

#include <atomic>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

namespace toolkit {

namespace {

constexpr int kDefaultDelayMs = 500;
std::atomic<int> g_delayMs{-1};

struct Job {
    std::function<void()> work;
    std::exception_ptr error;
    std::atomic<bool> done{false};

    void run() noexcept {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        done.store(true);
    }
};

} // namespace

void SetProgressDelayForTesting(int ms) {
    g_delayMs = ms;
}

bool RunWithProgress(QWidget* parent, const QString& title, const QString& label,
                     std::function<void()> work) {
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    try {
        std::thread([job] { job->run(); }).detach();
    } catch (const std::system_error&) {
        job->run(); // no thread to be had: the user waits without the dialog
    }

    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    struct RestoreCursor {
        ~RestoreCursor() { QGuiApplication::restoreOverrideCursor(); }
    } restore;

    const int delay = g_delayMs >= 0 ? g_delayMs.load() : kDefaultDelayMs;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QProgressDialog* showing = nullptr;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (job->done || (!showing && clock.elapsed() >= delay) ||
            (showing && showing->wasCanceled()))
            loop.quit();
    });
    poll.start();
    // A short wait takes no input at all: nothing can be clicked twice meanwhile.
    if (!job->done && delay > 0)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!job->done) {
        QProgressDialog dialog(label, QStringLiteral("取消"), 0, 0, parent);
        dialog.setObjectName(QStringLiteral("ProgressDialog"));
        dialog.setWindowTitle(title);
        dialog.setAccessibleName(title);
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.setAutoClose(false);
        dialog.setAutoReset(false);
        dialog.setMinimumDuration(0);
        QObject::connect(&dialog, &QProgressDialog::canceled, &loop, [&] { loop.quit(); });
        showing = &dialog;
        dialog.show();
        if (!job->done)
            loop.exec();
        showing = nullptr;
        dialog.hide();
    }
    if (!job->done)
        return false; // cancelled; the thread finishes on its own
    if (job->error)
        std::rethrow_exception(job->error);
    return true;
}

} // namespace toolkit
