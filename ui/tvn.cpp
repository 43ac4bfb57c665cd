#include "ui/tvn.h"

#include "birthday/reminder.h"
#include "store/codepage.h"
#include "store/errors.h"
#include "store/fieldtext.h"
#include "store/files.h"
#include "store/recovery.h"
#include "toolkit/busy.h"
#include "toolkit/usersettings.h"
#include "trash/trash.h"
#include "ui/about.h"
#include "ui/birthdayui.h"
#include "ui/contactlist.h"
#include "ui/exchangeui.h"
#include "ui/find.h"
#include "ui/look.h"
#include "ui/photo.h"
#include "ui/pset.h"
#include "ui/pwd.h"
#include "ui/show.h"
#include "ui/syncui.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <optional>

namespace {

const QColor kSkyBlue(0xA6, 0xCA, 0xF0);  // the classic sky blue
const QColor kHotLight(0x00, 0x66, 0xCC); // the system's link colour
const QColor kWindowText(0x00, 0x00, 0x00);

const char kStartupError[] = "因重复执行程序或操作不当，程序关闭，如果有BUG请发送到";

} // namespace

TMainForm::TMainForm(const QString& dataDir, toolkit::Services& services, QWidget* parent)
    : QWidget(parent), Store(QFile::encodeName(dataDir).toStdString()), m_services(services),
      m_dataDir(dataDir) {
    setObjectName(QStringLiteral("MainForm"));
    toolkit::SetErrorReport([this](const QString& text) { m_services.ErrorReport(text); });
    // A settings file set aside is told from the event loop: it may be met in a hide or a close.
    toolkit::SetUserSettingsNotice([this](const QString& text) {
        QTimer::singleShot(0, this, [this, text] {
            m_services.MessageDlg(text, toolkit::MsgKind::Warning, toolkit::MsgButtons::Ok);
        });
    });
    buildWindow();
    buildMenus();
    buildTabOrder();
}

TMainForm::~TMainForm() {
    for (const QPointer<QWidget>& d : m_dialogs)
        delete d.data();
    // The report routes to this window's services, which go with it.
    toolkit::SetErrorReport({});
    toolkit::SetUserSettingsNotice({});
}

// ---------------------------------------------------------------- layout

