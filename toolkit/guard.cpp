#include "toolkit/guard.h"

#include <QDebug>
#include <stdexcept>

namespace toolkit {

namespace {
ErrorReport& report() {
    static ErrorReport r;
    return r;
}
} // namespace

void SetErrorReport(ErrorReport r) {
    report() = std::move(r);
}

void ReportError(const std::exception& e) {
    const QString text = QString::fromUtf8(e.what());
    if (report()) {
        try {
            report()(text);
            return;
        } catch (...) {
            // A failing report must not take the program down; fall through.
        }
    }
    qWarning().noquote() << text;
}

} // namespace toolkit
