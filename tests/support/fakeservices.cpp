#include "support/fakeservices.h"

#include <QtTest>

toolkit::MsgResult FakeServices::MessageDlg(const QString& text, toolkit::MsgKind kind,
                                            toolkit::MsgButtons buttons) {
    shown.push_back({toolkit::MsgCaption(kind), text});
    runHook();
    if (buttons == toolkit::MsgButtons::Ok)
        return toolkit::MsgResult::Ok;
    if (answers.empty()) {
        failTest(QLatin1String("unexpected question: ") + text);
        return toolkit::MsgResult::No;
    }
    const toolkit::MsgResult r = answers.front();
    answers.pop_front();
    return r;
}

void FakeServices::Inform(const QString& text, const QString& d) {
    details << d;
    MessageDlg(text, toolkit::MsgKind::Information, toolkit::MsgButtons::Ok);
}

void FakeServices::ShowMessage(const QString& text) {
    shown.push_back({QStringLiteral("message"), text});
    runHook();
}

void FakeServices::ErrorReport(const QString& text) {
    shown.push_back({QStringLiteral("error report"), text});
    runHook();
}

void FakeServices::runHook() {
    if (hooks.empty())
        return;
    auto f = std::move(hooks.front());
    hooks.pop_front();
    f();
}

std::optional<QString> FakeServices::OpenPicture(QWidget*, const QString& filter) {
    lastFilter = filter;
    if (pictures.empty())
        return std::nullopt;
    std::optional<QString> p;
    p.swap(pictures.front());
    pictures.pop_front();
    return p;
}

void FakeServices::ShellOpen(const QString& address) {
    opened.push_back(address);
}

void FakeServices::StopProgram(int code) {
    ++stops;
    exitCode = code;
}

std::optional<QString> FakeServices::AskPassword(const QString&, const QString& label) {
    shown.push_back({QStringLiteral("password"), label});
    runHook();
    if (passwords.empty()) {
        failTest(QLatin1String("unexpected password question: ") + label);
        return std::nullopt;
    }
    std::optional<QString> p;
    p.swap(passwords.front());
    passwords.pop_front();
    return p;
}

void FakeServices::failTest(const QString& what) {
    unexpected = true;
    if (QTest::currentTestFunction())
        QTest::qFail(qPrintable(what), __FILE__, __LINE__);
    else
        qWarning().noquote() << what;
}

QStringList FakeServices::takeTexts() {
    QStringList out;
    for (const ShownMessage& m : shown)
        out << m.text;
    shown.clear();
    return out;
}

std::optional<QString> FakeServices::OpenFile(QWidget*, const QString& title,
                                              const QStringList& filters) {
    lastFileTitle = title;
    lastFileFilters = filters;
    if (openFiles.empty())
        return std::nullopt;
    std::optional<QString> f;
    f.swap(openFiles.front());
    openFiles.pop_front();
    return f;
}

std::optional<toolkit::FileChoice> FakeServices::SaveFile(QWidget*, const QString& title,
                                                          const QStringList& filters) {
    lastFileTitle = title;
    lastFileFilters = filters;
    if (saveFiles.empty())
        return std::nullopt;
    std::optional<toolkit::FileChoice> f;
    f.swap(saveFiles.front());
    saveFiles.pop_front();
    return f;
}

int FakeServices::Choose(const QString& text, toolkit::MsgKind kind, const QStringList& buttons,
                         int defaultButton) {
    shown.push_back({toolkit::MsgCaption(kind), text});
    lastChoiceButtons = buttons;
    lastChoiceDefault = buttons.value(defaultButton);
    runHook();
    if (choices.empty()) {
        failTest(QLatin1String("unexpected question: ") + text);
        return int(buttons.size()) - 1;
    }
    const int c = choices.front();
    choices.pop_front();
    return c;
}

void FakeServices::Notify(const QString& summary, const QString& body) {
    notifications << summary + QLatin1Char('\n') + body;
}