void TMainForm::buildWindow() {
    setWindowTitle(QString::fromUtf8(kAppTitle));
    setAccessibleName(QString::fromUtf8(kAppTitle));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(330, 503);
    CentreOnScreen(this);
    setWindowIcon(QIcon(QStringLiteral(":/pictures/tolvane.png")));
    // The window's default font, which the buttons, the tool bar and the menus keep; only
    // the labels and the fields have sizes of their own.
    setFont(UiFont(11));
    setAutoFillBackground(true);
    setPalette(FixedPalette(kSkyBlue));

    auto label = [this](QLabel*& l, const char* name, int x, int y, int w, const char* caption) {
        l = new QLabel(QString::fromUtf8(caption), this);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(x, y, w, 22);
        l->setFont(UiFont(12));
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    };
    label(LblName, "LblName", 8, 32, 41, "姓名：");
    label(LblSex, "LblSex", 8, 56, 41, "性别：");
    label(LblNick, "LblNick", 8, 80, 41, "昵称：");
    label(LblNum, "LblNum", 8, 104, 41, "编号：");
    label(lblBirth, "lblBirth", 8, 128, 41, "生日：");
    label(lblPhone, "lblPhone", 8, 152, 41, "电话：");
    label(lblAddress, "lblAddress", 8, 176, 41, "地址：");
    label(lblCompany, "lblCompany", 8, 200, 41, "公司：");
    label(lblCompanyweb, "lblCompanyweb", 8, 224, 65, "业务网站：");
    label(lblPin, "lblPin", 8, 248, 65, "邮政编码：");
    label(lblHomepage, "lblHomepage", 8, 272, 65, "个人主页：");
    label(lblEmail, "lblEmail", 8, 296, 41, "E-mail：");
    label(lblMobile, "lblMobile", 8, 320, 41, "手机：");
    label(lblQq, "lblQq", 8, 344, 41, "QQ：");
    label(lblIcq, "lblIcq", 168, 344, 41, "ICQ ：");
    label(lblMsn, "lblMsn", 8, 368, 41, "MSN ：");
    label(lblUc, "lblUc", 8, 392, 41, "UC：");
    label(lblYahoo, "lblYahoo", 8, 416, 41, "Yahoo ：");
    label(lblOther, "lblOther", 8, 440, 41, "备注：");

    auto edit = [this](toolkit::Edit*& e, const char* name, int x, int y, int w,
                       const char* accessible) {
        e = new toolkit::Edit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setGeometry(x, y, w, 22);
        e->setFont(UiFont(15));
        e->setFrame(true);
        e->setReadOnly(true);
        e->setAccessibleName(QString::fromUtf8(accessible));
        // Right-clicks go to the window's own context menu.
        e->setContextMenuPolicy(Qt::NoContextMenu);
        // A field holds whatever length the store holds, and its text is one line of the file
        // however it arrives: typed, pasted, dropped or chosen.
        e->setMaxLength(std::numeric_limits<int>::max());
        e->SetTextFilter(FieldText);
        // The window's sizes are fixed: a value cut off at the field's end reads whole in its
        // tooltip, so that a cut phone number is not taken for the whole one.
        e->SetWholeTextTip(true);
    };
    edit(txtName, "txtName", 48, 32, 97, "姓名");
    edit(txtNick, "txtNick", 48, 80, 97, "昵称");
    edit(txtNum, "txtNum", 48, 104, 97, "编号");
    edit(txtPic, "txtPic", 8, 104, 94, "照片");
    edit(txtBirth, "txtBirth", 48, 128, 97, "生日");
    edit(txtPhone1, "txtPhone1", 48, 152, 97, "电话");
    edit(txtPhone2, "txtPhone2", 152, 152, 97, "电话2");
    edit(txtAddress, "txtAddress", 48, 176, 201, "地址");
    edit(txtCompany, "txtCompany", 48, 200, 201, "公司");
    edit(txtCompanyweb, "txtCompanyweb", 72, 224, 177, "业务网站");
    edit(txtPin, "txtPin", 72, 248, 177, "邮政编码");
    edit(txtHomepage, "txtHomepage", 72, 272, 177, "个人主页");
    edit(txtEmail, "txtEmail", 48, 296, 201, "E-mail");
    edit(txtMobile, "txtMobile", 48, 320, 161, "手机");
    edit(txtQq, "txtQq", 48, 344, 113, "QQ");
    edit(txtIcq, "txtIcq", 208, 344, 113, "ICQ");
    edit(txtMsn, "txtMsn", 48, 368, 201, "MSN");
    edit(txtUc, "txtUc", 48, 392, 201, "UC");
    edit(txtYahoo, "txtYahoo", 48, 416, 201, "Yahoo");
    edit(txtOther, "txtOther", 48, 440, 273, "备注");
    txtPic->setReadOnly(false);
    txtPic->hide();
    for (toolkit::Edit* link : {txtCompanyweb, txtHomepage, txtEmail})
        link->SetFontColor(kHotLight);
    txtCompanyweb->OnClick = [this] { txtCompanyWebClick(); };
    txtCompanyweb->OnMouseMove = [this] { WebMouseMove(); };
    txtHomepage->OnClick = [this] { txtHomePageClick(); };
    txtHomepage->OnMouseMove = [this] { HomepageMouseMove(); };
    txtEmail->OnClick = [this] { txtEmailClick(); };
    txtEmail->OnMouseMove = [this] { EmailMouseMove(); };

    m_fieldControls = {
        {txtNick, &TFriendRecord::Nick},       {txtPic, &TFriendRecord::Pic},
        {txtBirth, &TFriendRecord::Birth},     {txtAddress, &TFriendRecord::Address},
        {txtPhone1, &TFriendRecord::Phone1},   {txtPhone2, &TFriendRecord::Phone2},
        {txtCompany, &TFriendRecord::Company}, {txtCompanyweb, &TFriendRecord::CompanyWeb},
        {txtPin, &TFriendRecord::Pin},         {txtMobile, &TFriendRecord::Mobile},
        {txtEmail, &TFriendRecord::Email},     {txtHomepage, &TFriendRecord::Homepage},
        {txtQq, &TFriendRecord::Qq},           {txtIcq, &TFriendRecord::Icq},
        {txtMsn, &TFriendRecord::Msn},         {txtUc, &TFriendRecord::Uc},
        {txtYahoo, &TFriendRecord::Yahoo},     {txtOther, &TFriendRecord::Other}};
    m_nineteen = {txtName};
    for (const auto& fc : m_fieldControls)
        m_nineteen.push_back(fc.first);
    // An empty field shows "-" (and is written so); typing into it replaces the dash.
    for (toolkit::Edit* e : m_nineteen)
        e->SetPlaceholderText(QStringLiteral("-"));

    // Pictures and the sex group.
    ImagePhoto = new PictureBox(this);
    ImagePhoto->setObjectName(QStringLiteral("ImagePhoto"));
    ImagePhoto->setGeometry(157, 25, 160, 120);
    ImagePhoto->setAccessibleName(QStringLiteral("照片"));
    ImagePhoto->setPicture(QImage(QStringLiteral(":/pictures/nophoto.jpg")));
    connect(ImagePhoto, &PictureBox::clicked, this,
            [this] { toolkit::Guarded([this] { ImagePhotoClick(); }); });

    ImageSex = new PictureBox(this);
    ImageSex->setObjectName(QStringLiteral("ImageSex"));
    ImageSex->setGeometry(56, 56, 17, 17);
    ImageSex->setAccessibleName(QStringLiteral("性别"));

    GroupBoxSex = new QGroupBox(this);
    GroupBoxSex->setObjectName(QStringLiteral("GroupBoxSex"));
    GroupBoxSex->setGeometry(48, 48, 89, 28);
    GroupBoxSex->setFlat(true);
    GroupBoxSex->setAccessibleName(QStringLiteral("性别"));
    RadioBoy = new QRadioButton(QStringLiteral("RadioBoy"), GroupBoxSex);
    RadioBoy->setObjectName(QStringLiteral("RadioBoy"));
    RadioBoy->setGeometry(8, 8, 17, 17);
    RadioBoy->setAccessibleName(QStringLiteral("男"));
    RadioBoy->setChecked(true);
    ImageBoy = new PictureBox(GroupBoxSex);
    ImageBoy->setObjectName(QStringLiteral("ImageBoy"));
    ImageBoy->setGeometry(24, 8, 17, 17);
    ImageBoy->setPicture(QImage(QStringLiteral(":/pictures/boy.png")));
    ImageBoy->setAccessibleName(QStringLiteral("男"));
    RadioGirl = new QRadioButton(QStringLiteral("RadioGirl"), GroupBoxSex);
    RadioGirl->setObjectName(QStringLiteral("RadioGirl"));
    RadioGirl->setGeometry(48, 8, 17, 17);
    RadioGirl->setAccessibleName(QStringLiteral("女"));
    ImageGirl = new PictureBox(GroupBoxSex);
    ImageGirl->setObjectName(QStringLiteral("ImageGirl"));
    ImageGirl->setGeometry(64, 8, 17, 17);
    ImageGirl->setPicture(QImage(QStringLiteral(":/pictures/girl.png")));
    ImageGirl->setAccessibleName(QStringLiteral("女"));
    GroupBoxSex->hide();
    connect(ImageBoy, &PictureBox::clicked, this,
            [this] { toolkit::Guarded([this] { ImageBoyClick(); }); });
    connect(ImageGirl, &PictureBox::clicked, this,
            [this] { toolkit::Guarded([this] { ImageGirlClick(); }); });

    // Command buttons.
    auto button = [this](toolkit::SpeedButton*& b, const char* name, int x, int y, int w, int h,
                         const char* caption, const char* hint, const char* icon,
                         void (TMainForm::*handler)()) {
        b = new toolkit::SpeedButton(QString::fromUtf8(caption), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(x, y, w, h);
        if (hint)
            b->setToolTip(QString::fromUtf8(hint));
        if (icon)
            b->setIcon(QIcon(QStringLiteral(":/pictures/") + QString::fromLatin1(icon)));
        b->OnClick = [this, handler] { (this->*handler)(); };
    };
    button(ButtonNew, "ButtonNew", 256, 152, 65, 30, "新建", "新建一个记录(Ctrl+N)", "btn_new.png",
           &TMainForm::ButtonNewClick);
    button(ButtonChange, "ButtonChange", 256, 184, 65, 30, "修改", "修改一个已经存在的记录(Ctrl+G)",
           "btn_change.png", &TMainForm::ButtonChangeClick);
    button(ButtonDelete, "ButtonDelete", 256, 216, 65, 30, "删除", "删除一个记录(Ctrl+D)",
           "btn_delete.png", &TMainForm::ButtonDeleteClick);
    button(ButtonFind, "ButtonFind", 256, 248, 65, 30, "查找", "根据关键字查找记录(Ctrl+F)",
           "btn_find.png", &TMainForm::ButtonFindClick);
    button(ButtonCancel, "ButtonCancel", 256, 248, 65, 30, "取消", "取消新建或取消修改(Esc)",
           "btn_cancel.png", &TMainForm::ButtonCancelClick);
    button(ButtonSave, "ButtonSave", 256, 280, 65, 30, "保存", "保存修改(Ctrl+S)", "btn_save.png",
           &TMainForm::ButtonSaveClick);
    button(ButtonDone, "ButtonDone", 256, 280, 65, 30, "完成", nullptr, "btn_done.png",
           &TMainForm::ButtonDoneClick);
    button(ButtonSubmit, "ButtonSubmit", 256, 280, 65, 30, "提交", nullptr, "btn_submit.png",
           &TMainForm::ButtonSubmitClick);
    button(ButtonAbout, "ButtonAbout", 256, 368, 65, 30, "关于", nullptr, "btn_about.png",
           &TMainForm::ButtonAboutClick);
    button(ButtonExit, "ButtonExit", 256, 400, 65, 30, "退出", "退出TolvaneV0.3", "btn_exit.png",
           &TMainForm::ButtonExitClick);
    button(ButtonFirst, "ButtonFirst", 8, 464, 75, 33, "首记录", "查看第一个记录(Home)",
           "btn_first.png", &TMainForm::ButtonFirstClick);
    button(ButtonPre, "ButtonPre", 88, 464, 75, 33, "上一个", "查看前一个记录(PageUp)",
           "btn_pre.png", &TMainForm::ButtonPreClick);
    button(ButtonNext, "ButtonNext", 168, 464, 75, 33, "下一个", "查看后一个记录(PageDown)",
           "btn_next.png", &TMainForm::ButtonNextClick);
    button(ButtonLast, "ButtonLast", 248, 464, 75, 33, "末记录", "查看最后一个记录(End)",
           "btn_last.png", &TMainForm::ButtonLastClick);
    button(ButtonPic, "ButtonPic", 112, 104, 41, 17, "照片...", nullptr, nullptr,
           &TMainForm::ButtonPicClick);
    ButtonPic->setToolButtonStyle(Qt::ToolButtonTextOnly);
    ButtonSave->OnEnabledChange = [this] { updateTitle(); };
    ButtonCancel->hide();
    ButtonDone->hide();
    ButtonSubmit->hide();
    ButtonPic->hide();

    SBRec = new toolkit::ScrollBar(this);
    SBRec->setObjectName(QStringLiteral("SBRec"));
    SBRec->setGeometry(216, 320, 105, 17);
    SBRec->setAccessibleName(QStringLiteral("记录"));
    SBRec->OnChange = [this] { SBRecChange(); };
}

void TMainForm::buildTabOrder() {
    // Qt leaves a control out of the chain unless it takes the focus by Tab when placed.
    SBRec->setFocusPolicy(Qt::StrongFocus);
    // Hidden controls are skipped by Qt itself.
    QWidget* order[] = {txtName,     RadioBoy,  RadioGirl,  txtNick,    txtPic,        txtBirth,
                        txtPhone1,   txtPhone2, txtAddress, txtCompany, txtCompanyweb, txtPin,
                        txtHomepage, txtEmail,  txtMobile,  txtQq,      txtIcq,        txtMsn,
                        txtUc,       txtYahoo,  txtOther,   ToolBar1,   SBRec,         txtNum};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void TMainForm::buildMenus() {
    ToolBar1 = new toolkit::MenuToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setGeometry(0, 0, 330, 30);
    ToolBar1->setAccessibleName(QStringLiteral("菜单"));

    auto item = [this](toolkit::MenuItem*& it, const char* name, QMenu* menu, const char* caption,
                       const char* shortcut, void (TMainForm::*handler)()) {
        it = new toolkit::MenuItem(QString::fromUtf8(caption), QString::fromLatin1(shortcut), menu);
        it->setObjectName(QString::fromLatin1(name));
        it->OnClick = [this, handler] { (this->*handler)(); };
        menu->addAction(it);
    };
    auto top = [this](QMenu*& m, const char* name, const char* caption) {
        m = ToolBar1->addMenu(QString::fromUtf8(caption));
        m->setObjectName(QString::fromLatin1(name));
        // Menus are windows of their own, which take no font from the window.
        m->setFont(font());
    };
    top(MenuFile, "MenuFile", "文件(&F)");
    item(MenuNew, "MenuNew", MenuFile, "新建记录(&N)", "Ctrl+N", &TMainForm::MenuNewClick);
    item(MenuChange, "MenuChange", MenuFile, "修改记录(&G)", "Ctrl+G", &TMainForm::MenuChangeClick);
    MenuFile->addSeparator()->setObjectName(QStringLiteral("N3"));
    item(MenuSave, "MenuSave", MenuFile, "保存(&S)", "Ctrl+S", &TMainForm::MenuSaveClick);
    MenuFile->addSeparator()->setObjectName(QStringLiteral("N1"));
    item(MenuImport, "MenuImport", MenuFile, "导入联系人(&I)...", "", &TMainForm::MenuImportClick);
    item(MenuExport, "MenuExport", MenuFile, "导出联系人(&E)...", "", &TMainForm::MenuExportClick);
    MenuFile->addSeparator()->setObjectName(QStringLiteral("N8"));
    item(MenuExit, "MenuExit", MenuFile, "退出(&X)", "", &TMainForm::MenuExitClick);

    top(MenuEdit, "MenuEdit", "编辑(&E)");
    item(MenuCut, "MenuCut", MenuEdit, "剪切(&T)", "Ctrl+X", &TMainForm::MenuCutClick);
    item(MenuCopy, "MenuCopy", MenuEdit, "复制(&C)", "Ctrl+C", &TMainForm::MenuCopyClick);
    item(MenuPaste, "MenuPaste", MenuEdit, "粘贴(&P)", "Ctrl+V", &TMainForm::MenuPasteClick);
    MenuEdit->addSeparator()->setObjectName(QStringLiteral("N4"));
    item(MenuDelete, "MenuDelete", MenuEdit, "删除记录(&D)", "Ctrl+D", &TMainForm::MenuDeleteClick);
    MenuEdit->addSeparator()->setObjectName(QStringLiteral("N2"));
    item(MenuFind, "MenuFind", MenuEdit, "查找(&F)", "Ctrl+F", &TMainForm::MenuFindClick);
    item(MenuList, "MenuList", MenuEdit, "联系人列表(&L)", "Ctrl+L", &TMainForm::MenuListClick);

    top(MenuTool, "MenuTool", "工具(&T)");
    item(MenuPSet, "MenuPSet", MenuTool, "密码设置(&S)", "", &TMainForm::MenuPSetClick);
    MenuTool->addSeparator()->setObjectName(QStringLiteral("NSync"));
    item(MenuSyncSettings, "MenuSyncSettings", MenuTool, "同步设置(&Y)...", "",
         &TMainForm::MenuSyncSettingsClick);
    item(MenuSync, "MenuSync", MenuTool, "立即同步(&N)", "", &TMainForm::MenuSyncClick);
    MenuTool->addSeparator()->setObjectName(QStringLiteral("NDuplicates"));
    item(MenuDuplicates, "MenuDuplicates", MenuTool, "查找重复联系人(&U)...", "",
         &TMainForm::MenuDuplicatesClick);
    MenuTool->addSeparator()->setObjectName(QStringLiteral("NBirthdays"));
    item(MenuBirthdays, "MenuBirthdays", MenuTool, "生日提醒(&B)...", "",
         &TMainForm::MenuBirthdaysClick);
    item(MenuBirthdayCalendar, "MenuBirthdayCalendar", MenuTool, "导出生日日历(&C)...", "",
         &TMainForm::MenuBirthdayCalendarClick);

    top(MenuHelp, "MenuHelp", "帮助(&H)");
    item(MenuAbout, "MenuAbout", MenuHelp, "关于(&A)", "", &TMainForm::MenuAboutClick);

    MenuShow = ToolBar1->addAction(QStringLiteral("Tolvane 团队作品"));
    MenuShow->setObjectName(QStringLiteral("MenuShow"));
    MenuShow->setEnabled(false);

    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    PopupMenu->setFont(font());
    item(PopNew, "PopNew", PopupMenu, "新建记录(&N)", "Ctrl+N", nullptr);
    item(PopChange, "PopChange", PopupMenu, "修改记录(&G)", "Ctrl+G", nullptr);
    item(PopDelete, "PopDelete", PopupMenu, "删除记录(&D)", "Ctrl+D", nullptr);
    PopupMenu->addSeparator()->setObjectName(QStringLiteral("N5"));
    item(PopFind, "PopFind", PopupMenu, "查找(&F)", "Ctrl+F", nullptr);
    item(PopList, "PopList", PopupMenu, "联系人列表(&L)", "Ctrl+L", nullptr);
    PopupMenu->addSeparator()->setObjectName(QStringLiteral("N6"));
    item(PopCut, "PopCut", PopupMenu, "剪切(&T)", "Ctrl+X", nullptr);
    item(PopCopy, "PopCopy", PopupMenu, "复制(&C)", "Ctrl+C", nullptr);
    item(PopPaste, "PopPaste", PopupMenu, "粘贴(&P)", "Ctrl+V", nullptr);
    PopupMenu->addSeparator()->setObjectName(QStringLiteral("N7"));
    item(PopSave, "PopSave", PopupMenu, "保存(&S)", "Ctrl+S", nullptr);
    // Each context-menu item clicks the main-menu item of the same command.
    const std::pair<toolkit::MenuItem*, toolkit::MenuItem*> routes[] = {
        {PopNew, MenuNew},   {PopChange, MenuChange}, {PopDelete, MenuDelete},
        {PopFind, MenuFind}, {PopList, MenuList},     {PopCut, MenuCut},
        {PopCopy, MenuCopy}, {PopPaste, MenuPaste},   {PopSave, MenuSave}};
    for (const auto& [pop, menu] : routes)
        pop->OnClick = [menu] { menu->Click(); };

    m_router = new toolkit::KeyRouter(this);
    const std::pair<const char*, toolkit::MenuItem*> shortcuts[] = {
        {"Ctrl+N", PopNew},   {"Ctrl+G", PopChange}, {"Ctrl+D", PopDelete},
        {"Ctrl+F", PopFind},  {"Ctrl+X", PopCut},    {"Ctrl+C", PopCopy},
        {"Ctrl+V", PopPaste}, {"Ctrl+S", PopSave},   {"Ctrl+L", PopList}};
    for (const auto& [key, pop] : shortcuts)
        m_router->AddShortcut(QKeySequence(QString::fromLatin1(key)), pop);
    m_router->SetKeyRule([this](int& key) { FormShortCut(key); });
    m_router->SetWheelRule([this](int amount) { FomrMouseWheel(amount); });
}

void TMainForm::contextMenuEvent(QContextMenuEvent* e) {
    PopupMenu->exec(e->globalPos());
}

void TMainForm::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    handKeyboardToPasswordDlg();
}

void TMainForm::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::ActivationChange && isActiveWindow())
        handKeyboardToPasswordDlg();
}

