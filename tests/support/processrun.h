#pragma once
// Running the real program (or any other) from a test and keeping what it said.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct ProcessRun {
    int exitCode = -1; // -1 when it did not end by itself within the time
    QString out;
    QString err;
};

// Starts program with arguments in env, writes input to its standard input
// and closes it, and waits up to timeoutMs for it to end.
ProcessRun RunProcess(const QString& program, const QStringList& arguments,
                      const QProcessEnvironment& env, const QString& workingDir = {},
                      const QByteArray& input = {}, int timeoutMs = 60000);
