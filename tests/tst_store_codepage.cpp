// Conversion between the controls' text and the files' code page 936 bytes.

#include "store/codepage.h"
#include "support/store_testutil.h"

#include <QtTest>

using storetest::fromHex;
using storetest::hex;

// Pins down which bytes a text becomes and which text comes back from them. Each data-driven test
// is a pair: the _data slot fills a table, and the slot of the same name runs once per row. Bytes
// are written as hex text, so the encode test turns its result into hex and the decode test turns
// its input back into bytes. The slots share no state and can run in any order.
class TstStoreCodePage : public QObject {
    Q_OBJECT

private slots:
    void encode_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes"); // hex
        QTest::newRow("ASCII") << QStringLiteral("Tom 12@a.cn")
                               << QByteArray("54 6f 6d 20 31 32 40 61 2e 63 6e");
        QTest::newRow("GBK Chinese") << QStringLiteral("张三") << QByteArray("d5 c5 c8 fd");
        QTest::newRow("full-width colon") << QStringLiteral("：") << QByteArray("a3 ba");
        QTest::newRow("euro as in code page 936")
            << QStringLiteral("a€b") << QByteArray("61 80 62");
        // Needs the four-byte GB18030 form: 0x1F600 - 0x10000 = 62976 = 4*12600 + 9*1260 + 123*10
        // + 6, and adding these digits to 0x90, 0x30, 0x81 and 0x30 gives 94 39 fc 36.
        QTest::newRow("outside GBK kept, not '?'")
            << QString::fromUtf8("\xF0\x9F\x98\x80") << QByteArray("94 39 fc 36");
    }
    void encode() {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        const std::string encoded = ToCodePage(text);
        QCOMPARE(QByteArray::fromStdString(hex(encoded)), bytes);
        // The length must agree with the bytes really produced, four-byte forms included.
        QCOMPARE(CodePageLength(text), int(encoded.size()));
        QCOMPARE(FromCodePage(encoded), text);
    }

    void roundTrip_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("names and address") << QStringLiteral("王小明 北京市海淀区中关村大街1号");
        QTest::newRow("mixed") << QStringLiteral("备注: see www.example.cn ^_^ 保存完毕！");
        QTest::newRow("rare ideograph") << QString::fromUtf8("\xF0\xA0\x80\x80 \xE4\xB6\xB5");
        QTest::newRow("euro between Chinese") << QStringLiteral("价格€5元€");
        // A null QString compares equal to an empty one, so either result passes.
        QTest::newRow("empty") << QString();
    }
    void roundTrip() {
        QFETCH(QString, text);
        QCOMPARE(FromCodePage(ToCodePage(text)), text);
    }

    void decode_data() {
        QTest::addColumn<QByteArray>("bytes"); // hex
        QTest::addColumn<QString>("text");
        QTest::newRow("lone 0x80 is the euro sign") << QByteArray("80") << QStringLiteral("€");
        QTest::newRow("0x80 between characters")
            << QByteArray("d5 c5 80 41") << QStringLiteral("张€A");
        // 0x80 as the second byte of a pair belongs to that pair.
        QTest::newRow("0x80 inside a pair") << QByteArray("81 80 80") << QStringLiteral("亐€");
    }
    void decode() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(FromCodePage(fromHex(bytes.constData())), text);
    }

    // The dialogs limit lengths in bytes: two per Chinese character.
    void lengthInBytes() {
        QCOMPARE(CodePageLength(QString(128, QChar(0x4E2D))), 256); // 中
        // 1 + 1 + 2 bytes, although the QString holds only 3 characters.
        QCOMPARE(CodePageLength(QStringLiteral("ab中")), 4);
    }
};

QTEST_GUILESS_MAIN(TstStoreCodePage)
#include "tst_store_codepage.moc"
