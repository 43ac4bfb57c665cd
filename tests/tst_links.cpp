// Web and mail links, choosing a photo, the photo viewer and the About box.

#include "support/harness.h"

#include <QtTest>

using toolkit::MsgResult;

namespace {

const QString kFilter = QStringLiteral(
    "全部 (*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf);;JPEG Image File (*.jpg);;"
    "JPEG Image File (*.jpeg);;位图 (*.bmp);;图标 (*.ico);;扩展元文件 (*.emf);;元文件 (*.wmf)");

QString fixture(const char* name) {
    return QStringLiteral(TOLVANE_FIXTURES "/pictures/") + QString::fromLatin1(name);
}

// The box around the pure red pixels of a rendered widget.
QRect redArea(QWidget* w) {
    const QImage img = w->grab().toImage();
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60)
                box |= QRect(x, y, 1, 1);
        }
    return box;
}

} // namespace

class TstLinks : public QObject {
    Q_OBJECT

    std::unique_ptr<Harness> h;

    // The splash would take the pointer from the clicks these tests make.
    TMainForm& startWith(const std::vector<RecordSpec>& recs) {
        TMainForm& f = StartWith(h, recs);
        CloseSplash();
        return f;
    }

    toolkit::Edit* field(TMainForm& f, const QString& name) {
        return f.findChild<toolkit::Edit*>(name);
    }

    // A user's click: the mouse moves onto the field, then clicks it.
    // (Qt drops a move to where the pointer already is, so it moves twice.)
    static void moveAndClick(toolkit::Edit* e) {
        QTest::mouseMove(e, QPoint(4, 4));
        QTest::mouseMove(e, QPoint(10, 10));
        QTest::mouseClick(e, Qt::LeftButton, {}, QPoint(10, 10));
    }

    QImage load(const QString& path) { return LoadPicture(path); }

private slots:
    void cleanup() { h.reset(); }