void TMainForm::updateTitle() {
    // Only the title: message boxes keep the application's name, and the window its
    // accessible name.
    const QString title = QString::fromUtf8(kAppTitle);
    setWindowTitle(ButtonSave->Enabled() ? title + QStringLiteral(" *") : title);
}

void TMainForm::handKeyboardToPasswordDlg() {
    if (!PasswordDlg || toolkit::OwnEnabled(this))
        return;
    // After the event that showed or activated this window has run its course.
    QTimer::singleShot(0, PasswordDlg, [this] {
        if (!PasswordDlg || toolkit::OwnEnabled(this))
            return;
        PasswordDlg->TakeKeyboard();
        if (m_splash && m_splash->isVisible())
            m_splash->raise();
    });
}

// ---------------------------------------------------------------- helpers

std::string TMainForm::bytesOf(const toolkit::Edit* e) const {
    // A field the user left as shown goes back as the bytes it was read from, even bytes the
    // code page cannot show.
    if (const auto shown = m_shownBytes.find(e);
        shown != m_shownBytes.end() && shown->second.first == e->text())
        return shown->second.second;
    return FieldBytes(ToCodePage(e->text()));
}

void TMainForm::showField(toolkit::Edit* e, const std::string& bytes) {
    showText(e, FromCodePage(bytes));
    m_shownBytes[e] = {e->text(), bytes};
}

void TMainForm::clearEntryFields() {
    m_shownBytes.clear();
    for (toolkit::Edit* e : m_nineteen)
        e->clear();
}

