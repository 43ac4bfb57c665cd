// Records in the working file: reading and writing the 21 lines, and the
// positioning idioms built on them.

#include "store/errors.h"
#include "store/record.h"
#include "support/plainloops.h"
#include "support/store_testutil.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace storetest;

namespace {

// Checks reading, writing, counting, skimming and swapping of the working file, mostly by
// comparing them with simpler code or with text built by helpers. Records are turned into string
// lists here, one character per byte through Latin-1, so bytes of any encoding compare exactly and
// can be printed. The skimming tests open two handles on one file, one for the store's function
// and one for a plain read loop, and both must end with the same result, position and fields.
// Tests write data.tvn anew before they use it, so none depends on what another left there.
QStringList fields(const TFriendRecord& r) {
    QStringList out{QString::fromLatin1(r.Num), QString::fromLatin1(r.Name),
                    QString::number(r.Sex)};
    for (auto field : kFieldsAfterSex)
        out << QString::fromLatin1(r.*field);
    return out;
}

} // namespace
// Lets addColumn and QFETCH carry whole records in a QVariant. It specialises a Qt template, so it
// has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(TFriendRecord)

class TstStoreRecord : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::string file(const char* name) const { return m_dir.filePath(name).toStdString(); }

    // A handle open for reading on a working file holding `text`.
    TextFile openOn(const std::string& text) {
        // Each call replaces the file, so a handle from an earlier call should no longer be in
        // use.
        writeFile(file("data.tvn"), text);
        TextFile f(file("data.tvn"));
        f.reset();
        return f;
    }

