// The main window's link fields, photo choice, photo viewer and search.

#include "store/codepage.h"
#include "store/errors.h"
#include "ui/find.h"
#include "ui/tvn.h"

#include <QFile>
#include <string_view>

namespace {

// ---------------------------------------------------------------- search

enum class FindMode { Name, Number, AllFields };

// The fields an all-fields search looks at, in the order they are tested:
// everything but the number, the photo path and the sex code.
constexpr std::string TFriendRecord::*kSearchedFields[] = {
    &TFriendRecord::Name,    &TFriendRecord::Nick,       &TFriendRecord::Birth,
    &TFriendRecord::Address, &TFriendRecord::Phone1,     &TFriendRecord::Phone2,
    &TFriendRecord::Company, &TFriendRecord::CompanyWeb, &TFriendRecord::Pin,
    &TFriendRecord::Mobile,  &TFriendRecord::Email,      &TFriendRecord::Homepage,
    &TFriendRecord::Qq,      &TFriendRecord::Icq,        &TFriendRecord::Msn,
    &TFriendRecord::Uc,      &TFriendRecord::Yahoo,      &TFriendRecord::Other};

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

// A field contains the text when it occurs in the field's displayed text,
// exactly. The byte search only rules fields out quickly: a GBK trail byte
// can be an ASCII letter or "@", and two neighbouring characters can hold a
// third one's bytes, so every byte hit is confirmed on the decoded text.
bool fieldContains(const std::string& field, const Needle& n) {
    if (n.text.isEmpty())
        return false;
    if (!n.decodeAlways && std::string_view(field).find(n.bytes) == std::string_view::npos)
        return false;
    return FromCodePage(field).contains(n.text);
}

bool recordMatches(const TFriendRecord& r, FindMode mode, const Needle& n) {
    switch (mode) {
    case FindMode::Name:
        return fieldContains(r.Name, n);
    case FindMode::Number:
        return !n.bytes.empty() && r.Num == n.bytes;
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

void TMainForm::WebMouseMove() {}
void TMainForm::HomepageMouseMove() {}
void TMainForm::EmailMouseMove() {}
void TMainForm::txtCompanyWebClick() {}
void TMainForm::txtHomePageClick() {}
void TMainForm::txtEmailClick() {}
void TMainForm::ButtonPicClick() {}
void TMainForm::ImagePhotoClick() {}

// ---------------------------------------------------------------- search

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
        TargetIndex = 1;
        CurIndex = 1;
        EnterEditMode();
        PopSave->SetEnabled(false);
        loadPhoto(QFile::decodeName(QByteArray::fromStdString(PathOf("nophoto.jpg"))));
        for (toolkit::Edit* e : m_nineteen)
            e->clear();
        return;
    }

    bool stop = false;
    while (!stop) {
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
            ResetAndRead(data, FriendRecord, 1);
            CurIndex = 1;
            if (TargetIndex > 0) {
                m_services.MessageDlg(QStringLiteral("很遗憾！没有找到！回到上一个查找记录 ^o^"),
                                      MsgKind::Information, MsgButtons::Ok);
            } else {
                m_services.MessageDlg(QStringLiteral("很遗憾！没有找到！ ^o^"),
                                      MsgKind::Information, MsgButtons::Ok);
                TargetIndex = shownNumber(); // still the record shown before the search
            }
            stop = true;
        }
    }

    if (TargetIndex > 0) {
        ResetAndRead(data, FriendRecord, TargetIndex);
        ShowRecord();
        CurIndex = TargetIndex;
    }
}