// A shown field starts at its beginning, as a long address reads best.
void TMainForm::showText(toolkit::Edit* e, const QString& text) {
    e->setText(text);
    e->setCursorPosition(0);
}

int32_t TMainForm::shownNumber() const {
    return StrToInt(bytesOf(txtNum));
}

void TMainForm::loadPhoto(const QString& path) {
    ImagePhoto->setPicture(LoadPicture(path));
}

void TMainForm::StopProgram(int code) {
    Store.ForgetSealKey();
    m_stopped = true;
    m_services.StopProgram(code);
}

void TMainForm::startupError() {
    m_services.MessageDlg(QString::fromUtf8(kStartupError) + QStringLiteral(TOLVANE_CONTACT),
                          toolkit::MsgKind::Error, toolkit::MsgButtons::Ok);
    StopProgram(1);
}

// Writes the record in the controls with the given number: Done and Submit.
void TMainForm::writeRecordFromControls(TextFile& f, int32_t number) {
    WriteNumberLine(f, number);
    f.writeLine(bytesOf(txtName));
    if (RadioBoy->isChecked())
        f.writeInt(1);
    else if (RadioGirl->isChecked())
        f.writeInt(2);
    else
        f.writeInt(FriendRecord.Sex); // a record read with another code keeps it
    f.writeLn();
    for (const auto& fc : m_fieldControls)
        f.writeLine(bytesOf(fc.first));
}

void TMainForm::FillBlankFields() {
    for (toolkit::Edit* e : m_nineteen)
        if (e->text().isEmpty())
            e->setText(QStringLiteral("-"));
}

// ---------------------------------------------------------------- start-up

void TMainForm::FormCreate() {
    try {
        // One copy at a time: a second copy stops here, before it writes anything.
        if (!m_lock.tryLock(Store.dir()))
            throw EInOutError(IoCode::AccessDenied, Store.dir());
        RemoveLeftovers(Store.dir());
        // A working file still here is a run that did not end normally, maybe with unsaved
        // changes: it is set aside before the store is opened over it.
        m_recoveryPending = KeepLeftoverWorkingFile(Store.dir());
        m_workingFileOurs = true;

        EnableSave(false);

        Store.CurrentKey = DefaultKey();
        WheelCount = 0;
        HadSealedFile = true;
        Store.Extracted = false;
        WrongPwdCount = 0;
        Store.NoPassword = false;
        Unlocked = false;

        // Written when missing; a link in its place is replaced, never followed.
        const QByteArray jpeg = PictureBytes(QStringLiteral(":/pictures/nophoto.jpg"));
        EnsurePrivateFile(PathOf("nophoto.jpg"),
                          std::string_view(jpeg.constData(), size_t(jpeg.size())));

        Store.DataFile.assign(PathOf("data.tvn"));
        Store.PwdFile.assign(PathOf("pwd.tvn"));

        const bool sealed = FileExists(PathOf("data.dat"));
        if (!sealed) {
            Store.DataFile.assign(PathOf("data.tvn"));
            Store.DataFile.rewrite();
            Store.DataFile.close();
            Store.NoPassword = true;
            HadSealedFile = false;
            Store.Extracted = true;
        }

        // The splash is up before the store is opened: what the opening finds, and has to
        // say, comes with the splash already on the screen.
        auto* splash = new TShowForm();
        m_splash = splash;
        splash->show();
        splash->repaint();
        splash->Timer1->start();

        if (sealed) {
            // Unscrambled with the key of a store without password; extracted
            // when that key opens it.
            Store.OpenSealed();
        }
        if (HadSealedFile && !Store.NoPassword) {
            // A store with a password, or one that did not unseal: the splash stays above
            // the dialog for its second.
            PasswordDlg = new TPasswordDlg(this);
            PasswordDlg->TakeKeyboard();
            PasswordDlg->repaint();
            splash->raise();
        } else {
            loadRecordsOfferingRecovery();
        }
    } catch (const EStoreDamaged& e) {
        // No password can open it; nothing was written.
        storeDamaged(e.path());
    } catch (const EInOutError&) {
        // What this run extracted is removed: a cut copy would only be mistaken for unsaved
        // changes at the next start, and it holds the contacts in plain text.
        if (m_workingFileOurs) {
            for (TextFile* f : {&Store.DataFile, &Store.PwdFile})
                if (f->isOpen())
                    f->close();
            DeleteFileQuiet(PathOf(kWorkingFile));
            DeleteFileQuiet(PathOf(kUnsealedFile));
        }
        startupError();
    } catch (const std::exception& e) {
        toolkit::ReportError(e);
    }
}

void TMainForm::LoadRecords() {
    const RecordsChangedNotice notice(*this);
    TextFile& data = Store.DataFile;
    data.reset();
    data.readLn();
    if (data.eof() && !HadSealedFile) {
        data.reset();
        m_services.MessageDlg(QStringLiteral("没有记录，Tolvane将新建一个记录。^_^"),
                              toolkit::MsgKind::Information, toolkit::MsgButtons::Ok);
        TargetIndex = 1;
        CurIndex = 1;
        EnterEditMode();
        loadPhoto(QFile::decodeName(QByteArray::fromStdString(PathOf("nophoto.jpg"))));
        data.close();
        clearEntryFields();
        SBRec->SetMax(1);
        SBRec->SetMin(0);
    } else {
        CurIndex = CountRecords(data, FriendRecord);
        SBRec->SetMax(CurIndex);
        ResetAndRead(data, FriendRecord, 1);
        ShowRecord();
        if (ProbeAtEnd(data))
            ButtonNext->SetEnabled(false);
        ResetAndRead(data, FriendRecord, 1);
    }
    // A leftover unsealed copy goes too, also one from a crashed earlier run.
    if (FileExists(PathOf("pwd.tvn"))) {
        if (Store.PwdFile.isOpen())
            Store.PwdFile.close();
        DeleteFileQuiet(PathOf("pwd.tvn"));
    }
}

void TMainForm::ShowRecord() {
    TFriendRecord& r = FriendRecord;
    if (!r.Num.empty() && r.Num.front() == '#')
        r.Num.erase(0, 1);
    showText(txtNum, FromCodePage(r.Num));
    ButtonPre->SetEnabled(r.Num != "1");
    showField(txtName, r.Name);
    showField(txtNick, r.Nick);
    if (r.Sex == 1) {
        ImageSex->setPicture(ImageBoy->picture());
        RadioBoy->setChecked(true);
    } else if (r.Sex == 2) {
        ImageSex->setPicture(ImageGirl->picture());
        RadioGirl->setChecked(true);
    } else if (r.Sex == 0) {
        // Not known (an imported contact without one): neither picture, and
        // no radio until the user picks one; Submit then keeps the 0.
        ImageSex->clear();
        uncheckSexRadios();
    }
    showField(txtPic, r.Pic);
    // A photo that cannot be shown must not stop the display half-way: the fields and buttons
    // would still hold the previous record, and a Submit would write them into this one.
    std::optional<QString> photoError;
    const QString pic = FromCodePage(r.Pic);
    try {
        if (!pic.isEmpty() && FileExists(QFile::encodeName(pic).toStdString()))
            loadPhoto(pic);
        else
            loadPhoto(QFile::decodeName(QByteArray::fromStdString(PathOf("nophoto.jpg"))));
    } catch (const std::exception& e) {
        photoError = QString::fromUtf8(e.what());
        showDefaultPhoto();
    }
    for (const auto& [control, field] : m_fieldControls)
        if (control != txtNick && control != txtPic)
            showField(control, r.*field);
    if (Store.DataFile.eof())
        ButtonNext->SetEnabled(false);
    SBRec->SetPosition(shownNumber());
    NotifyRecordShown();
    if (photoError)
        m_services.ErrorReport(*photoError);
}

// nophoto.jpg, or the built-in picture it is written from when that file cannot be shown.
void TMainForm::showDefaultPhoto() {
    try {
        loadPhoto(QFile::decodeName(QByteArray::fromStdString(PathOf("nophoto.jpg"))));
    } catch (const std::exception&) {
        ImagePhoto->setPicture(QImage(QStringLiteral(":/pictures/nophoto.jpg")));
    }
}

// ---------------------------------------------------------------- modes

