#pragma once
// A desktop logout (SIGHUP, SIGTERM) or Ctrl+C (SIGINT) asks the program to
// end. The signal only wakes the event loop; the handler runs there, between
// two commands or inside a message box, never in the middle of a file write.

#include <QObject>
#include <functional>

namespace toolkit {

// Runs onSignal on the event loop of `owner`'s thread when one of the signals
// arrives. Call once per process.
void WatchTerminationSignals(QObject* owner, std::function<void()> onSignal);

} // namespace toolkit
