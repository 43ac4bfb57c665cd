#pragma once
// Every entry from the event loop (a click, key, wheel, scroll, timer tick,
// close request) runs its handler through Guarded(): an error ends the command
// where it happened, is shown by the default error report, and the program
// keeps running. Exceptions never cross Qt's frames, which are not
// exception-safe.

#include <QString>
#include <exception>
#include <functional>

namespace toolkit {

using ErrorReport = std::function<void(const QString& text)>;

// Installs the default error report (the main window routes it to its services).
void SetErrorReport(ErrorReport report);

// Shows the text of an error through the installed report.
void ReportError(const std::exception& e);

template <class F> void Guarded(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        ReportError(e);
    } catch (...) {
        ReportError(std::runtime_error("Unknown error"));
    }
}

} // namespace toolkit