namespace {

enum class Prop { Enabled, Visible, ReadOnly, LinkColour };
enum class V { False, True, Same };

struct ModeRow {
    QObject* control;
    Prop prop;
    V view; // LeaveEditMode
    V edit; // EnterEditMode
};

void applyRow(const ModeRow& row, bool editMode) {
    const V v = editMode ? row.edit : row.view;
    if (v == V::Same)
        return;
    const bool on = v == V::True;
    if (auto* item = dynamic_cast<toolkit::MenuItem*>(row.control)) {
        if (row.prop == Prop::Enabled)
            item->SetEnabled(on);
        else
            item->SetVisible(on);
        return;
    }
    auto* w = static_cast<QWidget*>(row.control);
    switch (row.prop) {
    case Prop::Enabled:
        w->setEnabled(on);
        break;
    case Prop::Visible:
        w->setVisible(on);
        break;
    case Prop::ReadOnly:
        static_cast<QLineEdit*>(w)->setReadOnly(on);
        break;
    case Prop::LinkColour:
        static_cast<toolkit::Edit*>(w)->SetFontColor(on ? kHotLight : kWindowText);
        break;
    }
}

} // namespace

// The two modes as one table: control, property, view-mode value, edit-mode value.
static std::vector<ModeRow> modeTable(TMainForm& f) {
    using P = Prop;
    std::vector<ModeRow> t = {
        {f.ButtonNew, P::Enabled, V::True, V::False},
        {f.MenuNew, P::Enabled, V::True, V::False},
        {f.PopNew, P::Enabled, V::True, V::False},
        {f.ButtonNext, P::Enabled, V::Same, V::False},
        {f.ButtonPre, P::Enabled, V::True, V::False},
        {f.ButtonFirst, P::Enabled, V::True, V::False},
        {f.ButtonLast, P::Enabled, V::True, V::False},
        {f.SBRec, P::Enabled, V::True, V::False},
        {f.ButtonChange, P::Enabled, V::True, V::False},
        {f.MenuChange, P::Enabled, V::True, V::False},
        {f.PopChange, P::Enabled, V::True, V::False},
        {f.ButtonSave, P::Visible, V::True, V::False},
        {f.MenuSave, P::Visible, V::True, V::False},
        {f.ButtonSave, P::Enabled, V::Same, V::True},
        {f.MenuSave, P::Enabled, V::Same, V::True},
        {f.PopSave, P::Visible, V::True, V::False},
        {f.PopSave, P::Enabled, V::True, V::True},
        {f.ButtonFind, P::Visible, V::True, V::False},
        {f.ButtonCancel, P::Visible, V::False, V::True},
        {f.MenuFind, P::Enabled, V::True, V::False},
        {f.PopFind, P::Enabled, V::True, V::False},
        {f.MenuList, P::Enabled, V::True, V::False},
        {f.PopList, P::Enabled, V::True, V::False},
        {f.ButtonExit, P::Enabled, V::True, V::False},
        {f.MenuExit, P::Enabled, V::True, V::False},
        {f.MenuSync, P::Enabled, V::True, V::False},
        {f.MenuImport, P::Enabled, V::True, V::False},
        {f.MenuExport, P::Enabled, V::True, V::False},
        {f.MenuDuplicates, P::Enabled, V::True, V::False},
        {f.GroupBoxSex, P::Visible, V::False, V::True},
        {f.ImageSex, P::Visible, V::True, V::False},
        {f.ButtonDelete, P::Enabled, V::True, V::False},
        {f.MenuDelete, P::Enabled, V::True, V::False},
        {f.PopDelete, P::Enabled, V::True, V::False},
        {f.ButtonDone, P::Visible, V::False, V::True},
        {f.txtNum, P::Visible, V::True, V::False},
        {f.LblNum, P::Visible, V::True, V::False},
        {f.ButtonPic, P::Visible, V::False, V::True},
        {f.txtPic, P::Visible, V::False, V::True},
        {f.txtCompanyweb, P::LinkColour, V::True, V::False},
        {f.txtHomepage, P::LinkColour, V::True, V::False},
        {f.txtEmail, P::LinkColour, V::True, V::False},
    };
    for (QObject* field :
         {f.txtName, f.txtNick, f.txtBirth, f.txtAddress, f.txtPhone1, f.txtCompany,
          f.txtCompanyweb, f.txtPhone2, f.txtPin, f.txtMobile, f.txtEmail, f.txtHomepage, f.txtQq,
          f.txtIcq, f.txtMsn, f.txtUc, f.txtYahoo, f.txtOther})
        t.push_back({field, P::ReadOnly, V::True, V::False});
    return t;
}

void TMainForm::EnterEditMode() {
    for (const ModeRow& row : modeTable(*this))
        applyRow(row, true);
    if (ExchangeStaysEnabled(PathOf(kWorkingFile))) {
        MenuImport->SetEnabled(true);
        MenuExport->SetEnabled(true);
    }
}

void TMainForm::LeaveEditMode() {
    for (const ModeRow& row : modeTable(*this))
        applyRow(row, false);
}

// ---------------------------------------------------------------- navigation

void TMainForm::ButtonNextClick() {
    SBRec->SetPosition(SBRec->Position() + 1);
}

void TMainForm::ButtonPreClick() {
    SBRec->SetPosition(SBRec->Position() - 1);
}

void TMainForm::SBRecChange() {
    TextFile& data = Store.DataFile;
    if (SBRec->Position() < shownNumber() && ButtonPre->Enabled()) {
        ResetAndRead(data, FriendRecord, SBRec->Position());
        ShowRecord();
        if (SBRec->Position() > 1)
            ButtonPre->SetEnabled(true);
        if (SBRec->Position() < SBRec->Max())
            ButtonNext->SetEnabled(true);
    }
    if (shownNumber() < SBRec->Position() && ButtonNext->Enabled()) {
        // Forward moves read on from where the file stands: just after the shown record.
        for (int32_t i = SBRec->Position() - shownNumber(); i > 0; --i)
            ReadRecord(data, FriendRecord);
        ShowRecord();
        if (SBRec->Position() > 1)
            ButtonPre->SetEnabled(true);
        if (SBRec->Position() < SBRec->Max())
            ButtonNext->SetEnabled(true);
    }
}

void TMainForm::ButtonFirstClick() {
    TextFile& data = Store.DataFile;
    ResetAndRead(data, FriendRecord, 1);
    SBRec->SetPosition(1);
    ShowRecord();
    ButtonPre->SetEnabled(false);
    ButtonNext->SetEnabled(true);
    if (ProbeAtEnd(data))
        ButtonNext->SetEnabled(false);
    ResetAndRead(data, FriendRecord, 1);
}

void TMainForm::SetNavigationForShownRecord() {
    if (ButtonDone->Visible() || !Store.DataFile.isInput())
        return;
    const int32_t shown = shownNumber();
    ButtonFirst->SetEnabled(true);
    ButtonLast->SetEnabled(true);
    ButtonPre->SetEnabled(shown > 1);
    // The file stands just after the shown record: at its end, nothing comes after it.
    ButtonNext->SetEnabled(!Store.DataFile.eof());
    SBRec->setEnabled(true);
    SBRec->SetPosition(shown);
}

void TMainForm::ButtonLastClick() {
    CurIndex = CountRecords(Store.DataFile, FriendRecord);
    ShowRecord();
    ButtonNext->SetEnabled(false);
    ButtonPre->SetEnabled(true);
    if (txtNum->text() == QLatin1String("1"))
        ButtonPre->SetEnabled(false);
}

// ---------------------------------------------------------------- add, change, cancel

void TMainForm::uncheckSexRadios() {
    // Auto-exclusive radios cannot be unchecked one by one.
    RadioBoy->setAutoExclusive(false);
    RadioGirl->setAutoExclusive(false);
    RadioBoy->setChecked(false);
    RadioGirl->setChecked(false);
    RadioBoy->setAutoExclusive(true);
    RadioGirl->setAutoExclusive(true);
}

void TMainForm::ButtonNewClick() {
    TextFile& data = Store.DataFile;
    CurIndex = shownNumber();
    SavedSaveEnabled = ButtonSave->Enabled();
    SavedPreEnabled = ButtonPre->Enabled();
    SavedNextEnabled = ButtonNext->Enabled();
    txtName->setFocus();
    uncheckSexRadios();
    data.reset();
    TargetIndex = ReadToEnd(data, FriendRecord) + 1;
    EnterEditMode();
    PopSave->SetEnabled(false);
    loadPhoto(QFile::decodeName(QByteArray::fromStdString(PathOf("nophoto.jpg"))));
    data.close();
    clearEntryFields();
}

