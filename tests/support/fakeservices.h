#pragma once
// A scripted stand-in for the program's services: records every message
// shown and answers from a queue; an unexpected message fails the test.

#include "toolkit/services.h"

#include <QList>
#include <QString>
#include <deque>
#include <functional>
#include <optional>

struct ShownMessage {
    QString kind; // "确认", "信息", "错误", "警告", "message", "error report"
    QString text;
};

class FakeServices : public toolkit::Services {
public:
    toolkit::MsgResult MessageDlg(const QString& text, toolkit::MsgKind kind,
                                  toolkit::MsgButtons buttons) override;
    void ShowMessage(const QString& text) override;
    void ErrorReport(const QString& text) override;
    std::optional<QString> OpenPicture(QWidget* parent, const QString& filter) override;
    void ShellOpen(const QString& address) override;
    void StopProgram(int exitCode) override;
    // Shown as kind "password"; answered from `passwords` (empty: unexpected, cancelled).
    std::optional<QString> AskPassword(const QString& title, const QString& label) override;

    // Queues the answer to the next Yes/No question.
    void answer(toolkit::MsgResult r) { answers.push_back(r); }
    // Runs when the next message box is shown, as if done while it is open.
    void onNextMessage(std::function<void()> f) { hooks.push_back(std::move(f)); }

    QList<ShownMessage> shown;
    std::deque<toolkit::MsgResult> answers;
    std::deque<std::function<void()>> hooks;
    std::deque<std::optional<QString>> pictures;
    std::deque<std::optional<QString>> passwords;
    QString lastFilter;
    QStringList opened;
    int stops = 0;
    int exitCode = 0;
    bool unexpected = false;

    // The texts shown since the last call, then forgotten.
    QStringList takeTexts();

private:
    void runHook();
};
