// The main window's link fields, photo choice, photo viewer and search.

#include "store/codepage.h"
#include "store/errors.h"
#include "ui/find.h"
#include "ui/photo.h"
#include "ui/tvn.h"

#include <QFile>
#include <string_view>

namespace {

// ---------------------------------------------------------------- links

bool handPointer(const toolkit::Edit* field) {
    return field->cursor().shape() == Qt::PointingHandCursor;
}

// The cursor records the field's mode as of the last mouse move over it, also
// across later mode changes; the click handlers act only on the hand pointer.
void cursorRule(toolkit::Edit* field) {
    field->SetKeptCursor(field->isReadOnly() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// "www." and "http://" are kept (case-sensitive); anything else gets "http://".
QString webAddress(const QString& text) {
    if (text.startsWith(QLatin1String("www.")) || text.startsWith(QLatin1String("http://")))
        return text;
    return QStringLiteral("http://") + text;
}

// The picture formats the loader knows, in the dialog's order.
const char kPictureFilter[] =
    "全部 (*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf);;JPEG Image File (*.jpg);;"
    "JPEG Image File (*.jpeg);;位图 (*.bmp);;图标 (*.ico);;扩展元文件 (*.emf);;元文件 (*.wmf)";

// ---------------------------------------------------------------- search

enum class FindMode { Name, Number, AllFields };

// The search text, also as the file's bytes.
struct Needle {
    explicit Needle(const QString& t) : text(t), bytes(ToCodePage(t)) {
        // Undecodable bytes show as U+FFFD, which no byte string encodes back to.
        decodeAlways = t.contains(QChar::ReplacementCharacter);
    }
    QString text;
    std::string bytes;
    bool decodeAlways = false;
};

// The slow half of the test below: the field's displayed text, decoded.
[[gnu::noinline]] bool displayedContains(const std::string& field, const Needle& n) {
    return FromCodePage(field).contains(n.text);
}

// A field contains the text when it occurs in the field's displayed text,
// exactly. The byte search only rules fields out quickly: a GBK trail byte
// can be an ASCII letter or "@", and two neighbouring characters can hold a
// third one's bytes, so every byte hit is confirmed on the decoded text.
// (Called for every field of every record: keep the common case inline.)
inline bool fieldContains(const std::string& field, const Needle& n) {
    if (n.decodeAlways)
        return displayedContains(field, n);
    if (field.size() < n.bytes.size() ||
        std::string_view(field).find(n.bytes) == std::string_view::npos)
        return false;
    return displayedContains(field, n);
}

bool recordMatches(const TFriendRecord& r, FindMode mode, const Needle& n) {
    // An empty search text is contained in no field and equals no number.
    if (n.text.isEmpty())
        return false;
    switch (mode) {
    case FindMode::Name:
        return fieldContains(r.Name, n);
    case FindMode::Number:
        return r.Num == n.bytes;
    case FindMode::AllFields:
        for (auto field : kSearchedFields)
            if (fieldContains(r.*field, n))
                return true;
        return false;
    }
    return false;
}

// A record whose number line holds no integer cannot be shown (showing it
// ends in a conversion error half-way); the search passes over it.
bool showable(const std::string& num) {
    try {
        StrToInt(num);
        return true;
    } catch (const EConvertError&) {
        return false;
    }
}

} // namespace

// ---------------------------------------------------------------- link fields

void TMainForm::WebMouseMove() {
    cursorRule(txtCompanyweb);
}

void TMainForm::HomepageMouseMove() {
    cursorRule(txtHomepage);
}

void TMainForm::EmailMouseMove() {
    cursorRule(txtEmail);
}

// A web field opens its address when clicked under the hand pointer.
void TMainForm::openWebField(toolkit::Edit* e) {
    const QString t = e->text();
    if (t == QLatin1String("-"))
        return;
    if (handPointer(e))
        m_services.ShellOpen(webAddress(t));
}

void TMainForm::txtCompanyWebClick() {
    openWebField(txtCompanyweb);
}

void TMainForm::txtHomePageClick() {
    openWebField(txtHomepage);
}

void TMainForm::txtEmailClick() {
    const QString t = txtEmail->text();
    // "@" and "." must both be there, and neither may come first.
    if (t.indexOf(QLatin1Char('@')) < 1 || t.indexOf(QLatin1Char('.')) < 1)
        return;
    if (handPointer(txtEmail))
        m_services.ShellOpen(QStringLiteral("mailto:") + t);
}

// ---------------------------------------------------------------- photos

void TMainForm::ButtonPicClick() {
    // Cancel leaves the dialog's file name as it was: the last file opened in
    // this run, or empty.
    if (const std::optional<QString> chosen =
            m_services.OpenPicture(this, QString::fromUtf8(kPictureFilter)))
        OpenPictureFileName = *chosen;
    if (!OpenPictureFileName.isEmpty()) {
        txtPic->setText(OpenPictureFileName);
        loadPhoto(txtPic->text());
    } else {
        txtPic->clear();
    }
}

void TMainForm::ImagePhotoClick() {
    if (!PhotoForm)
        return;
    // A copy: the viewer does not follow later changes until clicked again.
    PhotoForm->ImagePhoto->setPicture(ImagePhoto->picture());
    PhotoForm->show();
    PhotoForm->raise();
    PhotoForm->activateWindow();
}

// ---------------------------------------------------------------- search

// The search went past the last record.
void TMainForm::notFoundAtEnd() {
    using toolkit::MsgButtons;
    using toolkit::MsgKind;
    ResetAndRead(Store.DataFile, FriendRecord, 1);
    CurIndex = 1;
    if (TargetIndex > 0) {
        m_services.MessageDlg(QStringLiteral("很遗憾！没有找到！回到上一个查找记录 ^o^"),
                              MsgKind::Information, MsgButtons::Ok);
    } else {
        m_services.MessageDlg(QStringLiteral("很遗憾！没有找到！ ^o^"), MsgKind::Information,
                              MsgButtons::Ok);
        TargetIndex = shownNumber(); // still the record shown before the search
    }
}

void TMainForm::FindRecord(const QString& text) {
    using toolkit::MsgButtons;
    using toolkit::MsgKind;
    using toolkit::MsgResult;
    TextFile& data = Store.DataFile;

    FindMode mode = FindMode::AllFields;
    if (FindForm && FindForm->RadioName->isChecked())
        mode = FindMode::Name;
    else if (FindForm && FindForm->RadioNum->isChecked())
        mode = FindMode::Number;
    const Needle needle(text);

    TargetIndex = 0;
    data.reset();
    CurIndex = 0;

    if (data.eof()) {
        // No record at all (the last one was deleted while this window stayed
        // open): nothing is read. An empty store has nothing to show, so the
        // window goes back to the entry form for a first record.
        m_services.MessageDlg(QStringLiteral("很遗憾！没有找到！ ^o^"), MsgKind::Information,
                              MsgButtons::Ok);
        data.close();
        emptyEntryForm();
        return;
    }

    // Records whose bytes do not hold the text's bytes cannot match: they are
    // passed over unparsed. A text that decodes from no bytes is looked for
    // in every record.
    const bool skim = !needle.decodeAlways;
    bool stop = false;
    while (!stop) {
        if (skim) {
            const int32_t skipped = SkipRecordsWithout(data, needle.bytes);
            CurIndex += skipped;
            if (skipped > 0 && data.eof()) {
                notFoundAtEnd();
                break;
            }
        }
        ReadRecord(data, FriendRecord);
        ++CurIndex;
        std::string& num = FriendRecord.Num;
        if (!num.empty() && num.front() == '#')
            num.erase(0, 1);
        if (recordMatches(FriendRecord, mode, needle) && showable(num)) {
            ShowRecord();
            if (mode == FindMode::Number) {
                m_services.MessageDlg(QStringLiteral("找到了！～～ ^_^"), MsgKind::Information,
                                      MsgButtons::Ok);
                stop = true;
                TargetIndex = shownNumber();
            } else {
                TargetIndex = shownNumber();
                if (m_services.MessageDlg(QStringLiteral("找到了！是否继续查找呢？ ^_^"),
                                          MsgKind::Confirmation,
                                          MsgButtons::YesNo) == MsgResult::No)
                    stop = true;
            }
        }
        if (!stop && data.eof()) {
            notFoundAtEnd();
            stop = true;
        }
    }

    if (TargetIndex > 0)
        showTargetRecord();
    // Whatever the buttons said before the search, they now speak of the record found.
    SetNavigationForShownRecord();
}

// Where a search leaves the window: the record numbered TargetIndex shown, the
// file standing after it, so Next and Previous go on from it.
void TMainForm::showTargetRecord() {
    ResetAndRead(Store.DataFile, FriendRecord, TargetIndex);
    ShowRecord();
    CurIndex = TargetIndex;
}

bool TMainForm::OpenRecord(int32_t place) {
    // A place past the last record would show an empty form in view mode.
    if (InEditMode() || place < 1 || place > SBRec->Max())
        return false;
    // As the find window's Go leaves a search by number, without its message.
    LeaveEditMode();
    ButtonSubmit->SetVisible(false);
    TargetIndex = place;
    showTargetRecord();
    SetNavigationForShownRecord();
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    return true;
}

int32_t TMainForm::ShownRecord() const {
    return InEditMode() ? 0 : SBRec->Position();
}
