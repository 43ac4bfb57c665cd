// The text-file layer: line, end-of-file and integer rules, error codes, and
// buffered writing.

#include "store/errors.h"
#include "store/faults.h"
#include "store/textfile.h"
#include "support/store_testutil.h"
#include "support/unprivileged.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace storetest;

namespace {
constexpr size_t kBlock = 256 * 1024; // the layer's read buffer

// Operations whose error codes are checked.
enum class Op {
    ResetMissing,
    ResetMissingFolder,
    AppendMissing,
    CloseUnopened,
    CloseTwice,
    ReadClosed,
    EofClosed,
    ReadOutput,
    EofOutput,
    ReadIntOutput,
    WriteInput,
    WriteClosed,
    ResetFolder,
};
} // namespace
Q_DECLARE_METATYPE(Op)

class TstStoreTextFile : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::string file(const char* name) const { return m_dir.filePath(name).toStdString(); }

    // Reads whole lines until the end of the file.
    QByteArrayList readAllLines(const std::string& bytes) {
        writeFile(file("t.txt"), bytes);
        TextFile f(file("t.txt"));
        f.reset();
        QByteArrayList lines;
        while (!f.eof() && lines.size() < 100)
            lines << QByteArray::fromStdString(f.readLn());
        return lines;
    }

