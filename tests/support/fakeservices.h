#pragma once
// A scripted stand-in for the program's services: records every message
// shown and answers from a queue; a question with no answer queued fails the test
// at once (and is answered No, or cancelled, as Esc would).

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
    std::optional<QString> OpenFile(QWidget* parent, const QString& title,
                                    const QStringList& filters) override;
    std::optional<toolkit::FileChoice> SaveFile(QWidget* parent, const QString& title,
                                                const QStringList& filters) override;
    // Shown as a question ("确认" and its text); answered from `choices`, else the last button.
    int Choose(const QString& text, toolkit::MsgKind kind, const QStringList& buttons,
               int defaultButton = 0) override;
    // Kept in `notifications` as "summary\nbody"; no message box.
    void Notify(const QString& summary, const QString& body) override;
    // Shown as "信息" with its text; the details are kept in `details`.
    void Inform(const QString& text, const QString& details) override;

    // Queues the answer to the next Yes/No question.
    void answer(toolkit::MsgResult r) { answers.push_back(r); }
    // Runs when the next message box is shown, as if done while it is open.
    void onNextMessage(std::function<void()> f) { hooks.push_back(std::move(f)); }

    QList<ShownMessage> shown;
    QStringList details; // of each Inform, in order
    std::deque<toolkit::MsgResult> answers;
    std::deque<std::function<void()>> hooks;
    std::deque<std::optional<QString>> pictures;
    std::deque<std::optional<QString>> passwords;
    QString lastFilter;
    // The file dialogs' answers (nullopt: cancelled; none queued: cancelled), their titles and
    // filters as last asked, and the three-way questions' answers and buttons.
    std::deque<std::optional<QString>> openFiles;
    std::deque<std::optional<toolkit::FileChoice>> saveFiles;
    QString lastFileTitle;
    QStringList lastFileFilters;
    std::deque<int> choices;
    QStringList lastChoiceButtons;
    QString lastChoiceDefault; // the caption of the default button of the last question
    QStringList opened;
    QStringList notifications;
    int stops = 0;
    int exitCode = 0;
    bool unexpected = false; // a question came with no answer queued (the test has failed)

    // The texts shown since the last call, then forgotten.
    QStringList takeTexts();
    // Fails the running test function (there is one: the message came from its steps), naming
    // what happened; outside a test function it only warns.
    void failTest(const QString& what);

private:
    void runHook();
};
