#pragma once
// What the windows ask of the outside world: message boxes, the open-picture
// dialog, the shell's open operation and the program stop. The program passes
// RealServices; tests pass a scripted fake that records every message.

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QWidget;

namespace toolkit {

enum class MsgKind { Warning, Error, Information, Confirmation };
enum class MsgButtons { Ok, YesNo };
enum class MsgResult { Ok, Yes, No };

// A file picked in a file dialog, and which of its filters was chosen (0 first).
struct FileChoice {
    QString path;
    int filter = 0;
};

class Services {
public:
    virtual ~Services() = default;

    // A modal message box of the given kind ("确认", "信息", ...).
    virtual MsgResult MessageDlg(const QString& text, MsgKind kind, MsgButtons buttons) = 0;
    // A plain notice titled with the application title.
    virtual void ShowMessage(const QString& text) = 0;
    // The default error report: the error's text in a box; the program goes on.
    virtual void ErrorReport(const QString& text) = 0;
    // The open-picture dialog; nullopt when the user cancels.
    virtual std::optional<QString> OpenPicture(QWidget* parent, const QString& filter) = 0;
    // Opens an address ("http://..." or "mailto:...") with the system's default handler.
    virtual void ShellOpen(const QString& address) = 0;
    // Ends the program at once, without any close sequence.
    virtual void StopProgram(int exitCode) = 0;
    // A modal box asking for a password (typed unseen); nullopt when cancelled (as this does).
    virtual std::optional<QString> AskPassword(const QString& title, const QString& label);

    // A file to read or to write, picked in a file dialog in Chinese titled `title`, with
    // filters such as "vCard 文件 (*.vcf)"; nullopt when the user cancels (as these do).
    virtual std::optional<QString> OpenFile(QWidget* parent, const QString& title,
                                            const QStringList& filters);
    // Asks nothing about replacing a file that exists: the caller does.
    virtual std::optional<FileChoice> SaveFile(QWidget* parent, const QString& title,
                                               const QStringList& filters);
    // An information box with OK whose details (a list too long for the box itself) the user
    // opens when wanted. Without details, or by default, the plain information box.
    virtual void Inform(const QString& text, const QString& details);
    // A modal question with buttons of its own captions; returns the index of the one
    // chosen. defaultButton is the one Enter presses; Esc chooses the last (as this does).
    virtual int Choose(const QString& text, MsgKind kind, const QStringList& buttons,
                       int defaultButton = 0);
    // A desktop notification, shown beside the windows without taking the keyboard; nothing
    // when the desktop has no notification service (as this does).
    virtual void Notify(const QString& summary, const QString& body);
};

class RealServices : public Services {
public:
    MsgResult MessageDlg(const QString& text, MsgKind kind, MsgButtons buttons) override;
    void ShowMessage(const QString& text) override;
    void ErrorReport(const QString& text) override;
    std::optional<QString> OpenPicture(QWidget* parent, const QString& filter) override;
    void ShellOpen(const QString& address) override;
    void StopProgram(int exitCode) override;
    std::optional<QString> AskPassword(const QString& title, const QString& label) override;
    std::optional<QString> OpenFile(QWidget* parent, const QString& title,
                                    const QStringList& filters) override;
    std::optional<FileChoice> SaveFile(QWidget* parent, const QString& title,
                                       const QStringList& filters) override;
    int Choose(const QString& text, MsgKind kind, const QStringList& buttons,
               int defaultButton = 0) override;
    void Notify(const QString& summary, const QString& body) override;
    void Inform(const QString& text, const QString& details) override;
};

// The caption of a message box of the given kind.
QString MsgCaption(MsgKind kind);

// Room a window manager takes beside a window's title: its icon, its buttons and their padding.
inline constexpr int kTitleBarDecorations = 128;

// The message box RealServices shows: the program's own button captions, Yes the default and
// Esc answering No, and wide enough that its whole title shows beside the window manager's
// decorations.
std::unique_ptr<QMessageBox> MakeMessageBox(const QString& title, const QString& text,
                                            QMessageBox::Icon icon, MsgButtons buttons,
                                            QWidget* parent = nullptr);

} // namespace toolkit
