// The control contracts the windows are built on.

#include "toolkit/controls.h"
#include "toolkit/guard.h"
#include "toolkit/keyrouter.h"
#include "toolkit/services.h"
#include "toolkit/translations.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

#include "support/keys.h"
#include <functional>
#include <optional>
#include <stdexcept>

class TstToolkit : public QObject {
    Q_OBJECT
    QStringList reports;

private slots:
    void init() {
        reports.clear();
        toolkit::SetErrorReport([this](const QString& t) { reports << t; });
    }

    void ownStateIgnoresTheWindow() {
        QWidget window;
        auto* b = new toolkit::SpeedButton(QStringLiteral("新建"), &window);
        // Before the window is shown Qt calls every child invisible.
        QVERIFY(!b->isVisible());
        QVERIFY(b->Visible());
        window.setEnabled(false);
        QVERIFY(!b->isEnabled());
        QVERIFY(b->Enabled());
        b->SetEnabled(false);
        window.setEnabled(true);
        QVERIFY(!b->Enabled());
        b->SetVisible(false);
        QVERIFY(!b->Visible());
        b->SetVisible(true);
        QVERIFY(b->Visible());
        window.show();
        b->hide();
        QVERIFY(!b->Visible());
    }

    void programClickRunsEvenWhenDisabledOrHidden() {
        QWidget window;
        auto* b = new toolkit::SpeedButton(QStringLiteral("x"), &window);
        int runs = 0;
        b->OnClick = [&] { ++runs; };
        b->SetEnabled(false);
        b->Click();
        b->SetVisible(false);
        b->Click();
        QCOMPARE(runs, 2);
        // A user's click on a disabled button does nothing.
        window.show();
        b->SetVisible(true);
        QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(runs, 2);
        b->SetEnabled(true);
        QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(runs, 3);
    }