private slots:
    void init() { QVERIFY(m_dir.isValid()); }
    void cleanup() {
        SetWriteFaultForTesting(-1);
        for (const auto& name : listDir(m_dir.path().toStdString()))
            ::unlink(file(name.c_str()).c_str());
    }

    void lines_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArrayList>("lines");
        using L = QByteArrayList;
        QTest::newRow("CR LF") << QByteArray("ab\r\ncd\r\n") << L{"ab", "cd"};
        QTest::newRow("lone LF reads as CR LF") << QByteArray("ab\ncd\n") << L{"ab", "cd"};
        QTest::newRow("CR inside a line dropped") << QByteArray("a\rb\r\n") << L{"ab"};
        QTest::newRow("CR CR LF") << QByteArray("ab\r\r\ncd\r\n") << L{"ab", "cd"};
        QTest::newRow("blanks kept") << QByteArray("  a b  \r\n\t\r\n") << L{"  a b  ", "\t"};
        QTest::newRow("empty lines") << QByteArray("\r\n\r\nx\r\n") << L{"", "", "x"};
        QTest::newRow("no final line break") << QByteArray("ab\r\ncd") << L{"ab", "cd"};
        QTest::newRow("Ctrl-Z at a line start ends the file") << QByteArray("ab\r\n\x1A"
                                                                            "cd\r\n")
                                                              << L{"ab"};
        QTest::newRow("Ctrl-Z ends the line it is in") << QByteArray("ab\x1A"
                                                                     "cd\r\nef\r\n")
                                                       << L{"ab"};
        QTest::newRow("high bytes are text")
            << QByteArray("\xD5\xC5\xC8\xFD\r\n") << L{"\xD5\xC5\xC8\xFD"};
        QTest::newRow("empty file") << QByteArray() << L{};
    }
    void lines() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArrayList, lines);
        QCOMPARE(readAllLines(bytes.toStdString()), lines);
    }

    // Lines longer than the read buffer, and line ends split across its edge.
    void longLines_data() {
        QTest::addColumn<int>("length");
        QTest::newRow("over 255 bytes") << 300;
        QTest::newRow("CR LF end a block") << int(kBlock - 2);
        QTest::newRow("CR ends a block, LF begins the next") << int(kBlock - 1);
        QTest::newRow("CR begins a block") << int(kBlock);
        QTest::newRow("several blocks") << int(3 * kBlock + 17);
    }
    void longLines() {
        QFETCH(int, length);
        std::string line(static_cast<size_t>(length), 'x');
        for (size_t i = 0; i < line.size(); i += 7)
            line[i] = static_cast<char>('a' + i % 26);
        const QByteArrayList lines = readAllLines(line + "\r\nnext\r\n");
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].toStdString() == line);
        QCOMPARE(lines[1], QByteArray("next"));
    }

    // readLine leaves the line end; skipLine consumes it; readLn does both.
    void lineEndStaysUntilSkipped() {
        writeFile(file("t.txt"), "ab\r\ncd\r\n");
        TextFile f(file("t.txt"));
        f.reset();
        QCOMPARE(f.readLine(), std::string("ab"));
        QCOMPARE(f.readLine(), std::string());
        f.skipLine();
        QCOMPARE(f.readLine(), std::string("cd"));
        f.skipLine();
        QVERIFY(f.eof());
    }

    // At the end nothing fails: lines read empty, integers 0, characters Ctrl-Z.
    void readingAtTheEnd_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("after the last line") << QByteArray("a\r\n");
        QTest::newRow("at a Ctrl-Z") << QByteArray("a\r\n\x1A\x1A tail");
    }
    void readingAtTheEnd() {
        QFETCH(QByteArray, bytes);
        writeFile(file("t.txt"), bytes.toStdString());
        TextFile f(file("t.txt"));
        f.reset();
        if (!bytes.isEmpty())
            f.readLn();
        QVERIFY(f.eof());
        QCOMPARE(f.readLn(), std::string());
        QCOMPARE(f.readInt(), 0);
        f.skipLine();
        QVERIFY(f.eof());
        QCOMPARE(f.readLine(), std::string());
        if (!bytes.contains('\x1A'))
            QCOMPARE(f.readChar(), '\x1A');
    }

    // skipLines scans whole blocks; it must stop where skipLine calls stop.
    void skipLinesMatchesSkipLine_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("CR LF lines") << QByteArray("a\r\nbb\r\n\r\nccc\r\nd");
        QTest::newRow("Ctrl-Z mid-line") << QByteArray("a\nb\nc\x1A"
                                                       "d\ne\n");
        QTest::newRow("Ctrl-Z after a line end") << QByteArray("a\nb\n\x1A\n\n");
        QTest::newRow("many short lines") << QByteArray("x\n").repeated(100);
        QByteArray mixed;
        for (int i = 0; i < 70000; ++i)
            mixed += QByteArray(i % 13, 'm') + (i % 3 ? "\r\n" : "\n");
        QTest::newRow("across buffer edges") << mixed;
    }
    void skipLinesMatchesSkipLine() {
        QFETCH(QByteArray, bytes);
        writeFile(file("t.txt"), bytes.toStdString());
        TextFile bulk(file("t.txt")), single(file("t.txt"));
        for (const int n : {1, 2, 3, 7, 19, 40000, 100000}) {
            bulk.reset();
            single.reset();
            for (int round = 0; round < 3; ++round) {
                bulk.skipLines(n);
                for (int i = 0; i < n; ++i)
                    single.skipLine();
                QCOMPARE(bulk.position(), single.position());
                QCOMPARE(bulk.readLn(), single.readLn());
            }
        }
    }

    void seekReturnsToAnOffset() {
        std::string text;
        for (int i = 0; i < 100000; ++i)
            text += "line " + std::to_string(i) + "\r\n";
        writeFile(file("t.txt"), text);
        TextFile f(file("t.txt"));
        f.reset();
        f.skipLines(10);
        const uint64_t tenth = f.position();
        QCOMPARE(tenth, uint64_t(text.find("line 10\r")));
        f.skipLines(90000); // beyond the buffer
        f.seek(tenth);
        QCOMPARE(f.readLn(), std::string("line 10"));
        f.seek(text.find("line 99999"));
        QCOMPARE(f.readLn(), std::string("line 99999"));
        QVERIFY(f.eof());
    }

    void readChar() {
        writeFile(file("t.txt"), "a\r\n\x1A");
        TextFile f(file("t.txt"));
        f.reset();
        QCOMPARE(f.readChar(), 'a');
        QCOMPARE(f.readChar(), '\r');
        QCOMPARE(f.readChar(), '\n');
        QVERIFY(f.eof());
        QCOMPARE(f.readChar(), '\x1A'); // raw: the byte itself
        QCOMPARE(f.readChar(), '\x1A'); // then the end
    }

    void readInt_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("invalid");
        QTest::addColumn<QByteArray>("rest"); // what is left unread, up to the end

        QTest::newRow("plain") << QByteArray("42\r\n") << 42 << false << QByteArray("\r\n");
        QTest::newRow("negative") << QByteArray("-7 x") << -7 << false << QByteArray(" x");
        QTest::newRow("plus sign") << QByteArray("+5") << 5 << false << QByteArray();
        QTest::newRow("blanks and line breaks skipped")
            << QByteArray(" \t\r\n\r\n  12\r\n") << 12 << false << QByteArray("\r\n");
        QTest::newRow("control bytes are blanks") << QByteArray("\x01\x1F"
                                                                "3 ")
                                                  << 3 << false << QByteArray(" ");
        QTest::newRow("largest") << QByteArray("2147483647") << 2147483647 << false << QByteArray();
        QTest::newRow("smallest") << QByteArray("-2147483648") << int(-2147483648LL) << false
                                  << QByteArray();
        QTest::newRow("run of 32 bytes") << QByteArray(31, '0') + "7" << 7 << false << QByteArray();
        QTest::newRow("run stops after 32 bytes")
            << QByteArray(31, '0') + "79 " << 7 << false << QByteArray("9 ");
        QTest::newRow("letter after digits")
            << QByteArray("12x 5") << 0 << true << QByteArray(" 5");
        QTest::newRow("letter") << QByteArray("x\r\n") << 0 << true << QByteArray("\r\n");
        QTest::newRow("sign alone") << QByteArray("- 1") << 0 << true << QByteArray(" 1");
        QTest::newRow("two signs") << QByteArray("+-1") << 0 << true << QByteArray();
        QTest::newRow("hexadecimal") << QByteArray("$1F") << 0 << true << QByteArray();
        QTest::newRow("overflow") << QByteArray("2147483648\r\n") << 0 << true
                                  << QByteArray("\r\n");
        QTest::newRow("Ctrl-Z ends the file first") << QByteArray("  \x1A"
                                                                  "5")
                                                    << 0 << false << QByteArray();
        QTest::newRow("Ctrl-Z ends the run") << QByteArray("5\x1A"
                                                           "6")
                                             << 5 << false << QByteArray();
    }
    void readInt() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, value);
        QFETCH(bool, invalid);
        QFETCH(QByteArray, rest);
        writeFile(file("t.txt"), bytes.toStdString());
        TextFile f(file("t.txt"));
        f.reset();
        if (invalid) {
            try {
                f.readInt();
                QFAIL("no error");
            } catch (const EInOutError& e) {
                QCOMPARE(e.code(), 106);
            }
        } else {
            QCOMPARE(f.readInt(), value);
        }
        QByteArray left;
        while (!f.eof())
            left += f.readChar();
        QCOMPARE(left, rest);
    }

    void errorCodes_data() {
        QTest::addColumn<Op>("op");
        QTest::addColumn<int>("code");
        QTest::newRow("reset, missing file") << Op::ResetMissing << 2;
        QTest::newRow("reset, missing folder") << Op::ResetMissingFolder << 3;
        QTest::newRow("append, missing file") << Op::AppendMissing << 2;
        QTest::newRow("reset, a folder") << Op::ResetFolder << 5;
        QTest::newRow("close, never opened") << Op::CloseUnopened << 103;
        QTest::newRow("close twice") << Op::CloseTwice << 103;
        QTest::newRow("read, closed") << Op::ReadClosed << 103;
        QTest::newRow("eof, closed") << Op::EofClosed << 103;
        QTest::newRow("read, open for output") << Op::ReadOutput << 104;
        QTest::newRow("eof, open for output") << Op::EofOutput << 104;
        QTest::newRow("read integer, open for output") << Op::ReadIntOutput << 104;
        QTest::newRow("write, open for input") << Op::WriteInput << 105;
        QTest::newRow("write, closed") << Op::WriteClosed << 103;
    }
    void errorCodes() {
        QFETCH(Op, op);
        QFETCH(int, code);
        writeFile(file("exists.txt"), "x\r\n");
        TextFile f(file("exists.txt"));
        try {
            switch (op) {
            case Op::ResetMissing:
                f.assign(file("missing.txt"));
                f.reset();
                break;
            case Op::ResetMissingFolder:
                f.assign(file("nofolder/missing.txt"));
                f.reset();
                break;
            case Op::AppendMissing:
                f.assign(file("missing.txt"));
                f.append();
                break;
            case Op::ResetFolder:
                f.assign(m_dir.path().toStdString());
                f.reset();
                break;
            case Op::CloseUnopened:
                f.close();
                break;
            case Op::CloseTwice:
                f.reset();
                f.close();
                f.close();
                break;
            case Op::ReadClosed:
                f.readLn();
                break;
            case Op::EofClosed:
                f.eof();
                break;
            case Op::ReadOutput:
                f.rewrite();
                f.readLn();
                break;
            case Op::EofOutput:
                f.append();
                f.eof();
                break;
            case Op::ReadIntOutput:
                f.rewrite();
                f.readInt();
                break;
            case Op::WriteInput:
                f.reset();
                f.writeLine("y");
                break;
            case Op::WriteClosed:
                f.write("y");
                break;
            }
            QFAIL("no error");
        } catch (const EInOutError& e) {
            QCOMPARE(e.code(), code);
            const QString text = QString::fromStdString(e.what());
            QVERIFY2(text.startsWith(QStringLiteral("I/O error %1: ").arg(code)), e.what());
        }
    }

    void accessDenied() {
        writeFile(file("locked.txt"), "x");
        ::chmod(file("locked.txt").c_str(), 0);
        // Root ignores file permissions: as root the file is opened as nobody.
        const AsUnprivilegedUser user(m_dir.path());
        TextFile f(file("locked.txt"));
        try {
            f.reset();
            QFAIL("no error");
        } catch (const EInOutError& e) {
            QCOMPARE(e.code(), 5);
        }
    }

    void writing() {
        TextFile f(file("w.txt"));
        f.rewrite();
        f.write("a");
        f.writeLine("b");
        f.writeInt(-12);
        f.writeInt(0);
        f.writeLn();
        f.writeInt(2147483647);
        f.close();
        QCOMPARE(readFile(file("w.txt")), std::string("ab\r\n-120\r\n2147483647"));

        f.append();
        f.writeLine("c");
        f.close();
        QCOMPARE(readFile(file("w.txt")), std::string("ab\r\n-120\r\n2147483647c\r\n"));

        f.rewrite();
        f.close();
        QCOMPARE(readFile(file("w.txt")), std::string());
    }

    // Files hold contacts in plain text: owner only, whatever the umask.
    void createdFilesArePrivate() {
        const mode_t old = ::umask(0);
        TextFile f(file("new.txt"));
        f.rewrite();
        f.close();
        ::umask(old);
        QCOMPARE(fileMode(file("new.txt")), 0600u);
    }

    // Opening an open handle closes it first, so buffered output reaches
    // the file before it is read back.
    void reopeningClosesFirst() {
        TextFile f(file("r.txt"));
        f.rewrite();
        f.writeLine("one");
        f.reset();
        QCOMPARE(f.readLn(), std::string("one"));
        f.append();
        f.writeLine("two");
        f.assign(file("r.txt"));
        QVERIFY(!f.isOpen());
        QCOMPARE(readFile(file("r.txt")), std::string("one\r\ntwo\r\n"));
    }

    // A full disk surfaces as error 101 at the latest on close.
    void writeFailure_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("buffered, fails on close") << 100;
        QTest::newRow("larger than the buffer") << int(2 * kBlock);
    }
    void writeFailure() {
        QFETCH(int, size);
        TextFile f(file("full.txt"));
        f.rewrite();
        SetWriteFaultForTesting(10);
        try {
            f.write(std::string(static_cast<size_t>(size), 'x'));
            f.close();
            QFAIL("no error");
        } catch (const EInOutError& e) {
            QCOMPARE(e.code(), 101);
        }
        // The failed bytes are not written again by a later close.
        if (f.isOpen())
            f.close();
        SetWriteFaultForTesting(-1);
        QCOMPARE(readFile(file("full.txt")), std::string(10, 'x'));
    }

    void moveKeepsTheOpenFile() {
        writeFile(file("m.txt"), "a\r\nb\r\n");
        TextFile f(file("m.txt"));
        f.reset();
        f.readLn();
        TextFile g(std::move(f));
        QVERIFY(g.isInput());
        QCOMPARE(g.readLn(), std::string("b"));
        QCOMPARE(g.path(), file("m.txt"));
    }
};

QTEST_GUILESS_MAIN(TstStoreTextFile)
#include "tst_store_textfile.moc"
