#pragma once
// A desktop logout (SIGHUP, SIGTERM) or Ctrl+C (SIGINT) asks the program to
// end. The signal only wakes the event loop; the handler runs there, between
// two commands or inside a message box, never in the middle of a file write.

#include <QObject>
#include <functional>

namespace toolkit {

// Catches the signals from now on; they wait until WatchTerminationSignals
// hands them to the event loop. The program calls it first thing, so that a
// signal during the start-up is not the default abrupt end.
void CatchTerminationSignals();

// Runs onSignal on the event loop of `owner`'s thread when one of the signals
// arrives (or has arrived since CatchTerminationSignals). Call once per process.
void WatchTerminationSignals(QObject* owner, std::function<void()> onSignal);

// Whether one of the signals has arrived since CatchTerminationSignals, for work
// that runs without an event loop (the command line) and looks between steps.
// Not for a process that watches them with WatchTerminationSignals.
bool TerminationRequested();

} // namespace toolkit