void TMainForm::ButtonDoneClick() {
    const RecordsChangedNotice notice(*this);
    TextFile& data = Store.DataFile;
    if (txtName->text().isEmpty()) {
        m_services.MessageDlg(QStringLiteral("请输入好友的姓名"), toolkit::MsgKind::Information,
                              toolkit::MsgButtons::Ok);
        return;
    }
    QStringList typed;
    for (const toolkit::Edit* e : m_nineteen)
        typed << e->text();
    FillBlankFields();
    const std::string name = bytesOf(txtName);
    data.reset();
    const bool duplicate = FindName(data, name, FriendRecord);
    if (duplicate && m_services.MessageDlg(QStringLiteral("存在一个或多个重名记录，是否继续添加？"),
                                           toolkit::MsgKind::Confirmation,
                                           toolkit::MsgButtons::YesNo) == toolkit::MsgResult::No)
        return;
    if (!RadioBoy->isChecked() && !RadioGirl->isChecked())
        RadioBoy->setChecked(true);
    // A disk that fills up inside the record would leave part of it behind, and Done again
    // would append the whole record after that part: the file is cut back to its records.
    // The window stays in edit mode with the entry as typed, so Done can be tried again.
    const uint64_t sizeBefore = FileSize(data.path());
    try {
        data.append();
        writeRecordFromControls(data, TargetIndex);
        data.close();
    } catch (...) {
        try {
            if (data.isOpen())
                data.close();
        } catch (...) {
        }
        TruncateFileQuiet(data.path(), sizeBefore);
        for (size_t i = 0; i < m_nineteen.size(); ++i)
            m_nineteen[i]->setText(typed[qsizetype(i)]);
        throw;
    }
    LeaveEditMode();
    data.reset();
    if (SBRec->Min() == 1)
        SBRec->SetMax(SBRec->Max() + 1);
    if (SBRec->Min() == 0)
        SBRec->SetMin(1);
    CurIndex = CountRecords(data, FriendRecord);
    ShowRecord();
    ButtonDone->SetVisible(false);
    PopSave->SetEnabled(true);
}

void TMainForm::ButtonChangeClick() {
    CurIndex = shownNumber();
    SavedSaveEnabled = ButtonSave->Enabled();
    SavedPreEnabled = ButtonPre->Enabled();
    SavedNextEnabled = ButtonNext->Enabled();
    txtName->setFocus();
    EnterEditMode();
    ButtonDone->SetVisible(false);
    ButtonSubmit->SetVisible(true);
    PopSave->SetEnabled(false);
    TargetIndex = shownNumber();
}

void TMainForm::ButtonSubmitClick() {
    const RecordsChangedNotice notice(*this);
    TextFile& data = Store.DataFile;
    TextFile& temp = Store.TempFile;
    if (txtName->text().isEmpty()) {
        m_services.MessageDlg(QStringLiteral("请输入好友的姓名"), toolkit::MsgKind::Information,
                              toolkit::MsgButtons::Ok);
        return;
    }
    FillBlankFields();
    temp.assign(PathOf("tmp.tvn"));
    temp.rewrite();
    data.reset();
    CopyRecords(data, temp, std::max(TargetIndex - 1, 0), CopyNumbering::Renumber, 0, FriendRecord);
    ReadRecord(data, FriendRecord); // the old version of the changed record
    writeRecordFromControls(temp, TargetIndex);
    CopyRecords(data, temp, -1, CopyNumbering::AsRead, 0, FriendRecord);
    SwapTempFile(temp, data);
    ResetAndRead(data, FriendRecord, TargetIndex);
    ShowRecord();
    CurIndex = TargetIndex;
    LeaveEditMode();
    ButtonSubmit->SetVisible(false);
    ButtonNext->SetEnabled(true);
    PopSave->SetEnabled(true);
    if (txtNum->text() == QLatin1String("1"))
        ButtonPre->SetEnabled(false);
    if (PeekAtEnd(data))
        ButtonNext->SetEnabled(false);
    ShowRecord();
    CurIndex = TargetIndex;
}

void TMainForm::ButtonCancelClick() {
    TextFile& data = Store.DataFile;
    data.reset();
    data.readLn();
    if (data.eof()) {
        data.reset();
        return;
    }
    LeaveEditMode();
    ButtonSubmit->SetVisible(false);
    ButtonDone->SetVisible(false);
    ButtonSave->SetEnabled(SavedSaveEnabled);
    ButtonPre->SetEnabled(SavedPreEnabled);
    ButtonNext->SetEnabled(SavedNextEnabled);
    ResetAndRead(data, FriendRecord, CurIndex);
    ShowRecord();
}

// ---------------------------------------------------------------- delete

void TMainForm::ButtonDeleteClick() {
    const RecordsChangedNotice notice(*this);
    TextFile& data = Store.DataFile;
    TextFile& temp = Store.TempFile;
    TargetIndex = shownNumber();
    if (m_services.MessageDlg(QStringLiteral("是否真的删除这个记录？ !_@"),
                              toolkit::MsgKind::Confirmation,
                              toolkit::MsgButtons::YesNo) != toolkit::MsgResult::Yes)
        return;
    if (SBRec->Max() == 1)
        SBRec->SetMin(0);
    if (SBRec->Max() > 1)
        SBRec->SetMax(SBRec->Max() - 1);
    temp.assign(PathOf("tmp.tvn"));
    temp.rewrite();
    // Whether record 1 is the only one is read from the file, not from ButtonNext: Find leaves
    // that button as it was, and taking the last-record branch for record 1 of many would empty
    // the store.
    bool onlyRecord = false;
    if (TargetIndex == 1) {
        ResetAndRead(data, FriendRecord, 1);
        onlyRecord = ProbeAtEnd(data);
        ButtonNext->SetEnabled(!onlyRecord);
        ResetAndRead(data, FriendRecord, 1);
    }
    if (onlyRecord) {
        // The only record: the store becomes empty.
        SwapTempFile(temp, data);
        data.close();
        m_services.MessageDlg(QStringLiteral("已经删除完了，再新建一个吧！"),
                              toolkit::MsgKind::Information, toolkit::MsgButtons::Ok);
        emptyEntryForm();
        return;
    }
    ResetAndRead(data, FriendRecord, TargetIndex);
    const bool wasLast = data.eof();
    data.reset();
    if (wasLast) {
        CopyRecords(data, temp, std::max(TargetIndex - 1, 0), CopyNumbering::AsRead, 0,
                    FriendRecord);
        TargetIndex = TargetIndex - 1;
    } else {
        int32_t n = CopyRecords(data, temp, std::max(TargetIndex - 1, 0), CopyNumbering::OwnNumber,
                                0, FriendRecord);
        ReadRecord(data, FriendRecord); // the deleted record
        // The record after it is copied even at the end of the file.
        ReadRecord(data, FriendRecord);
        ++n;
        WriteNumberLine(temp, n);
        WriteRecordBody(temp, FriendRecord);
        CopyRecords(data, temp, -1, CopyNumbering::Renumber, n, FriendRecord);
    }
    SwapTempFile(temp, data);
    if (data.eof()) {
        ButtonNewClick();
        m_services.MessageDlg(QStringLiteral("已经删除完了，再新建一个吧！"),
                              toolkit::MsgKind::Information, toolkit::MsgButtons::Ok);
        return;
    }
    // SwapTempFile left the file at its start.
    ResetAndRead(data, FriendRecord, TargetIndex);
    if (PeekAtEnd(data))
        ButtonNext->SetEnabled(false);
    CurIndex = TargetIndex;
    ShowRecord();
    EnableSave(true);
}

// The store holds no record any more: the entry form for a first one.
void TMainForm::emptyEntryForm() {
    TargetIndex = 1;
    CurIndex = 1;
    EnterEditMode();
    PopSave->SetEnabled(false);
    loadPhoto(QFile::decodeName(QByteArray::fromStdString(PathOf("nophoto.jpg"))));
    clearEntryFields();
}

// ---------------------------------------------------------------- save and close

void TMainForm::EnableSave(bool enabled) {
    ButtonSave->SetEnabled(enabled);
    MenuSave->SetEnabled(enabled);
    PopSave->SetEnabled(enabled);
}

void TMainForm::ButtonSaveClick() {
    // The store's file is extracted anew: the list's offsets must be read again.
    const RecordsChangedNotice notice(*this);
    // A number line that is no integer (a damaged record on the screen) must
    // not stop the save: the record is shown again from where it was read.
    try {
        CurIndex = shownNumber();
    } catch (const EConvertError&) {
        CurIndex = std::max(CurIndex, 1);
    }
    Store.SealStore();
    // 恢复's contacts are in data.dat now: the trash lets them go (and takes a new key).
    if (m_trash)
        m_trash->afterStoreSave(Store.saveKey());
    EnableSave(false);
    m_services.ShowMessage(QStringLiteral("保存完毕！ ^_^"));
    Store.ReopenStore();
    ResetAndRead(Store.DataFile, FriendRecord, CurIndex);
    ShowRecord();
    if (!Store.DataFile.eof())
        ButtonNext->SetEnabled(true);
}