    void userClickErrorsAreReportedProgramClickErrorsPropagate() {
        QWidget window;
        auto* b = new toolkit::SpeedButton(QStringLiteral("x"), &window);
        b->OnClick = [] { throw std::runtime_error("I/O error 103"); };
        window.show();
        QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(reports, QStringList{QStringLiteral("I/O error 103")});
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, b->Click());
    }

    void menuItemProgramClickNeedsEnabled() {
        QObject owner;
        toolkit::MenuItem item(QStringLiteral("新建记录(&N)"), QStringLiteral("Ctrl+N"), &owner);
        QCOMPARE(item.text(), QStringLiteral("新建记录(&N)\tCtrl+N"));
        QVERIFY(item.shortcut().isEmpty());
        int runs = 0;
        item.OnClick = [&] { ++runs; };
        item.Click();
        item.SetEnabled(false);
        item.Click();
        item.trigger();
        QCOMPARE(runs, 1);
        // Hiding an item does not disable it.
        item.SetEnabled(true);
        item.SetVisible(false);
        QVERIFY(item.Enabled());
        item.SetVisible(true);
        item.SetEnabled(false);
        // Invisible but enabled still clicks.
        item.SetEnabled(true);
        item.SetVisible(false);
        item.Click();
        QCOMPARE(runs, 2);
    }

    void scrollBarClampsAndChangesSynchronously_data() {
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("changes");
        QTest::newRow("move inside") << 1 << 5 << 1 << "pos" << 3 << 3 << 1;
        QTest::newRow("same position") << 1 << 5 << 3 << "pos" << 3 << 3 << 0;
        QTest::newRow("above max clamps") << 1 << 5 << 5 << "pos" << 6 << 5 << 0;
        QTest::newRow("below min clamps") << 1 << 5 << 1 << "pos" << 0 << 1 << 0;
        QTest::newRow("max below position") << 1 << 5 << 5 << "max" << 4 << 4 << 1;
        QTest::newRow("max above position") << 1 << 5 << 2 << "max" << 9 << 2 << 0;
        QTest::newRow("min above position") << 0 << 1 << 0 << "min" << 1 << 1 << 1;
        QTest::newRow("min down keeps position") << 1 << 1 << 1 << "min" << 0 << 1 << 0;
    }
    void scrollBarClampsAndChangesSynchronously() {
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(int, start);
        QFETCH(QString, op);
        QFETCH(int, value);
        QFETCH(int, expected);
        QFETCH(int, changes);
        toolkit::ScrollBar sb;
        sb.SetMax(max);
        sb.SetMin(min);
        sb.SetPosition(start);
        QList<int> seen;
        sb.OnChange = [&] { seen << sb.Position(); };
        if (op == QLatin1String("pos"))
            sb.SetPosition(value);
        else if (op == QLatin1String("max"))
            sb.SetMax(value);
        else
            sb.SetMin(value);
        QCOMPARE(sb.Position(), expected);
        QCOMPARE(seen.size(), changes);
        if (changes)
            QCOMPARE(seen.first(), expected); // the handler sees the new position
        QCOMPARE(sb.value(), expected);
    }

    void scrollBarRunsHandlerBeforeAssignmentReturnsAndReenters() {
        toolkit::ScrollBar sb;
        sb.SetMax(10);
        int depth = 0, maxDepth = 0, runs = 0;
        sb.OnChange = [&] {
            ++runs;
            ++depth;
            maxDepth = std::max(maxDepth, depth);
            if (sb.Position() == 4)
                sb.SetPosition(4); // same position: no nested run
            if (sb.Position() == 5)
                sb.SetPosition(7); // moves: nested run before this returns
            --depth;
        };
        sb.SetPosition(4);
        QCOMPARE(runs, 1);
        sb.SetPosition(5);
        QCOMPARE(runs, 3);
        QCOMPARE(maxDepth, 2);
        QCOMPARE(sb.Position(), 7);
    }

    void scrollBarPositionChangeEnablesIt() {
        toolkit::ScrollBar sb;
        sb.SetMax(3);
        sb.SetEnabled(false);
        sb.SetPosition(1);
        QVERIFY(!sb.Enabled());
        sb.SetPosition(2);
        QVERIFY(sb.Enabled());
    }

    void scrollBarUserMovesRunTheHandlerGuarded() {
        toolkit::ScrollBar sb;
        sb.SetMax(3);
        QList<int> seen;
        sb.OnChange = [&] {
            seen << sb.Position();
            if (sb.Position() == 3)
                throw std::runtime_error("boom");
        };
        sb.triggerAction(QAbstractSlider::SliderSingleStepAdd);
        sb.triggerAction(QAbstractSlider::SliderToMaximum);
        QCOMPARE(seen, (QList<int>{2, 3}));
        QCOMPARE(sb.Position(), 3);
        QCOMPARE(reports, QStringList{QStringLiteral("boom")});
    }

    void timerTicksAreGuarded() {
        toolkit::Timer t(nullptr, 10);
        int ticks = 0;
        t.OnTimer = [&] {
            ++ticks;
            t.stop();
            throw std::runtime_error("tick failed");
        };
        t.start();
        QTRY_COMPARE(ticks, 1);
        QCOMPARE(reports, QStringList{QStringLiteral("tick failed")});
    }

    void keyDispatchOrder() {
        QWidget window;
        auto* field = new QLineEdit(&window);
        QObject owner;
        auto* item =
            new toolkit::MenuItem(QStringLiteral("新建记录(&N)"), QStringLiteral("Ctrl+N"), &owner);
        int itemRuns = 0;
        item->OnClick = [&] { ++itemRuns; };
        toolkit::KeyRouter router(&window);
        router.AddShortcut(QKeySequence(QStringLiteral("Ctrl+N")), item);
        QList<int> ruleKeys;
        router.SetKeyRule([&](int& key) {
            // QTest presses the modifier keys one by one; they are keys like any other.
            if (key != Qt::Key_Control)
                ruleKeys << key;
        });
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        field->setFocus();

        SendKey(field, Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(itemRuns, 1);
        QVERIFY(ruleKeys.isEmpty()); // consumed before the rule
        QCOMPARE(field->text(), QString());

        item->SetEnabled(false);
        SendKey(field, Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(itemRuns, 1);
        QVERIFY(ruleKeys.isEmpty()); // consumed although disabled

        SendKeys(field, QStringLiteral("ab"));
        QCOMPARE(field->text(), QStringLiteral("ab"));
        QCOMPARE(ruleKeys, (QList<int>{Qt::Key_A, Qt::Key_B}));

        // The rule never consumes: Home still moves the caret.
        SendKey(field, Qt::Key_Home);
        QCOMPARE(field->cursorPosition(), 0);
        QCOMPARE(ruleKeys.last(), int(Qt::Key_Home));

        // A disabled window takes no keys at all.
        ruleKeys.clear();
        window.setEnabled(false);
        SendKey(field, Qt::Key_C);
        QVERIFY(ruleKeys.isEmpty());
    }

    void otherWindowsOfferKeysToTheMainRule() {
        QWidget mainWindow, other;
        auto* field = new QLineEdit(&other);
        toolkit::KeyRouter router(&mainWindow);
        QList<int> mainKeys, ownKeys;
        router.SetKeyRule([&](int& key) { mainKeys << key; });
        router.AddWindow(&other, [&](int& key) {
            ownKeys << key;
            if (key == Qt::Key_Escape)
                key = 0;
        });
        other.show();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        field->setFocus();
        SendKey(field, Qt::Key_Home);
        SendKey(field, Qt::Key_Escape);
        QCOMPARE(ownKeys, (QList<int>{Qt::Key_Home, Qt::Key_Escape}));
        QCOMPARE(mainKeys, (QList<int>{Qt::Key_Home}));
        mainWindow.setEnabled(false);
        SendKey(field, Qt::Key_End);
        QCOMPARE(mainKeys, (QList<int>{Qt::Key_Home}));
    }

    void wheelEventsSentToTheWindowCountOnce() {
        QWidget window;
        toolkit::KeyRouter router(&window);
        QList<int> amounts;
        router.SetWheelRule([&](int a) { amounts << a; });
        for (int delta : {120, -120, 0}) {
            QWheelEvent e(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(&window, &e);
        }
        QCOMPARE(amounts, (QList<int>{120, -120, 0}));
    }

    // A question asked while a window that frees itself at its close is active (the splash
    // closes at its timer's tick) still waits for its answer, and nothing is freed twice.
    void questionOutlivesAClosingSplash() {
        auto* splash = new QWidget;
        splash->setAttribute(Qt::WA_DeleteOnClose);
        splash->show();
        QApplication::setActiveWindow(splash);
        QPointer<QWidget> watch(splash);
        QTimer::singleShot(50, splash, [splash] { splash->close(); });
        QTimer::singleShot(300, [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                    for (QAbstractButton* b : box->buttons())
                        if (b->text() == QStringLiteral("是[&Y]"))
                            b->click();
        });
        toolkit::RealServices services;
        const toolkit::MsgResult r = services.MessageDlg(
            QStringLiteral("问题？"), toolkit::MsgKind::Confirmation, toolkit::MsgButtons::YesNo);
        QCOMPARE(r, toolkit::MsgResult::Yes);
        QTRY_VERIFY(watch.isNull());
    }

    // Qt's own dialogs and buttons speak Chinese with the program; the program's own captions
    // stay as they are.
    void qtTextsInChinese() {
        QTranslator* translator = toolkit::InstallQtTranslations(qApp);
        QVERIFY(translator);
        const auto uninstall = qScopeGuard([translator] {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        });

        QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QCOMPARE(buttons.button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
        QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));

        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        const auto* box = dialog.findChild<QDialogButtonBox*>();
        QVERIFY(box);
        QCOMPARE(box->button(QDialogButtonBox::Open)->text(), QStringLiteral("打开(&O)"));
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"))->text(),
                 QStringLiteral("查找范围："));

        const auto question =
            toolkit::MakeMessageBox(QStringLiteral("确认"), QStringLiteral("问题？"),
                                    QMessageBox::Question, toolkit::MsgButtons::YesNo);
        QStringList captions;
        for (const QAbstractButton* b : question->buttons())
            captions << b->text();
        captions.sort();
        QCOMPARE(captions, (QStringList{QStringLiteral("否[&N]"), QStringLiteral("是[&Y]")}));
    }

    // A box as wide as its title needs beside the window manager's icon and buttons (about 100
    // pixels in a bold title font), whatever its text: Qt's own allowance cut "TolvaneV0.3" to
    // "T…3".
    void messageBoxShowsItsWholeTitle_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("icon");
        QTest::addColumn<bool>("yesNo");

        QTest::newRow("notice") << "TolvaneV0.3"
                                << "保存完毕！ ^_^" << int(QMessageBox::NoIcon) << false;
        QTest::newRow("error report")
            << "TolvaneV0.3"
            << "图象文件已损坏 (/home/user/照片/张三.jpg)" << int(QMessageBox::Critical) << false;
        QTest::newRow("long text of short lines")
            << "TolvaneV0.3"
            << "甲\n乙\n丙\n丁\n戊\n己\n庚\n辛" << int(QMessageBox::NoIcon) << false;
        QTest::newRow("question") << "确认"
                                  << "是否真的删除这个记录？ !_@" << int(QMessageBox::Question)
                                  << true;
        QTest::newRow("information") << "信息"
                                     << "!" << int(QMessageBox::Information) << false;
    }

    void messageBoxShowsItsWholeTitle() {
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(int, icon);
        QFETCH(bool, yesNo);

        const auto box =
            toolkit::MakeMessageBox(title, text, QMessageBox::Icon(icon),
                                    yesNo ? toolkit::MsgButtons::YesNo : toolkit::MsgButtons::Ok);
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
        titleFont.setBold(true);
        const int need = QFontMetrics(titleFont).horizontalAdvance(title) + 100;
        QVERIFY2(box->width() >= need,
                 qPrintable(QString("%1 wide, needs %2").arg(box->width()).arg(need)));
        // The text is not squeezed by it either.
        const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        QVERIFY(label->width() >= label->minimumSizeHint().width());
        box->close();
    }

    // ---- the program's real dialogs, driven as a user does -----------------------------------

    // The password prompt: its title and label, typed unseen, 确定 and 取消; Enter gives what was
    // typed, Esc nothing.
    void passwordPrompt_data() {
        QTest::addColumn<bool>("accept");
        QTest::newRow("Enter") << true;
        QTest::newRow("Esc") << false;
    }
    void passwordPrompt() {
        QFETCH(bool, accept);
        QString seen;
        whenModal([&](QWidget* w) {
            auto* box = qobject_cast<QInputDialog*>(w);
            QVERIFY(box);
            seen = box->windowTitle() + '|' + box->labelText() + '|' + box->okButtonText() + '|' +
                   box->cancelButtonText();
            auto* edit = box->findChild<QLineEdit*>();
            QVERIFY(edit);
            QCOMPARE(edit->echoMode(), QLineEdit::Password);
            QTest::keyClicks(edit, QStringLiteral("secret 1"));
            QTest::keyClick(edit, accept ? Qt::Key_Return : Qt::Key_Escape);
        });
        toolkit::RealServices services;
        const std::optional<QString> typed = services.AskPassword(
            QStringLiteral("同步"), QStringLiteral("服务器 a 上用户 b 的密码："));
        QCOMPARE(seen, QStringLiteral("同步|服务器 a 上用户 b 的密码：|确定|取消"));
        QCOMPARE(typed, accept ? std::optional<QString>(QStringLiteral("secret 1")) : std::nullopt);
    }

    // The information box with details: its text, the details behind their button, 确定 closes it.
    void detailsBox() {
        QString seen;
        whenModal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            QVERIFY(box);
            seen = box->windowTitle() + '|' + box->text() + '|' + box->detailedText();
            QVERIFY(box->findChild<QTextEdit*>()); // the details, shown on demand
            QStringList captions;
            for (QAbstractButton* b : box->buttons())
                if (box->buttonRole(b) != QMessageBox::ActionRole) // the details' own button
                    captions << b->text();
            QCOMPARE(captions, QStringList{QStringLiteral("确定")});
            QTest::keyClick(box, Qt::Key_Return);
        });
        toolkit::RealServices services;
        services.Inform(QStringLiteral("导入了 3 位联系人。"), QStringLiteral("张三\n李四\n王五"));
        QCOMPARE(seen, QStringLiteral("信息|导入了 3 位联系人。|张三\n李四\n王五"));
    }

    // The three-way question: its own captions in order, the first the default (Enter), Esc the
    // last, a click the one clicked.
    void threeWayQuestion_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("chosen");
        QTest::newRow("Enter") << "Enter" << 0;
        QTest::newRow("click the second") << "click" << 1;
        QTest::newRow("Esc") << "Esc" << 2;
    }
    void threeWayQuestion() {
        QFETCH(QString, how);
        QFETCH(int, chosen);
        const QStringList buttons{QStringLiteral("覆盖(&O)"), QStringLiteral("都保留(&K)"),
                                  QStringLiteral("取消")};
        QString seen;
        whenModal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            QVERIFY(box);
            seen = box->windowTitle() + '|' + box->text();
            QStringList captions;
            for (QAbstractButton* b : box->buttons())
                captions << b->text();
            QCOMPARE(captions, buttons);
            if (how == "Enter")
                QTest::keyClick(box, Qt::Key_Return);
            else if (how == "Esc")
                QTest::keyClick(box, Qt::Key_Escape);
            else
                QTest::mouseClick(box->buttons()[1], Qt::LeftButton);
        });
        toolkit::RealServices services;
        QCOMPARE(services.Choose(QStringLiteral("文件已存在。"), toolkit::MsgKind::Confirmation,
                                 buttons),
                 chosen);
        QCOMPARE(seen, QStringLiteral("确认|文件已存在。"));
    }

    // The file dialogs in Chinese: the type chosen in the type list comes back with the name
    // typed (the export writes the format of that type); opening gives the file picked.
    void fileDialogs_data() {
        QTest::addColumn<bool>("save");
        QTest::addColumn<int>("downs"); // presses of Down in the type list
        QTest::addColumn<bool>("accept");
        QTest::newRow("save as the first type") << true << 0 << true;
        QTest::newRow("save as the second type") << true << 1 << true;
        QTest::newRow("save cancelled") << true << 1 << false;
        QTest::newRow("open") << false << 0 << true;
        QTest::newRow("open cancelled") << false << 0 << false;
    }
    void fileDialogs() {
        QFETCH(bool, save);
        QFETCH(int, downs);
        QFETCH(bool, accept);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("通讯录.vcf"));
        if (!save) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const QStringList filters{QStringLiteral("vCard 文件 (*.vcf)"),
                                  QStringLiteral("CSV 文件 (*.csv)")};
        QString seen;
        whenModal([&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            QVERIFY(dialog);
            auto* type = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            QVERIFY(type && name && buttons);
            QStringList types;
            for (int i = 0; i < type->count(); ++i)
                types << type->itemText(i);
            QCOMPARE(types, filters);
            QStringList captions;
            for (QAbstractButton* b : buttons->buttons())
                captions << b->text();
            seen = dialog->windowTitle() + '|' + captions.join(',');
            for (int i = 0; i < downs; ++i)
                QTest::keyClick(type, Qt::Key_Down);
            // Set whole: typed key by key, the name's completion list would take the Enter.
            name->setText(path);
            QTest::keyClick(name, accept ? Qt::Key_Return : Qt::Key_Escape);
        });
        toolkit::RealServices services;
        if (save) {
            const std::optional<toolkit::FileChoice> c =
                services.SaveFile(nullptr, QStringLiteral("导出联系人"), filters);
            QCOMPARE(seen, QStringLiteral("导出联系人|保存,取消"));
            QCOMPARE(c.has_value(), accept);
            if (c) {
                QCOMPARE(c->path, path);
                QCOMPARE(c->filter, downs);
            }
        } else {
            const std::optional<QString> c =
                services.OpenFile(nullptr, QStringLiteral("导入联系人"), filters);
            QCOMPARE(seen, QStringLiteral("导入联系人|打开,取消"));
            QCOMPARE(c, accept ? std::optional<QString>(path) : std::nullopt);
        }
    }

private:
    // Runs f on the modal dialog the next call shows, once it is up (as a user answers it).
    static void whenModal(std::function<void(QWidget*)> f) {
        auto* poll = new QTimer;
        poll->setInterval(10);
        QObject::connect(poll, &QTimer::timeout, [poll, f = std::move(f)] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w || !w->isVisible())
                return;
            poll->stop();
            poll->deleteLater();
            f(w);
            // A check that failed above left the dialog open: closed, so the call returns.
            if (w->isVisible())
                if (auto* d = qobject_cast<QDialog*>(w))
                    d->reject();
        });
        poll->start();
    }
};

QTEST_MAIN(TstToolkit)
#include "tst_toolkit.moc"