    void webLinks_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("opened"); // empty: nothing opens
        const struct {
            const char* row;
            const char* text;
            const char* opened;
        } cases[] = {
            {"www. kept", "www.example.com", "www.example.com"},
            {"http:// kept", "http://example.com/a?b=1", "http://example.com/a?b=1"},
            {"bare host", "example.com", "http://example.com"},
            {"capital WWW.", "WWW.example.com", "http://WWW.example.com"},
            {"capital HTTP://", "HTTP://example.com", "http://HTTP://example.com"},
            {"https://", "https://example.com", "http://https://example.com"},
            {"ftp://", "ftp://example.com", "http://ftp://example.com"},
            {"www without dot", "wwwexample.com", "http://wwwexample.com"},
            {"Chinese", "例子.中国", "http://例子.中国"},
            {"placeholder", "-", ""},
        };
        for (const char* f : {"txtCompanyweb", "txtHomepage"})
            for (const auto& c : cases)
                QTest::addRow("%s, %s", f, c.row)
                    << QString::fromLatin1(f) << QString::fromUtf8(c.text)
                    << QString::fromUtf8(c.opened);
    }
    void webLinks() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, opened);
        TMainForm& f = startWith(Numbered(1));
        toolkit::Edit* e = this->field(f, field);
        e->setText(text);
        moveAndClick(e);
        QCOMPARE(e->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(h->services.opened, opened.isEmpty() ? QStringList{} : QStringList{opened});
        QVERIFY(h->services.shown.isEmpty());
    }

    void mailLinks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("opens");
        QTest::newRow("plain") << "a@b.c" << true;
        QTest::newRow("dot before @") << "first.last@example" << true;
        QTest::newRow("Chinese") << "张三@例子.中国" << true;
        QTest::newRow("no @") << "ab.c" << false;
        QTest::newRow("no dot") << "a@bc" << false;
        QTest::newRow("begins with @") << "@a.b" << false;
        QTest::newRow("begins with dot") << ".a@b" << false;
        QTest::newRow("placeholder") << "-" << false;
        QTest::newRow("empty") << "" << false;
        // 丂 is 81 40 in the code page: its second byte is "@", but no "@" is shown.
        QTest::newRow("no @ character") << "丂.com" << false;
    }
    void mailLinks() {
        QFETCH(QString, text);
        QFETCH(bool, opens);
        TMainForm& f = startWith(Numbered(1));
        f.txtEmail->setText(text);
        moveAndClick(f.txtEmail);
        QCOMPARE(h->services.opened,
                 opens ? QStringList{QStringLiteral("mailto:") + text} : QStringList{});
    }

    void linksFollowTheCursorOfTheLastMove_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("opened");
        QTest::newRow("company web") << "txtCompanyweb"
                                     << "www.a.cn"
                                     << "www.a.cn";
        QTest::newRow("home page") << "txtHomepage"
                                   << "b.cn"
                                   << "http://b.cn";
        QTest::newRow("e-mail") << "txtEmail"
                                << "c@d.cn"
                                << "mailto:c@d.cn";
    }
    void linksFollowTheCursorOfTheLastMove() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, opened);
        TMainForm& f = startWith(Numbered(2));
        toolkit::Edit* e = this->field(f, field);
        e->setText(text);
        // Moved over in view mode: the hand. Switching to edit mode keeps it, so a click there
        // before the mouse moves again still opens the link.
        moveAndClick(e);
        QCOMPARE(h->services.opened, QStringList{opened});
        f.ButtonChange->Click();
        QVERIFY(!e->isReadOnly());
        QCOMPARE(e->cursor().shape(), Qt::PointingHandCursor);
        e->setText(text);
        QTest::mouseClick(e, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(h->services.opened, (QStringList{opened, opened}));
        h->services.opened.clear();
        // Edit mode: the field is editable, the cursor the arrow, nothing opens.
        moveAndClick(e);
        QCOMPARE(e->cursor().shape(), Qt::ArrowCursor);
        QVERIFY(h->services.opened.isEmpty());
        // Back in view mode: a click without a move over the field still finds the arrow.
        f.ButtonCancel->Click();
        QCOMPARE(e->cursor().shape(), Qt::ArrowCursor);
        e->setText(text);
        QTest::mouseClick(e, Qt::LeftButton, {}, QPoint(10, 10));
        QVERIFY(h->services.opened.isEmpty());
        // Moved over in view mode: the hand, and the link opens.
        moveAndClick(e);
        QCOMPARE(h->services.opened, QStringList{opened});
        QVERIFY(h->services.shown.isEmpty());
    }

    void firstCancelEmptiesThePath() {
        TMainForm& f = startWith(Numbered(1));
        f.ButtonChange->Click();
        const QImage before = f.ImagePhoto->picture();
        QCOMPARE(f.txtPic->text(), QStringLiteral("-"));
        QTest::mouseClick(f.ButtonPic, Qt::LeftButton);
        QCOMPARE(h->services.lastFilter, kFilter);
        QVERIFY(f.txtPic->text().isEmpty());
        QCOMPARE(f.ImagePhoto->picture(), before);
        QVERIFY(h->services.shown.isEmpty());
    }

    void laterCancelReloadsTheLastChosenFile() {
        TMainForm& f = startWith(Numbered(2));
        const QString jpg = fixture("photo.jpg");
        const QString bmp = fixture("photo.bmp");
        f.ButtonChange->Click();
        h->services.pictures.push_back(jpg);
        QTest::mouseClick(f.ButtonPic, Qt::LeftButton);
        QCOMPARE(f.txtPic->text(), jpg);
        QCOMPARE(f.ImagePhoto->picture(), load(jpg));
        // Another photo in between, then Cancel: the last file opened comes back.
        f.txtPic->setText(bmp);
        f.ImagePhoto->setPicture(load(bmp));
        QTest::mouseClick(f.ButtonPic, Qt::LeftButton);
        QCOMPARE(f.txtPic->text(), jpg);
        QCOMPARE(f.ImagePhoto->picture(), load(jpg));
        // Kept for the run, across commands.
        f.ButtonCancel->Click();
        f.ButtonNew->Click();
        QVERIFY(f.txtPic->text().isEmpty());
        QTest::mouseClick(f.ButtonPic, Qt::LeftButton);
        QCOMPARE(f.txtPic->text(), jpg);
        QVERIFY(h->services.shown.isEmpty());
    }

    void aPictureThatCannotBeLoaded_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error"); // %1: the path
        QTest::newRow("unknown extension") << "photo.png" << ReadBytes(fixture("photo.jpg"))
                                           << QStringLiteral("未知的图象文件扩展名 (.png)");
        QTest::newRow("damaged JPEG") << "broken.jpg" << ReadBytes(fixture("photo.jpg")).left(200)
                                      << QStringLiteral("图象文件已损坏 (%1)");
        QTest::newRow("text named JPEG")
            << "notes.jpg" << QByteArray("no picture\r\n") << QStringLiteral("图象文件已损坏 (%1)");
    }
    void aPictureThatCannotBeLoaded() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        TMainForm& f = startWith(Numbered(1));
        const QString path = h->dir() + QLatin1Char('/') + name;
        WriteBytes(path, bytes);
        f.ButtonChange->Click();
        const QImage before = f.ImagePhoto->picture();
        h->services.pictures.push_back(path);
        QTest::mouseClick(f.ButtonPic, Qt::LeftButton);
        QCOMPARE(h->services.shown.size(), 1);
        QCOMPARE(h->services.shown[0].kind, QStringLiteral("error report"));
        QCOMPARE(h->services.shown[0].text,
                 error.contains(QLatin1String("%1")) ? error.arg(path) : error);
        QCOMPARE(f.txtPic->text(), path);
        QCOMPARE(f.ImagePhoto->picture(), before);
        QVERIFY(f.ButtonSubmit->Visible()); // still editing
    }

    void viewerShowsACopy() {
        std::vector<RecordSpec> recs = Numbered(2);
        recs[0].pic = fixture("photo.jpg").toStdString();
        TMainForm& f = startWith(recs);
        TPhotoForm& v = *h->m_photo;
        QCOMPARE(v.windowTitle(), QStringLiteral("显示照片"));
        QCOMPARE(v.size(), QSize(640, 480));
        QCOMPARE(v.ImagePhoto->geometry(), QRect(0, 0, 640, 480));
        QCOMPARE(v.ImagePhoto->objectName(), QStringLiteral("ImagePhoto"));
        QCOMPARE(v.palette().color(QPalette::Window), QColor(Qt::white));
        QVERIFY(v.isHidden());

        const QImage photo = f.ImagePhoto->picture();
        QCOMPARE(photo, load(fixture("photo.jpg")));
        QTest::mouseClick(f.ImagePhoto, Qt::LeftButton);
        QVERIFY(v.isVisible());
        QCOMPARE(v.ImagePhoto->picture(), photo);
        // A copy: showing another record does not change it.
        f.ButtonNext->Click();
        QVERIFY(f.ImagePhoto->picture() != photo);
        QCOMPARE(v.ImagePhoto->picture(), photo);
        // Clicking the viewer's picture hides it; so does its close box.
        QTest::mouseClick(v.ImagePhoto, Qt::LeftButton);
        QVERIFY(v.isHidden());
        // In edit mode too, and again with the photo now shown.
        f.ButtonChange->Click();
        QTest::mouseClick(f.ImagePhoto, Qt::LeftButton);
        QVERIFY(v.isVisible());
        QCOMPARE(v.ImagePhoto->picture(), f.ImagePhoto->picture());
        QVERIFY(v.close());
        QVERIFY(v.isHidden());
        QVERIFY(h->services.shown.isEmpty());
    }

    void viewerScalesDownOnly_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("area");
        QTest::newRow("small, own size, centred") << QSize(100, 80) << QRect(270, 200, 100, 80);
        QTest::newRow("wide, scaled down") << QSize(1600, 600) << QRect(0, 120, 640, 240);
        QTest::newRow("tall, scaled down") << QSize(480, 960) << QRect(200, 0, 240, 480);
        QTest::newRow("exact fit") << QSize(640, 480) << QRect(0, 0, 640, 480);
    }
    void viewerScalesDownOnly() {
        QFETCH(QSize, size);
        QFETCH(QRect, area);
        h = std::make_unique<Harness>();
        QImage red(size, QImage::Format_RGB32);
        red.fill(Qt::red);
        const QString path = h->dir() + QStringLiteral("/red.bmp");
        QVERIFY(red.save(path, "BMP"));
        RecordSpec r;
        r.name = "red";
        r.pic = path.toStdString();
        WriteSealedStore(h->dir(), RecordsText({r}));
        TMainForm& f = h->start();
        CloseSplash();
        h->services.shown.clear();
        QTest::mouseClick(f.ImagePhoto, Qt::LeftButton);
        QVERIFY(h->m_photo->isVisible());
        QCOMPARE(redArea(h->m_photo.get()), area);
        // The main window's 160 x 120 box always fits the picture.
        const QRect inMain = redArea(f.ImagePhoto);
        QVERIFY(inMain.width() == 160 || inMain.height() == 120);
    }

    void aboutBox() {
        TMainForm& f = startWith(Numbered(1));
        TAboutBox& a = *h->m_about;
        QCOMPARE(a.windowTitle(), QStringLiteral("About"));
        QCOMPARE(a.size(), QSize(298, 213));
        QVERIFY(a.isHidden());
        QCOMPARE(a.Panel1->size(), QSize(281, 161));
        QCOMPARE(a.ProgramIcon->size(), QSize(65, 57));
        QVERIFY(a.ProgramIcon->hasScaledContents());
        QVERIFY(!a.ProgramIcon->pixmap().isNull());
        QVERIFY(a.ProductName->text().endsWith(QLatin1String("Tolvane")));
        QCOMPARE(a.Version->text(), QStringLiteral("Version 0.3.0.0"));
        QVERIFY(a.Copyright->text().contains(QStringLiteral("Copyright")));
        QVERIFY(!a.Comments->text().isEmpty() && a.Comments->wordWrap());
        QVERIFY(!a.Other->text().isEmpty());
        QCOMPARE(a.OKButton->text(), QStringLiteral("OK"));
        QCOMPARE(a.OKButton->size(), QSize(75, 25));
        QVERIFY(a.OKButton->isDefault());
        for (const char* name : {"Panel1", "ProgramIcon", "ProductName", "Version", "Copyright",
                                 "Comments", "Other", "OKButton"})
            QVERIFY2(a.findChild<QWidget*>(QString::fromLatin1(name)), name);

        f.ButtonAbout->Click();
        QVERIFY(a.isVisible());
        QTest::mouseClick(a.OKButton, Qt::LeftButton);
        QVERIFY(a.isHidden());
        // Enter on the focused default button, and the close box, hide it too.
        f.MenuAbout->Click();
        QVERIFY(QTest::qWaitForWindowActive(&a));
        a.OKButton->setFocus();
        QTest::keyClick(a.windowHandle(), Qt::Key_Return);
        QVERIFY(a.isHidden());
        f.ButtonAbout->Click();
        QVERIFY(a.close());
        QVERIFY(a.isHidden());
        f.ButtonAbout->Click();
        QVERIFY(a.isVisible());
        QVERIFY(h->services.shown.isEmpty());
    }
};

QTEST_MAIN(TstLinks)
#include "tst_links.moc"