bool TMainForm::FormClose() {
    using toolkit::MsgButtons;
    using toolkit::MsgKind;
    using toolkit::MsgResult;
    const std::string dataTvn = PathOf("data.tvn");
    const std::string pwdTvn = PathOf("pwd.tvn");
    auto dropWorkingFile = [&] {
        if (Store.DataFile.isOpen())
            Store.DataFile.close();
        DeleteFileQuiet(dataTvn);
    };

    if (ButtonExit->Enabled()) {
        if (ButtonSave->Enabled() &&
            m_services.MessageDlg(QStringLiteral("记录更改，是否保存？ @_@"), MsgKind::Confirmation,
                                  MsgButtons::YesNo) == MsgResult::Yes) {
            ButtonSave->Click();
            dropWorkingFile();
        }
        if (FileExists(dataTvn))
            dropWorkingFile();
        if (FileExists(pwdTvn)) {
            if (Store.PwdFile.isOpen())
                Store.PwdFile.close();
            DeleteFileQuiet(pwdTvn);
        }
        return true;
    }

    if (!FileExists(PathOf("data.dat"))) {
        if (m_services.MessageDlg(QStringLiteral("是否真的要退出？ @_@"), MsgKind::Confirmation,
                                  MsgButtons::YesNo) == MsgResult::Yes) {
            // Records added with Done in a store never saved look kept; they are offered a
            // save before they go with the working file.
            if (FileExists(dataTvn) && FileSize(dataTvn) > 0 &&
                m_services.MessageDlg(QStringLiteral("记录更改，是否保存？ @_@"),
                                      MsgKind::Confirmation, MsgButtons::YesNo) == MsgResult::Yes) {
                Store.SealStore();
                m_services.ShowMessage(QStringLiteral("保存完毕！ ^_^"));
            }
            dropWorkingFile();
            return true;
        }
        return false;
    }

    if (ButtonSave->Enabled() &&
        m_services.MessageDlg(QStringLiteral("正在编辑，是否保存？ @_@"), MsgKind::Confirmation,
                              MsgButtons::YesNo) == MsgResult::Yes) {
        if (txtName->text().isEmpty())
            txtName->setText(QStringLiteral("-"));
        if (ButtonDone->Enabled() && ButtonDone->Visible())
            ButtonDone->Click();
        if (ButtonSubmit->Enabled() && ButtonSubmit->Visible())
            ButtonSubmit->Click();
        // An entry that was not written (a duplicate name answered No) keeps the
        // window open in edit mode instead of saving without it.
        if (!ButtonExit->Enabled())
            return false;
        ButtonSave->Click();
        dropWorkingFile();
        return true;
    }
    if (ButtonSubmit->Visible())
        m_services.MessageDlg(QStringLiteral("请先点“提交”后再退出，不要忘记了！ ^_^"),
                              MsgKind::Information, MsgButtons::Ok);
    if (ButtonDone->Visible())
        m_services.MessageDlg(QStringLiteral("请先点“完成”后再退出，不要忘记了！ ^_^"),
                              MsgKind::Information, MsgButtons::Ok);
    return false;
}

void TMainForm::Terminate() {
    if (!m_workingFileOurs) {
        // Another copy's files, or none opened yet: nothing here is ours to keep or remove.
        StopProgram(0);
        return;
    }
    // In view mode with Save disabled the working file holds nothing data.dat does not;
    // otherwise it stays for the next start, which offers it back.
    const bool unsaved = !ButtonExit->Enabled() || ButtonSave->Enabled();
    for (TextFile* f : {&Store.DataFile, &Store.PwdFile, &Store.TempFile})
        if (f->isOpen()) {
            try {
                f->close();
            } catch (const std::exception&) {
            }
        }
    if (!unsaved)
        DeleteFileQuiet(PathOf(kWorkingFile));
    DeleteFileQuiet(PathOf(kUnsealedFile));
    RemoveLeftovers(Store.dir());
    m_closing = true;
    StopProgram(0);
}

void TMainForm::loadRecordsOfferingRecovery() {
    const bool recovered = OfferRecovery();
    LoadRecords();
    if (recovered) {
        EnableSave(true);
    }
    // From the event loop, once the window is on the screen.
    QTimer::singleShot(0, this, [this] { remindOfBirthdays(); });
    if (!FilesToImport.isEmpty()) {
        // Asked once the splash has gone, so that the question is not under it.
        const auto offer = [this] {
            if (m_stopped || m_closing)
                return;
            toolkit::Guarded([this] { OfferImport(*this, std::exchange(FilesToImport, {})); });
        };
        if (m_splash)
            connect(m_splash, &QObject::destroyed, this, offer, Qt::QueuedConnection);
        else
            QTimer::singleShot(0, this, offer);
    }
}

void TMainForm::remindOfBirthdays() {
    if (BirthdayCheckState != BirthdayCheck::NotYet || m_stopped || m_closing)
        return;
    const int days = birthday::ReminderDays(
        *toolkit::OpenUserSettings(QFile::decodeName(QByteArray::fromStdString(Store.dir()))));
    if (days == 0) {
        BirthdayCheckState = BirthdayCheck::Off;
        return;
    }
    BirthdayCheckState = BirthdayCheck::Reading;
    m_birthdayScan = std::make_unique<birthday::BackgroundScan>(
        this, PathOf(kWorkingFile), QDate::currentDate(), days,
        [this](std::vector<birthday::Upcoming> found) {
            BirthdayCheckState = BirthdayCheck::Done;
            if (!found.empty())
                m_services.Notify(birthday::ReminderSummary(), birthday::ReminderBody(found));
        });
}

bool TMainForm::OfferRecovery() {
    if (!m_recoveryPending)
        return false;
    m_recoveryPending = false;
    const std::string kept = PathOf(kRecoveryFile);
    const std::string working = PathOf(kWorkingFile);
    if (Store.DataFile.isOpen())
        Store.DataFile.close();
    // A record cut by the crash is not offered: only whole records come back.
    const uint64_t whole = WholeRecordsLength(kept);
    if (whole == 0 || SameContents(kept, whole, working)) {
        DeleteFileQuiet(kept);
        return false;
    }
    if (m_services.MessageDlg(
            QStringLiteral("上次程序没有正常结束，还有未保存的更改。是否恢复这些更改？ @_@"),
            toolkit::MsgKind::Confirmation,
            toolkit::MsgButtons::YesNo) != toolkit::MsgResult::Yes) {
        DeleteFileQuiet(kept);
        return false;
    }
    RestoreLeftoverWorkingFile(Store.dir(), whole);
    return true;
}

void TMainForm::closeEvent(QCloseEvent* e) {
    bool accept = false;
    // A failure inside the close sequence keeps the window open.
    toolkit::Guarded([&] { accept = FormClose(); });
    if (accept) {
        e->accept();
        Store.ForgetSealKey();
        // A rewrite that failed left its plain-text target behind.
        RemoveLeftovers(Store.dir());
        // The program ends with its main window.
        for (QWidget* w : {static_cast<QWidget*>(FindForm), static_cast<QWidget*>(AboutBox),
                           static_cast<QWidget*>(PhotoForm)})
            if (w)
                w->hide();
        for (const QPointer<QWidget>& d : m_dialogs)
            if (d)
                d->close();
    } else {
        e->ignore();
    }
}

// ---------------------------------------------------------------- routing

void TMainForm::MenuNewClick() {
    if (ButtonNew->Enabled())
        ButtonNew->Click();
}
void TMainForm::MenuChangeClick() {
    if (ButtonChange->Enabled())
        ButtonChange->Click();
}
void TMainForm::MenuDeleteClick() {
    if (ButtonDelete->Enabled())
        ButtonDelete->Click();
}
void TMainForm::MenuSaveClick() {
    if (ButtonSave->Enabled())
        ButtonSave->Click();
}
void TMainForm::MenuFindClick() {
    ButtonFind->Click();
}
void TMainForm::MenuListClick() {
    if (!ContactList) {
        ContactList = new TContactListForm(*this);
        RegisterDialog(ContactList);
    }
    ContactList->Bring();
}
void TMainForm::MenuExitClick() {
    ButtonExit->Click();
}
void TMainForm::MenuAboutClick() {
    ButtonAbout->Click();
}
void TMainForm::MenuImportClick() {
    const RecordsChangedNotice notice(*this);
    ImportContacts(*this);
}
void TMainForm::MenuExportClick() {
    ExportContacts(*this);
}

