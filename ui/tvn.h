#pragma once
// The main window: one record at a time in a fixed form, the command buttons,
// the menus and the routing of keys and the wheel to the buttons.

#include "store/dirlock.h"
#include "store/record.h"
#include "store/sealedstore.h"
#include "toolkit/controls.h"
#include "toolkit/keyrouter.h"
#include "toolkit/picture.h"
#include "toolkit/services.h"
#include "ui/contactlisthost.h"
#include "ui/exchangehost.h"
#include "ui/findhost.h"
#include "ui/look.h"
#include "ui/passwordhost.h"
#include "ui/synchost.h"

#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QRadioButton>
#include <QWidget>
#include <map>
#include <utility>
#include <vector>

class TFindForm;
class TAboutBox;
namespace birthday {
class BackgroundScan;
}
class TPhotoForm;
class TShowForm;
class TPasswordDlg;
class TContactListForm;
namespace trash {
class Trash;
}

// The other windows see it through their host interfaces only.
class TMainForm : public QWidget,
                  public ContactListHost,
                  public FindHost,
                  public UnlockHost,
                  public PasswordHost,
                  public ExchangeHost,
                  public SyncHost {
public:
    TMainForm(const QString& dataDir, toolkit::Services& services, QWidget* parent = nullptr);
    ~TMainForm() override;

    // The creation handler: the whole start-up. Afterwards Stopped() tells
    // whether the program was stopped (the window must then not be shown).
    void FormCreate();
    bool Stopped() const { return m_stopped; }

    // The windows created after the main window.
    void SetFindForm(TFindForm* f) { FindForm = f; }
    void SetAboutBox(TAboutBox* f) { AboutBox = f; }
    void SetPhotoForm(TPhotoForm* f) { PhotoForm = f; }
    toolkit::KeyRouter& Router() override { return *m_router; }
    toolkit::Services& Services() override { return m_services; }

    // ---- controls ----
    toolkit::MenuToolBar* ToolBar1;
    QMenu* MenuFile;
    QMenu* MenuEdit;
    QMenu* MenuTool;
    QMenu* MenuHelp;
    QAction* MenuShow;
    toolkit::MenuItem *MenuNew, *MenuChange, *MenuSave, *MenuExit, *MenuCut, *MenuCopy, *MenuPaste,
        *MenuDelete, *MenuFind, *MenuPSet, *MenuAbout;
    toolkit::MenuItem* MenuList;                    // the contact list
    toolkit::MenuItem *MenuSyncSettings, *MenuSync; // sync with a CardDAV server
    toolkit::MenuItem *MenuImport, *MenuExport;     // contacts in and out (vCard, CSV)
    toolkit::MenuItem* MenuDuplicates;              // duplicate contacts found and merged
    toolkit::MenuItem* MenuBirthdays;               // how many days ahead birthdays are reminded
    toolkit::MenuItem* MenuBirthdayCalendar;        // every birthday as an iCalendar file
    QMenu* PopupMenu;
    toolkit::MenuItem *PopNew, *PopChange, *PopDelete, *PopFind, *PopCut, *PopCopy, *PopPaste,
        *PopSave;
    toolkit::MenuItem* PopList;

    QLabel *LblName, *LblSex, *LblNick, *LblNum, *lblBirth, *lblPhone, *lblAddress, *lblCompany,
        *lblCompanyweb, *lblPin, *lblHomepage, *lblEmail, *lblMobile, *lblQq, *lblIcq, *lblMsn,
        *lblUc, *lblYahoo, *lblOther;
    toolkit::Edit *txtName, *txtNick, *txtNum, *txtPic, *txtBirth, *txtPhone1, *txtPhone2,
        *txtAddress, *txtCompany, *txtCompanyweb, *txtPin, *txtHomepage, *txtEmail, *txtMobile,
        *txtQq, *txtIcq, *txtMsn, *txtUc, *txtYahoo, *txtOther;
    PictureBox *ImagePhoto, *ImageSex, *ImageBoy, *ImageGirl;
    QGroupBox* GroupBoxSex;
    QRadioButton *RadioBoy, *RadioGirl;
    toolkit::SpeedButton *ButtonNew, *ButtonChange, *ButtonDelete, *ButtonFind, *ButtonCancel,
        *ButtonSave, *ButtonDone, *ButtonSubmit, *ButtonAbout, *ButtonExit, *ButtonFirst,
        *ButtonPre, *ButtonNext, *ButtonLast, *ButtonPic;
    toolkit::ScrollBar* SBRec;

    // ---- private state (kept public for the tests) ----
    StoreState Store; // DataFile, TempFile, PwdFile, CurrentKey, StoredDigest, NoPassword,
                      // Extracted, LineBuf
    TFriendRecord FriendRecord;
    int32_t CurIndex = 0;
    int32_t TargetIndex = 0;
    bool SavedSaveEnabled = false;
    bool SavedPreEnabled = false;
    bool SavedNextEnabled = false;
    int32_t WheelCount = 0;
    int32_t WrongPwdCount = 0;
    bool HadSealedFile = false;
    bool Unlocked = false;
    // The birthday reminder of this start: looked for once the records are loaded.
    enum class BirthdayCheck { NotYet, Off, Reading, Done };
    BirthdayCheck BirthdayCheckState = BirthdayCheck::NotYet;

    TFindForm* FindForm = nullptr;
    TAboutBox* AboutBox = nullptr;
    TPhotoForm* PhotoForm = nullptr;
    TPasswordDlg* PasswordDlg = nullptr;
    // Made at its first use, freed with this window.
    TContactListForm* ContactList = nullptr;
    // The open-picture dialog's file name: the last file chosen with Open in this run.
    QString OpenPictureFileName;
    // vCard files given at start: offered for import once the records are loaded.
    QStringList FilesToImport;

    // ---- operations ----
    void LoadRecords();
    void ShowRecord();
    void EnterEditMode();
    void LeaveEditMode();
    void FillBlankFields();
    // The unlock step for the password's bytes (code page); CurrentKey holds their digest.
    void CheckPassword(std::string_view password);
    // The user cancelled the last attempt while its key was being made: nothing counted.
    bool PasswordAttemptCancelled = false;
    // Argon2id of the password's bytes, off the UI thread while the user waits (a wait
    // cursor, then a progress dialog with Cancel over `over`). nullptr when cancelled.
    std::unique_ptr<SealKey> DeriveSealKey(QWidget* over, std::string_view password,
                                           const Salt& salt, KdfParams params,
                                           const QString& label) override;
    // The search loop of the find window (one mode checked there).
    void FindRecord(const QString& text);
    // The four step buttons and the scroll bar as a navigation step leaves them on the record
    // shown, with the working file standing just after it. Nothing in edit mode.
    void SetNavigationForShownRecord();

    // ---- handlers ----
    void ButtonNextClick();
    void ButtonPreClick();
    void ButtonFirstClick();
    void ButtonLastClick();
    void SBRecChange();
    void ButtonNewClick();
    void ButtonDoneClick();
    void ButtonChangeClick();
    void ButtonSubmitClick();
    void ButtonCancelClick();
    void ButtonDeleteClick();
    void ButtonSaveClick();
    void ButtonExitClick();
    void ButtonFindClick();
    void ButtonAboutClick();
    void ButtonPicClick();
    void ImageBoyClick();
    void ImageGirlClick();
    void ImagePhotoClick();
    void txtCompanyWebClick();
    void txtHomePageClick();
    void txtEmailClick();
    void WebMouseMove();
    void HomepageMouseMove();
    void EmailMouseMove();
    void MenuNewClick();
    void MenuChangeClick();
    void MenuDeleteClick();
    void MenuSaveClick();
    void MenuFindClick();
    void MenuListClick();
    void MenuExitClick();
    void MenuAboutClick();
    void MenuPSetClick();
    void MenuSyncSettingsClick();
    void MenuSyncClick();
    void MenuImportClick();
    void MenuExportClick();
    void MenuDuplicatesClick();
    void MenuBirthdaysClick();
    void MenuBirthdayCalendarClick();
    void MenuCutClick();
    void MenuCopyClick();
    void MenuPasteClick();
    void FormShortCut(int& key);
    void FomrMouseWheel(int amount);
    // The close request; returns whether the window may close.
    bool FormClose();
    // The program is asked to end (a logout, a kill): the close without questions. Unsaved
    // changes stay in the working file for the next start to offer back.
    void Terminate();
    // At start, when the previous run left a working file that differs from the store: asks
    // whether to go on with it. True when the user took it (it is then the working file).
    bool OfferRecovery();

    // ---- the contact list's view of this window ----
    std::string WorkingFilePath() const override { return PathOf("data.tvn"); }
    QString DataDirectory() const override { return m_dataDir; }
    bool InEditMode() const override;
    bool OpenRecord(int32_t place) override;
    uint64_t RecordsVersion() const override { return m_recordsVersion; }
    int32_t ShownRecord() const override;
    QWidget* HostWindow() override { return this; }
    // The working file may have changed: an open contact list reads it again.
    void NotifyRecordsChanged();
    // Another record is shown: an open contact list highlights its row.
    void NotifyRecordShown();

    // ---- 最近删除 (tvn_trash.cpp) ----
    // The data directory's trash, read when first needed and kept for the run; Save saves it.
    trash::Trash& DeletedContacts();
    // The trash's contact appended as a new record and shown, Save enabled.
    void RestoreContact(const TFriendRecord& record);
    void OpenTrash() override;
    trash::Trash* SyncTrash() override { return &DeletedContacts(); }

    // Paths in the data directory.
    std::string PathOf(const char* name) const override { return Store.path(name); }
    // The ending of the program that tests can observe.
    void StopProgram(int code);
    // A dialog that works on this window and must not outlive it.
    void RegisterDialog(QWidget* dialog) override { m_dialogs.emplace_back(dialog); }
    // Save, its menu item and its pop-up item, always together.
    void EnableSave(bool enabled);

protected:
    void closeEvent(QCloseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    // ---- what the dialogs ask of this window (tvn_dialogs.cpp) ----
    void Find(const QString& text) override;
    void LockCommands() override;
    void UnlockCommands() override;
    Attempt TryPassword(std::string_view password) override;
    void PasswordDialogClosed(TPasswordDlg* dialog) override;
    void SetPassword(int32_t digest, std::unique_ptr<SealKey> key) override;
    void ClearPassword() override;
    const std::string& StoreDir() const override { return Store.dir(); }
    const SealKey* SaveKey() const override { return Store.saveKey(); }
    void ShowImported(int32_t number, std::optional<int32_t> count) override;
    bool HasUnsavedChanges() const override { return ButtonSave->Enabled(); }
    int32_t ShownRecordNumber() const override { return txtNum->text().toInt(); }
    void ReleaseWorkingFile() override;
    void SaveStore() override { Store.SealStore(); }
    void TakeBackWorkingFile(int32_t number, bool saved) override;

    void buildWindow();
    void buildMenus();
    void buildTabOrder();
    void loadPhoto(const QString& path);
    QString text(const toolkit::Edit* e) const { return e->text(); }
    std::string bytesOf(const toolkit::Edit* e) const;
    static void showText(toolkit::Edit* e, const QString& text);
    // Shows a record field and remembers its bytes, so an untouched field is written back
    // exactly as it was read.
    void showField(toolkit::Edit* e, const std::string& bytes);
    void clearEntryFields();
    void uncheckSexRadios();
    void showDefaultPhoto();
    // LoadRecords, after the offer to recover a crashed run's changes.
    void loadRecordsOfferingRecovery();
    int32_t shownNumber() const;
    void writeRecordFromControls(TextFile& f, int32_t number);
    void startupError();
    // data.dat is in the encrypted format and damaged: says so and ends the program; nothing
    // was written and data.dat stays as it is.
    void storeDamaged(const std::string& sealedPath);
    void notFoundAtEnd();
    void showTargetRecord();
    void emptyEntryForm();
    void openWebField(toolkit::Edit* e);
    // While the store is locked the password dialog has the keyboard: the main window,
    // shown or activated after it (by the platform, a window manager or a click), hands
    // it on, and the splash stays above the dialog for its second.
    void handKeyboardToPasswordDlg();
    // The title marks unsaved changes, as desktop programs do: " *" while Save is enabled.
    void updateTitle();
    enum class ClipOp { Cut, Copy, Paste };
    void clipboard(ClipOp op);
    // After the window shows: one desktop notification of the birthdays within the days the
    // user chose, read off the window's thread.
    void remindOfBirthdays();

    // Controls and the record fields they show, in file order after the sex line.
    std::vector<std::pair<toolkit::Edit*, std::string TFriendRecord::*>> m_fieldControls;
    // The nineteen fields that FillBlankFields and the empty form touch.
    std::vector<toolkit::Edit*> m_nineteen;

    // Per field: the text shown and the bytes it was shown from.
    std::map<const toolkit::Edit*, std::pair<QString, std::string>> m_shownBytes;
    // Set once an earlier run's working file is out of the way: a data.tvn from then on is
    // this run's own.
    bool m_workingFileOurs = false;
    bool m_recoveryPending = false;
    uint64_t m_recordsVersion = 0;
    int m_noticeDepth = 0;
    friend class RecordsChangedNotice;

    toolkit::Services& m_services;
    QString m_dataDir;
    toolkit::KeyRouter* m_router = nullptr;
    DirLock m_lock;
    std::vector<QPointer<QWidget>> m_dialogs;
    QPointer<QWidget> m_splash;
    bool m_stopped = false;
    bool m_closing = false;
    std::unique_ptr<trash::Trash> m_trash;
    // Last, so it stops before anything it calls back into goes.
    std::unique_ptr<birthday::BackgroundScan> m_birthdayScan;
};

// Tells an open contact list to look at the working file again when the
// command ends, however it ends (a failure may have changed the file too);
// once, when the outermost of nested notices ends.
class RecordsChangedNotice {
public:
    explicit RecordsChangedNotice(TMainForm& f);
    ~RecordsChangedNotice();
    RecordsChangedNotice(const RecordsChangedNotice&) = delete;
    RecordsChangedNotice& operator=(const RecordsChangedNotice&) = delete;

private:
    TMainForm& m_f;
};
