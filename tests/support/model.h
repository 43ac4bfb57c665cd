#pragma once
// A plain model of the contact book, for the random runs of tst_model: the
// records of the working file, the copy sealed in data.dat, the password, the
// window's mode and the record shown. The runs predict every step with it and
// compare the real window and its files against it.

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace model {

using Bytes = std::string;

// The nineteen edit fields in the order the window fills and empties them.
inline constexpr int kFields = 19;
enum Field {
    Name,
    Nick,
    Pic,
    Birth,
    Address,
    Phone1,
    Phone2,
    Company,
    CompanyWeb,
    Pin,
    Mobile,
    Email,
    Homepage,
    Qq,
    Icq,
    Msn,
    Uc,
    Yahoo,
    Other
};
extern const char* const kFieldNames[kFields]; // "txtName", ...

// One record: its nineteen text fields as stored bytes, and the sex code.
// The number line is not kept: records are numbered by their place.
struct Record {
    std::array<Bytes, kFields> fields;
    int sex = 1;
    bool operator==(const Record&) const = default;
};
using Records = std::vector<Record>;

// The working file's bytes for these records: 21 CR LF lines each, "#1", "#2", ...
Bytes WorkingText(const Records& records);

// ---- the behaviour being mended ----------------------------------------------------------------
// One switch per expectation. On, the model predicts the mended behaviour; off,
// it predicts today's (4 and 6) or the run steers clear of the case
// (1, 2, 3 and 5), so a long run can hunt past a known fault.
struct Expectations {
    bool textCleaned = true;        // 1: line breaks become one space, Ctrl-Z is dropped
    bool deleteShown = true;        // 2: Delete removes the record shown, whatever Find left
    bool fieldsKeptWhole = true;    // 3: Submit keeps untouched bytes; no 32,767-character cut
    bool firstRunCloseSaves = true; // 4: closing an entry on a never-saved store offers a save
    bool failedDoneStays = true;    // 5: a Done that cannot write stays in edit mode
    bool crashRecovery = true;      // 6: a crashed run's changes are offered back at start
    // Found by these runs:
    bool arrowKeysOnSBRec = true; // 7: Left and Right on the focused SBRec step back and on

    // "1,4" turns expectations 1 and 4 off (TOLVANE_MODEL_OFF).
    static Expectations WithOff(const QString& list);
    QString offList() const;
};

// Expectation 1: the text a field holds once `arriving` reached it (typed, pasted, set).
QString FieldText(const QString& arriving);

// Expectation 3: the bytes Submit writes for a field that showed `shownAtChange` when the
// change began and holds `now`.
Bytes SubmittedField(const Bytes& stored, const QString& shownAtChange, const QString& now);

// The text a field shows for stored bytes.
QString Shown(const Bytes& stored);
// The stored bytes for a field's text (blank-field rule included).
Bytes Stored(const QString& text);

// Expectation 4: closing an entry or edit on a store never saved, after "是否真的要退出？"
// was answered Yes: whether the records of the working file are offered for saving.
bool OfferSaveOnFirstRunClose(const Expectations& x, const Records& working);

// Expectation 6: whether the start after a crash asks to take the crashed run's working file back.
bool OfferRecovery(const Expectations& x, bool crashed, const Records& working,
                   const Records& sealed);

// Expectation 5: whether a Done that failed to write leaves the window in edit mode.
inline bool FailedDoneStaysEditing(const Expectations& x) {
    return x.failedDoneStays;
}

// ---- messages ------------------------------------------------------------------------------
// As the scripted services record them: "kind: text".
QString Question(const char* text);    // "确认: ..."
QString Information(const char* text); // "信息: ..."
QString ErrorBox(const QString& text); // "错误: ..."
QString Notice(const char* text);      // "message: ..." (ShowMessage)
QString ErrorReport(const char* text); // "error report: ..."

extern const char* const kSaveQuestion; // 记录更改，是否保存？ @_@
extern const char* const kReallyQuit;   // 是否真的要退出？ @_@
extern const char* const kEditingSave;  // 正在编辑，是否保存？ @_@
extern const char* const kSubmitFirst; // 请先点“提交”后再退出，不要忘记了！ ^_^
extern const char* const kDoneFirst;   // 请先点“完成”后再退出，不要忘记了！ ^_^
extern const char* const kSaved;       // 保存完毕！ ^_^
extern const char* const kRecover;     // 上次程序没有正常结束，...
extern const char* const kNoRecords;   // 没有记录，Tolvane将新建一个记录。^_^
extern const char* const kEnterName;   // 请输入好友的姓名
extern const char* const kDuplicate;   // 存在一个或多个重名记录，是否继续添加？
extern const char* const kDeleteQuestion; // 是否真的删除这个记录？ !_@
extern const char* const kAllDeleted;     // 已经删除完了，再新建一个吧！
extern const char* const kFoundGoOn;      // 找到了！是否继续查找呢？ ^_^
extern const char* const kFoundNumber;    // 找到了！～～ ^_^
extern const char* const kNotFound;       // 很遗憾！没有找到！ ^o^
extern const char* const kBackToLastFound; // 很遗憾！没有找到！回到上一个查找记录 ^o^
extern const char* const kBadNumber;       // 输入的数字有误！请检查！
extern const char* const kOldPasswordWrong; // 原密码错误！请重新输入！
extern const char* const kPasswordsDiffer;  // 两次输入密码不一致，请重新输入！
extern const char* const kPasswordSet;      // 密码已成功设置！ and when it takes effect
extern const char* const kClearQuestion;    // 是否清除密码？
extern const char* const kPasswordCleared;  // 密码已成功清除！
extern const char* const kPasswordLength;   // 密码长度必须大于0个且小于255个字符
extern const char* const kDiskWrite;        // I/O error 101: Disk write error
QString WrongPassword(int count);           // "错误: 密码错误<n>次！"

// ---- the search ----------------------------------------------------------------------------
enum class FindMode { Name, Number, AllFields };
// Whether the record matches the search text in this mode (the text already accepted).
bool Matches(const Record& r, int number, FindMode mode, const QString& text);
// Number mode takes ASCII digits only.
bool NumberTextAccepted(const QString& text);

// ---- the whole state -----------------------------------------------------------------------
enum class Mode {
    Locked,   // the password dialog is up
    View,     // a record is shown
    Adding,   // New, or the entry form of an empty store
    Changing, // Change
};
QString ModeName(Mode m);

struct Model {
    Records working;                       // data.tvn
    bool sealedExists = false;             // data.dat
    Records sealed;                        // what data.dat holds
    std::optional<QString> sealedPassword; // the password data.dat is sealed with
    bool sealedScrambled = false;          // with a password, in the format of before encryption
    std::optional<QString> password;       // the key state of the running window

    Mode mode = Mode::View;
    int shown = 0;                            // number of the record shown (view mode)
    int position = 0;                         // SBRec.Position
    bool dirty = false;                       // ButtonSave enabled
    bool dirtyAtEdit = false;                 // the Save state New or Change kept for Cancel
    int editedRecord = 0;                     // Change: the record's number
    bool emptyStore = false;                  // Adding into a store that holds no record
    std::array<QString, kFields> form;        // the fields in edit mode
    std::array<QString, kFields> formAtStart; // Change: the fields as the change began
    int formSex = 0;      // 0 none checked, 1, 2; -1 not known (the run picks one)
    QString lastPicture;  // the open-picture dialog's file name in this run
    bool crashed = false; // the last run ended without its close sequence
    int wrongPasswords = 0;

    int count() const { return int(working.size()); }
    const Record& shownRecord() const { return working.at(size_t(shown - 1)); }
    // Done and Submit: the record the form makes (blank-field rule applied to the form).
    Record recordFromForm(int sex);
    // Save: data.dat takes the working file and the key state.
    void save();
};

} // namespace model