bool TMainForm::InEditMode() const {
    // Cancel shows only while a record is added or changed (the mode table).
    return !ButtonCancel->isHidden();
}

RecordsChangedNotice::RecordsChangedNotice(TMainForm& f) : m_f(f) {
    ++m_f.m_noticeDepth;
}

RecordsChangedNotice::~RecordsChangedNotice() {
    if (--m_f.m_noticeDepth == 0)
        toolkit::Guarded([this] { m_f.NotifyRecordsChanged(); });
}

void TMainForm::NotifyRecordsChanged() {
    ++m_recordsVersion;
    if (ContactList)
        ContactList->RecordsChanged();
}

void TMainForm::NotifyRecordShown() {
    if (ContactList)
        ContactList->FollowMainWindow();
}

void TMainForm::ButtonExitClick() {
    close();
}

void TMainForm::ButtonFindClick() {
    if (!FindForm)
        return;
    FindForm->txtFind->clear();
    FindForm->show();
    FindForm->raise();
    FindForm->activateWindow();
}

void TMainForm::ButtonAboutClick() {
    if (!AboutBox)
        return;
    AboutBox->show();
    AboutBox->raise();
    AboutBox->activateWindow();
}

void TMainForm::ImageBoyClick() {
    RadioBoy->setChecked(true);
}
void TMainForm::ImageGirlClick() {
    RadioGirl->setChecked(true);
}

void TMainForm::clipboard(ClipOp op) {
    auto* edit = qobject_cast<QLineEdit*>(focusWidget());
    if (!edit)
        return;
    switch (op) {
    case ClipOp::Cut:
        // A read-only field copies its selection on cut and is not changed.
        if (edit->isReadOnly())
            edit->copy();
        else
            edit->cut();
        break;
    case ClipOp::Copy:
        edit->copy();
        break;
    case ClipOp::Paste:
        if (!edit->isReadOnly())
            edit->paste();
        break;
    }
}

void TMainForm::MenuCutClick() {
    clipboard(ClipOp::Cut);
}
void TMainForm::MenuCopyClick() {
    clipboard(ClipOp::Copy);
}
void TMainForm::MenuPasteClick() {
    clipboard(ClipOp::Paste);
}

void TMainForm::FormShortCut(int& key) {
    auto press = [&key](int code, bool condition, toolkit::SpeedButton* b) {
        if (key == code && condition) {
            b->Click();
            key = 0;
        }
    };
    press(Qt::Key_PageUp, ButtonPre->Enabled(), ButtonPre);
    press(Qt::Key_PageDown, ButtonNext->Enabled(), ButtonNext);
    press(Qt::Key_End, ButtonLast->Enabled(), ButtonLast);
    press(Qt::Key_Home, ButtonFirst->Enabled(), ButtonFirst);
    if (key == Qt::Key_Enter)
        key = Qt::Key_Return; // both Enter keys are one key to the rule
    press(Qt::Key_Return, ButtonDone->Visible() && ButtonDone->Enabled(), ButtonDone);
    press(Qt::Key_Return, ButtonSubmit->Visible(), ButtonSubmit);
    press(Qt::Key_Escape, ButtonCancel->Visible() && ButtonCancel->Enabled(), ButtonCancel);
}

void TMainForm::FomrMouseWheel(int amount) {
    if (amount > 0 && ButtonPre->Enabled()) {
        if (++WheelCount == 2) {
            ButtonPre->Click();
            WheelCount = 0;
        }
    } else if (amount < 0 && ButtonNext->Enabled()) {
        if (++WheelCount == 2) {
            ButtonNext->Click();
            WheelCount = 0;
        }
    }
}

// ---------------------------------------------------------------- password

void TMainForm::CheckPassword(std::string_view password) {
    PasswordAttemptCancelled = false;
    if (WrongPwdCount >= 15) {
        m_services.MessageDlg(QStringLiteral("密码错误次数太多(超过15次)，或者文件损坏，退出！"),
                              toolkit::MsgKind::Warning, toolkit::MsgButtons::Ok);
        if (Store.PwdFile.isOpen())
            Store.PwdFile.close();
        DeleteFileQuiet(PathOf("pwd.tvn"));
        StopProgram(1);
        return;
    }
    const QString working = QStringLiteral("正在验证密码，请稍候……");
    if (Store.Encrypted) {
        // Right when the store decrypts and authenticates whole; nothing is written before.
        std::unique_ptr<SealKey> key =
            DeriveSealKey(PasswordDlg, password, Store.Header.salt, Store.Header.params, working);
        if (!key) {
            PasswordAttemptCancelled = true;
            return;
        }
        try {
            if (Store.OpenEncrypted(*key) == OpenResult::Opened) {
                Store.SetSealKey(std::move(key));
                Unlocked = true;
            }
        } catch (const EStoreDamaged& e) {
            storeDamaged(e.path());
            return;
        }
    } else {
        if (!Store.Extracted) {
            if (Store.PwdFile.isOpen())
                Store.PwdFile.close();
            Store.UnsealStore();
        }
        if (Store.StoredDigest == Store.CurrentKey) {
            // A store in the scrambled format: the next Save encrypts it, with a key made
            // now from the password just typed and a new salt.
            std::unique_ptr<SealKey> key =
                DeriveSealKey(PasswordDlg, password, SealKey::NewSalt(), SealKdfParams(), working);
            if (!key) {
                PasswordAttemptCancelled = true;
                return;
            }
            Store.SetSealKey(std::move(key));
            Unlocked = true;
        }
    }
    if (!Unlocked) {
        ++WrongPwdCount;
        m_services.MessageDlg(QStringLiteral("密码错误%1次！").arg(WrongPwdCount),
                              toolkit::MsgKind::Error, toolkit::MsgButtons::Ok);
        // A fresh dialog is on the screen before the old one closes.
        PasswordDlg = new TPasswordDlg(this);
        PasswordDlg->TakeKeyboard();
        PasswordDlg->repaint();
        return;
    }
    if (Store.PwdFile.isOpen())
        Store.PwdFile.close();
    DeleteFileQuiet(PathOf("pwd.tvn"));
    loadRecordsOfferingRecovery();
}

std::unique_ptr<SealKey> TMainForm::DeriveSealKey(QWidget* over, std::string_view password,
                                                  const Salt& salt, KdfParams params,
                                                  const QString& label) {
    // The thread owns its copy of the password and the key it makes: a cancelled
    // derivation runs to its end after this returns, and then frees (wipes) both.
    auto secret = std::make_shared<SecretBytes>(password);
    auto made = std::make_shared<std::unique_ptr<SealKey>>();
    const bool finished = toolkit::RunWithProgress(
        over ? over : this, QString::fromUtf8(kAppTitle), label,
        [secret, made, salt, params] { *made = SealKey::Derive(secret->view(), salt, params); });
    if (!finished)
        return nullptr;
    return std::move(*made);
}

void TMainForm::storeDamaged(const std::string& sealedPath) {
    m_services.MessageDlg(
        QStringLiteral("通讯录文件 %1 已损坏或被改动，无法打开。该文件保持原样，未作任何改动。 !_@")
            .arg(QFile::decodeName(QByteArray::fromStdString(sealedPath))),
        toolkit::MsgKind::Error, toolkit::MsgButtons::Ok);
    for (TextFile* f : {&Store.DataFile, &Store.PwdFile})
        if (f->isOpen())
            f->close();
    DeleteFileQuiet(PathOf(kUnsealedFile));
    StopProgram(1);
}

void TMainForm::MenuSyncSettingsClick() {
    auto* dialog = new TSyncSettingsForm(this);
    dialog->show();
}

void TMainForm::MenuSyncClick() {
    const RecordsChangedNotice notice(*this);
    SyncNow(*this);
}

void TMainForm::MenuBirthdaysClick() {
    auto* dialog =
        new TBirthdaySettingsForm(QFile::decodeName(QByteArray::fromStdString(Store.dir())), this);
    RegisterDialog(dialog);
    dialog->show();
}

void TMainForm::MenuBirthdayCalendarClick() {
    ExportBirthdayCalendar(this, m_services, PathOf(kWorkingFile),
                           QFile::decodeName(QByteArray::fromStdString(Store.dir())),
                           QDate::currentDate());
}

void TMainForm::MenuPSetClick() {
    auto* dialog = new TFormPSet(this);
    dialog->SetOldKey(Store.NoPassword, Store.CurrentKey);
    dialog->show();
    dialog->repaint();
}
