#pragma once
// Work that keeps the user waiting (making a key from a password takes a good
// part of a second) runs on a thread of its own, so the windows keep painting.

#include <QString>
#include <functional>

class QWidget;

namespace toolkit {

// Runs work on a thread of its own. A wait cursor shows at once and no input
// is taken; when the work takes longer than a moment, a modal progress dialog
// (title, label, a Cancel button "取消") shows over parent until it ends.
// Returns true when the work finished, rethrowing what it threw, and false when
// the user cancelled: the work then runs to its end unseen, so it must own
// everything it touches.
bool RunWithProgress(QWidget* parent, const QString& title, const QString& label,
                     std::function<void()> work);

// How long the work runs before the progress dialog shows, in milliseconds;
// -1: the program's own delay.
void SetProgressDelayForTesting(int ms);

} // namespace toolkit