private slots:
    void init() { QVERIFY(m_dir.isValid()); }

    void roundTrip_data() {
        QTest::addColumn<TFriendRecord>("record");
        QTest::newRow("sample") << sampleRecord(1);
        TFriendRecord blanks = sampleRecord(2);
        // Blanks at either end are part of the field and must survive, so neither the writer nor
        // the reader may trim.
        blanks.Name = "  Li Lei  ";
        blanks.Other = " ";
        blanks.Pic = "\t";
        QTest::newRow("leading and trailing blanks") << blanks;
        TFriendRecord longField = sampleRecord(3);
        longField.Address = std::string(300, '\xB5') + "end";
        longField.Other = std::string(70000, 'n');
        QTest::newRow("fields over 255 bytes") << longField;
        TFriendRecord dashes = sampleRecord(4);
        for (auto field : kFieldsAfterSex)
            dashes.*field = "-";
        QTest::newRow("blank fields as dashes") << dashes;
        TFriendRecord trailerLike = sampleRecord(5);
        // Lines are assigned to fields by their place in the record, so text of this form must
        // come back as ordinary content.
        trailerLike.Other = "PWD123";
        trailerLike.Yahoo = "NOPWD";
        QTest::newRow("note lines like a trailer") << trailerLike;
    }
    // Written by the store and read back: the same 20 strings and sex, and
    // on disk exactly the 21 lines of the layout.
    void roundTrip() {
        QFETCH(TFriendRecord, record);
        // The number line is written from the 7 passed separately, not from the record, so Num is
        // set to match what the read will return.
        record.Num = "#7";
        TextFile out(file("data.tvn"));
        out.rewrite();
        WriteNumberLine(out, 7);
        WriteRecordBody(out, record);
        out.close();
        // Comparing the raw bytes catches a layout error that the writer and the reader might
        // share and that the read back below would hide.
        QVERIFY(readFile(file("data.tvn")) == recordText(record, 7));

        TextFile in(file("data.tvn"));
        in.reset();
        TFriendRecord back;
        ReadRecord(in, back);
        QCOMPARE(fields(back), fields(record));
        QVERIFY(in.eof());
    }

    // Line ends written by other programs: lone LF, stray CRs.
    void foreignLineEnds() {
        // Removing the CRs leaves the same lines with LF alone, which must give the same fields.
        std::string text = recordText(sampleRecord(1), 1);
        std::string lf;
        for (char c : text)
            if (c != '\r')
                lf += c;
        TextFile f = openOn(lf);
        TFriendRecord r;
        ReadRecord(f, r);
        QCOMPARE(fields(r), fields(sampleRecord(1)));
    }

    void readPastTheEnd() {
        TextFile f = openOn(workingText(1));
        TFriendRecord r;
        ReadRecord(f, r);
        QVERIFY(f.eof());
        // The record still holds the first one's values here. A read at the end must replace them
        // with empty strings and a sex of 0 rather than leave them or throw.
        ReadRecord(f, r);
        QCOMPARE(r.Num, std::string());
        QCOMPARE(r.Sex, 0);
        for (auto field : kFieldsAfterSex)
            QCOMPARE(r.*field, std::string());
    }

    // A file cut short inside a record reads without error.
    void recordCutShort() {
        TextFile f = openOn("#1\r\nWang\r\n");
        // Starts filled, so the empty fields checked below prove that the read cleared them and
        // did not just stop at the cut.
        TFriendRecord r = sampleRecord(9);
        ReadRecord(f, r);
        QCOMPARE(r.Num, std::string("#1"));
        QCOMPARE(r.Name, std::string("Wang"));
        QCOMPARE(r.Sex, 0);
        QCOMPARE(r.Other, std::string());
    }

    void sexNotAnInteger() {
        std::string text = recordText(sampleRecord(1), 1);
        // Finds the first line that is exactly "1", which is the sex line; the number line "#1"
        // does not match because of its "#". Five bytes replace five, so only that line changes.
        text.replace(text.find("\r\n1\r\n"), 5, "\r\nx\r\n");
        TextFile f = openOn(text);
        TFriendRecord r;
        try {
            ReadRecord(f, r);
            QFAIL("no error");
        } catch (const EInOutError& e) {
            QCOMPARE(e.code(), 106);
        }
        // Read as far as the sex line.
        QCOMPARE(r.Num, std::string("#1"));
        QCOMPARE(r.Name, sampleRecord(1).Name);
        // The record started empty and the read stopped at the error, so the fields behind the sex
        // line were not filled.
        QCOMPARE(r.Nick, std::string());
    }

    void countRecords_data() {
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("count");
        QTest::newRow("empty file counts 1") << 0 << 1;
        QTest::newRow("one") << 1 << 1;
        QTest::newRow("three") << 3 << 3;
        // The minus sign is only a flag for the test below: three records are written, with the
        // Ctrl-Z placed after the second.
        QTest::newRow("Ctrl-Z after the second of three") << -3 << 2;
    }
    void countRecords() {
        QFETCH(int, records);
        QFETCH(int, count);
        std::string text = workingText(std::abs(records));
        // The text of three records begins with the text of two, so the length of the shorter one
        // is the offset just behind record 2.
        if (records < 0)
            text.insert(workingText(2).size(), "\x1A");
        writeFile(file("data.tvn"), text);
        TextFile f(file("data.tvn"));
        TFriendRecord r;
        // The handle has not been opened here: CountRecords does that itself and leaves the last
        // record it read in r.
        QCOMPARE(CountRecords(f, r), count);
        QVERIFY(f.eof());
        // An empty file also counts 1, but its one read found no number line, so there is no "#1"
        // to compare.
        if (records != 0)
            QCOMPARE(r.Num, "#" + std::to_string(count));
    }

    // After reset-and-read k of 3, the probe tells whether a record follows.
    void probe_data() {
        QTest::addColumn<int>("k");
        QTest::addColumn<bool>("atEnd");
        QTest::newRow("1 of 3") << 1 << false;
        QTest::newRow("2 of 3") << 2 << false;
        QTest::newRow("3 of 3") << 3 << true;
    }
    void probe() {
        QFETCH(int, k);
        QFETCH(bool, atEnd);
        writeFile(file("data.tvn"), workingText(3));
        TextFile f(file("data.tvn"));
        TFriendRecord r;
        ResetAndRead(f, r, k);
        QCOMPARE(fields(r), fields(sampleRecord(k)));
        const uint64_t after = f.position();
        // The position is compared before and after, because a peek must not consume input.
        // ProbeAtEnd comes last, as nothing is checked about the position it leaves.
        QCOMPARE(PeekAtEnd(f), atEnd);
        QCOMPARE(f.position(), after);
        QCOMPARE(ProbeAtEnd(f), atEnd);
    }

    void resetAndReadNone_data() {
        QTest::addColumn<int>("k");
        QTest::newRow("0") << 0;
        QTest::newRow("negative") << -2;
    }
    void resetAndReadNone() {
        QFETCH(int, k);
        writeFile(file("data.tvn"), workingText(2));
        TextFile f(file("data.tvn"));
        // Reading one record first moves the handle away from the start and fills r, so the two
        // checks below can tell a rewind from no action and an untouched record from a cleared
        // one.
        f.reset();
        TFriendRecord r;
        ReadRecord(f, r);
        ResetAndRead(f, r, k);
        QCOMPARE(r.Num, std::string("#1")); // untouched
        // Without the rewind this read would return "#2".
        ReadRecord(f, r);
        QCOMPARE(r.Num, std::string("#1")); // back at the start
    }

    // Reset-and-read, count-records, read-to-end and the name search skim
    // over records; on any input they must end exactly like plain ReadRecord
    // loops: same record, same position, same error. A peek changes nothing.
    void skimmingMatchesPlainReads_data() {
        QTest::addColumn<QByteArray>("text");
        const std::string five = workingText(5);
        auto lineStart = [&](int record, int line) { // 1-based
            size_t at = 0;
            for (int i = 1; i < (record - 1) * kRecordLines + line; ++i)
                at = five.find('\n', at) + 1;
            return at;
        };
        auto withLine = [&](int record, int line, const std::string& replacement) {
            std::string t = five;
            const size_t at = lineStart(record, line);
            // Takes the line out together with its LF, so the replacement has to bring its own
            // line end or it would join the next line.
            t.replace(at, t.find('\n', at) + 1 - at, replacement);
            return QByteArray::fromStdString(t);
        };
        QTest::newRow("well formed") << QByteArray::fromStdString(five);
        QTest::newRow("bad sex line in record 3") << withLine(3, 3, "x\r\n");
        QTest::newRow("bad sex line in record 1") << withLine(1, 3, "2x\r\n");
        QTest::newRow("blank sex line reads the next line") << withLine(2, 3, "\r\n");
        // The literal is split because a hex escape takes in all the hex digits that follow:
        // "\x1A3" would be one escape, not Ctrl-Z and a "3".
        QTest::newRow("Ctrl-Z inside record 2") << withLine(2, 9,
                                                            "12\x1A"
                                                            "3\r\n");
        QTest::newRow("cut inside record 4")
            << QByteArray::fromStdString(five.substr(0, lineStart(4, 8) + 3));
        std::string lf;
        for (char c : five)
            if (c != '\r')
                lf += c;
        QTest::newRow("lone LFs") << QByteArray::fromStdString(lf);
        std::string big;
        for (int n = 1; n <= 40; ++n) {
            TFriendRecord r = sampleRecord(n);
            // The note grows from 9977 bytes to 48080, so record boundaries fall at ever different
            // distances from a buffer edge.
            r.Other = std::string(static_cast<size_t>(9000 + 977 * n), 'o');
            big += recordText(r, n);
        }
        QTest::newRow("records across buffer edges") << QByteArray::fromStdString(big);
        QTest::newRow("empty") << QByteArray();
    }
    void skimmingMatchesPlainReads() {
        QFETCH(QByteArray, text);
        writeFile(file("data.tvn"), text.toStdString());
        TextFile f(file("data.tvn")), g(file("data.tvn"));
        // Sums up a run as one string: its result or error code, then the position, then the
        // fields. Position and fields are taken after an error too, so both sides must also stop
        // at the same place with the same half-read record.
        auto outcome = [](TextFile& file, TFriendRecord& r, const auto& run) {
            QString result;
            try {
                result = QString::number(run());
            } catch (const EInOutError& e) {
                result = QStringLiteral("error %1").arg(e.code());
            }
            return result + QStringLiteral(" at %1: ").arg(file.position()) +
                   fields(r).join(QLatin1Char('|'));
        };
        // Goes up to 42 so that even the input of 40 records is read past its end.
        for (int k = 0; k <= 42; ++k) {
            // Both records start with the same contents, so a field that one side leaves alone and
            // the other clears makes the strings differ.
            TFriendRecord r = sampleRecord(99), plain = sampleRecord(99);
            const QString skimmed = outcome(f, r, [&] {
                ResetAndRead(f, r, k);
                return 0;
            });
            const QString expected = outcome(g, plain, [&] {
                g.reset();
                for (int i = 0; i < k; ++i)
                    ReadRecord(g, plain);
                return 0;
            });
            QVERIFY2(skimmed == expected, qPrintable(QStringLiteral("k = %1").arg(k)));
            // The peek leaves the file where the reads left it.
            TFriendRecord peeked = sampleRecord(99);
            const QString afterPeek = outcome(f, peeked, [&] {
                ResetAndRead(f, peeked, k);
                PeekAtEnd(f);
                return 0;
            });
            QVERIFY2(afterPeek == expected, qPrintable(QStringLiteral("peek, k = %1").arg(k)));
        }
        TFriendRecord r = sampleRecord(99), plain = sampleRecord(99);
        const QString counted = outcome(f, r, [&] { return CountRecords(f, r); });
        const QString expected = outcome(g, plain, [&] {
            g.reset();
            int n = 0;
            // The end is tested after the read, which is why an empty file gives 1.
            do {
                ReadRecord(g, plain);
                ++n;
            } while (!g.eof());
            return n;
        });
        QCOMPARE(counted, expected);

        // Both sides get to the starting point with ResetAndRead, already compared above, so a
        // difference here comes from the reading to the end.
        for (int from = 0; from <= 5; ++from) {
            TFriendRecord r = sampleRecord(99), plain = sampleRecord(99);
            const QString toEnd = outcome(f, r, [&] {
                ResetAndRead(f, r, from);
                return ReadToEnd(f, r);
            });
            const QString expected = outcome(g, plain, [&] {
                ResetAndRead(g, plain, from);
                return plainloops::ToEnd(g, plain);
            });
            QVERIFY2(toEnd == expected, qPrintable(QStringLiteral("from %1").arg(from)));
        }

        // Covers a hit at the start, in the middle and at the end of the five records, one for the
        // 40-record input, a name that is not there, and the empty name.
        const std::string names[] = {sampleRecord(1).Name, sampleRecord(3).Name,
                                     sampleRecord(5).Name, sampleRecord(40).Name, "nobody", ""};
        for (const std::string& name : names) {
            TFriendRecord r = sampleRecord(99), plain = sampleRecord(99);
            const QString found = outcome(f, r, [&] {
                f.reset();
                return int(FindName(f, name, r));
            });
            const QString expected = outcome(g, plain, [&] {
                g.reset();
                return int(plainloops::FindName(g, name, plain));
            });
            QVERIFY2(found == expected, name.c_str());
        }
    }

    // The skim passes over exactly the leading records whose lines cannot
    // hold the bytes, ending on a record boundary, and never over one that
    // holds them or that a read would change.
    void skipRecordsWithout_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("needle");
        QTest::addColumn<int>("skipped");
        const std::string five = workingText(5);
        const QByteArray text = QByteArray::fromStdString(five);
        const QByteArray name3 = QByteArray::fromStdString(sampleRecord(3).Name);
        QTest::newRow("nowhere") << text << QByteArray("\xB2\xBB\xB4\xE6") << 5;
        QTest::newRow("name of record 3") << text << name3 << 2;
        // Record 1 already holds the bytes, so the skim may not move at all.
        QTest::newRow("in every record") << text << QByteArray("nick") << 0;
        // Bytes that reach over a line end must make the skim stay where it is, even though no
        // single field can contain them.
        QTest::newRow("across a line end") << text << QByteArray("1\r\n") << 0;
        QTest::newRow("empty") << text << QByteArray() << 0;
        QTest::newRow("empty file") << QByteArray() << QByteArray("x") << 0;
        // A CR inside a line is dropped by a read, which can join the bytes.
        QByteArray strayCr = text;
        // Puts a CR behind the second byte of the name. The raw bytes no longer contain the name
        // but a read would still return it, so the skim has to stop before record 3 all the same.
        strayCr.replace(name3, name3.left(2) + "\r" + name3.mid(2));
        QTest::newRow("stray CR in record 3") << strayCr << name3 << 2;
        // The bytes are nowhere in this text, yet nothing may be skipped: records whose lines lack
        // the CR are left to the ordinary read.
        QTest::newRow("lone LFs") << QByteArray(text).replace("\r", "") << QByteArray("zz") << 0;
        // Twenty bytes are missing from the last record, so only the four complete ones may be
        // passed over.
        QTest::newRow("cut inside record 5")
            << text.left(text.size() - 20) << QByteArray("zz") << 4;
    }
    void skipRecordsWithout() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, needle);
        QFETCH(int, skipped);
        writeFile(file("data.tvn"), text.toStdString());
        TextFile f(file("data.tvn")), g(file("data.tvn"));
        f.reset();
        QCOMPARE(SkipRecordsWithout(f, needle.toStdString()), skipped);
        g.reset();
        TFriendRecord r;
        for (int i = 0; i < skipped; ++i)
            ReadRecord(g, r);
        // The count alone could be right with the handle inside a record; equal positions show
        // that the skim ended where that many plain reads end.
        QCOMPARE(f.position(), g.position());
    }

    // The swap exchanges the two names and drops the old file; with the
    // working file gone behind the program's back it is a plain rename.
    void swapTempFile_data() {
        QTest::addColumn<bool>("workingFileThere");
        QTest::newRow("working file there") << true;
        QTest::newRow("working file gone") << false;
    }
    void swapTempFile() {
        QFETCH(bool, workingFileThere);
        // A directory of its own, so that the listing below shows only what the swap left behind.
        QTemporaryDir dir;
        const std::string dataPath = dir.filePath("data.tvn").toStdString();
        const std::string tempPath = dir.filePath("tmp.tvn").toStdString();
        writeFile(dataPath, workingText(3));
        TextFile data(dataPath);
        TFriendRecord r;
        // The swap is to work while data is open for reading and temp for writing, so neither is
        // closed first.
        ResetAndRead(data, r, 1);
        TextFile temp(tempPath);
        temp.rewrite();
        WriteNumberLine(temp, 1);
        WriteRecordBody(temp, sampleRecord(2));
        // Removes only the name. The open handle stays valid, so the swap meets a data file that
        // is open but no longer in the directory.
        if (!workingFileThere)
            QVERIFY(::unlink(dataPath.c_str()) == 0);

        SwapTempFile(temp, data);

        QVERIFY(!temp.isOpen());
        // After the swap the data handle reads the new file under its old path and stands at the
        // start, which the read below relies on.
        QVERIFY(data.isInput());
        QCOMPARE(data.path(), dataPath);
        // Hidden and system entries are listed too, so a leftover under any name would make the
        // comparison fail.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{QStringLiteral("data.tvn")});
        // Octal 0600: readable and writable by the owner only.
        QCOMPARE(fileMode(dataPath), 0600u);
        ReadRecord(data, r);
        QCOMPARE(r.Name, sampleRecord(2).Name);
        // The old file had three records and the new one has a single one, so reaching the end
        // here confirms which contents are in place.
        QVERIFY(data.eof());
    }
};

QTEST_GUILESS_MAIN(TstStoreRecord)
#include "tst_store_record.moc"
