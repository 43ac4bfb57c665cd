#pragma once
// Builds stores in a temporary directory and starts the real main window on them.

#include "store/encrypted.h"
#include "support/fakeservices.h"
#include "ui/about.h"
#include "ui/find.h"
#include "ui/photo.h"
#include "ui/tvn.h"

#include <QApplication>
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

// One record as the program writes it: 21 lines, CR LF.
struct RecordSpec {
    std::string name;
    int sex = 1;
    std::string pic = "-";
    std::string other = "-";
    std::string numLine; // empty: "#" + position
};

// The working-file text of the records, numbered 1, 2, ... unless told otherwise.
std::string RecordsText(const std::vector<RecordSpec>& records);
// Records named "r1", "r2", ... alternating male and female.
std::vector<RecordSpec> Numbered(int count);

// Seals text plus its trailer into data.dat in dir in the scrambled format.
// password empty: no password (default key, "NOPWD"); otherwise "PWD" and its
// digest, as saves wrote stores with a password before they were encrypted.
void WriteSealedStore(const QString& dir, const std::string& text,
                      const std::string& password = {});
// Encrypts text into data.dat in dir as a save with that password does, at the
// key cost in force.
void WriteEncryptedStore(const QString& dir, const std::string& text, const std::string& password);

// The key cost of most tests: Argon2id's least (1 pass, 8 KiB). Every Harness
// sets it; a test of the real cost sets SetKdfParamsForTesting(std::nullopt).
inline constexpr KdfParams kCheapKdf{1, 8};

QByteArray ReadBytes(const QString& path);
// Plain text of a sealed store without password: unscrambled with the default key.
QByteArray Unsealed(const QByteArray& sealed);
// The read-position invariant: one more record read is the one after the shown
// one (nothing after the last); the position is restored afterwards.
void CheckReadPosition(TMainForm& f);
void WriteBytes(const QString& path, const QByteArray& bytes);
// "#n name" for each record of a working file, decoded from the code page.
QStringList NumbersAndNames(const QString& workingFile);
// A vCard 3.0 file of one card per name, each with just that name (FN).
QByteArray VCards(const QStringList& names);

// The last top-level window of type W, or nullptr.
template <class W> W* TopLevel() {
    W* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = dynamic_cast<W*>(w))
            found = p;
    return found;
}

// What a start does with the messages the start-up showed.
enum class StartupMessages {
    Silent, // none expected: any message shown fails the test, naming it
    Keep,   // expected: the test checks them itself in services.shown
    Drop,   // expected, not the test's subject: forgotten
};

class Harness {
public:
    Harness();
    ~Harness();

    QString dir() const { return m_dir.path(); }
    QString file(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    bool exists(const char* name) const;
    QByteArray bytes(const char* name) const { return ReadBytes(file(name)); }
    // The files in the directory, sorted.
    QStringList files() const;

    // Creates the main window and the three lasting windows, runs the start-up.
    TMainForm& start(StartupMessages messages = StartupMessages::Silent);
    TMainForm& form() { return *m_form; }
    // Drops the windows (as a crash would, without the close sequence) and starts again.
    TMainForm& restart(StartupMessages messages = StartupMessages::Silent);
    // Runs the main window's close request; true when it closed.
    bool closeWindow();

    FakeServices services;
    std::unique_ptr<TMainForm> m_form;
    std::unique_ptr<TFindForm> m_find;
    std::unique_ptr<TAboutBox> m_about;
    std::unique_ptr<TPhotoForm> m_photo;

private:
    void dropLeftoverWindows();

    QTemporaryDir m_dir;
};

// Replaces h by a fresh harness whose data.dat seals text, and starts the main window on it.
TMainForm& StartWithText(std::unique_ptr<Harness>& h, const std::string& text,
                         StartupMessages messages = StartupMessages::Silent);
// The same for records; no records: no data.dat at all, as on a first run, whose notice that it
// makes the first record is then all a silent start may show.
TMainForm& StartWith(std::unique_ptr<Harness>& h, const std::vector<RecordSpec>& records,
                     StartupMessages messages = StartupMessages::Silent);

// Closes the splash as its timer's tick would: until then it stays on top and takes the pointer.
void CloseSplash();
