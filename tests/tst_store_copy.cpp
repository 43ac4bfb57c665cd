// The block copy of records against the plain read-and-write loop it
// replaces: same output bytes, same record left behind, same error, same
// input position, on canonical and on odd input.

#include "store/errors.h"
#include "store/record.h"
#include "support/plainloops.h"
#include "support/store_testutil.h"

#include <QTemporaryDir>
#include <QtTest>

#include <random>

using namespace storetest;

namespace {

// Runs the block copy and the plain loop on the same input and demands that nothing observable
// differs. A generator builds texts of records with odd lines and odd endings, and a runner copies
// them once each way and packs output, last record, error, input position and return value into
// one Outcome. The comparison repeats this for combinations of numbering mode, skipped records,
// count and starting number, so the plain loop serves as the expected value and no results are
// written by hand. Both runs read one input file, rewritten only when the text changes.
struct Outcome {
    std::string output;
    std::vector<std::string> record;
    std::string error; // type, code and text; empty when none
    uint64_t position = 0;
    bool atEnd = false;
    // Stays 0 if a skipping read already threw, since -7 is set only just before the copy starts.
    int32_t number = 0; // returned; -7 when the copy threw
};

// Flattens a record into strings in file order, so that two records compare with a plain == on the
// vectors.
std::vector<std::string> fieldsOf(const TFriendRecord& r) {
    std::vector<std::string> out{r.Num, r.Name, std::to_string(r.Sex)};
    for (auto field : kFieldsAfterSex)
        out.push_back(r.*field);
    return out;
}

// One line of a generated record: mostly canonical, sometimes odd.
std::string line(std::mt19937& rng, int index, int oddness) {
    static const char* const kNumber[] = {"#007", "12", "#", "#x", "##3", "#+5", "#-0",
                                          "#99999999999", " #1", "#2147483647", "#-2147483648"};
    static const char* const kSex[] = {"1",           "2",   "0",  "01", " 1",         "1 x",
                                       "x",           "",    "-1", "+1", "123456789",  "2147483647",
                                       "99999999999", "1\t", "-0", "10", "1234567890", "00"};
    // An odd number or sex line is its only oddness, so the record around
    // it can still look canonical.
    const bool odd = rng() % 100 < static_cast<unsigned>(oddness);
    // The second draw happens only for an odd line at the right index, so about half of the odd
    // number and sex lines take a value from the tables and the other half get an oddness from the
    // switch below.
    const bool oddSex = odd && index == 2 && rng() % 2 == 0;
    const bool oddNumber = odd && index == 0 && rng() % 2 == 0;
    std::string text;
    if (oddNumber)
        text = kNumber[rng() % std::size(kNumber)];
    else if (index == 0)
        text = "#" + std::to_string(rng() % 100000);
    else if (index == 2)
        text = oddSex ? kSex[rng() % std::size(kSex)] : (rng() % 2 ? "1" : "2");
    else
        text = std::string(rng() % 12, static_cast<char>('a' + rng() % 26));
    std::string end = "\r\n";
    if (odd && !oddSex && !oddNumber) {
        switch (rng() % 6) {
        case 0:
            end = "\n";
            break;
        case 1:
            end = "\r\r\n";
            break;
        case 2:
            // Lands in the middle of the text: "#1234" becomes "#1", CR, "234". With an empty text
            // it goes in at 0.
            text.insert(text.size() / 2, "\r");
            break;
        case 3:
            text.insert(text.size() / 2, "\x1A");
            break;
        case 4:
            text += "\xB0\xA1";
            break; // GBK, copied as is
        case 5:
            // The record then has one line end fewer, so what follows moves up by one: after a
            // name line like this, the sex is read from the line meant for the field behind it.
            end = "\r";
            break; // no LF: joins the next line
        }
    }
    return text + end;
}

std::string generate(std::mt19937& rng, int records, int oddness) {
    std::string s;
    for (int k = 0; k < records; ++k) {
        // Mostly one odd line in a record, so the rest of it would still
        // pass for canonical.
        const int oddLine = static_cast<int>(rng() % (kRecordLines + 4));
        // The chosen line gets an oddness of 100, which a draw from 0 to 99 is certain to be
        // below. With 21 lines the draw for it covers 0 to 24, and 21 to 24 match no line, so
        // about 4 records in 25 have no forced odd line.
        for (int i = 0; i < kRecordLines; ++i)
            s += line(rng, i, i == oddLine ? 100 : oddness);
    }
    switch (rng() % 5) {
    case 0:
        // An empty text has to be left out, as a remainder by zero is undefined. The new size is
        // below the old one, so at least one byte goes.
        if (!s.empty())
            s.resize(rng() % s.size()); // cut short anywhere
        break;
    case 1:
        // The guard keeps the unsigned subtraction from wrapping around on a shorter text.
        if (s.size() >= 2)
            s.resize(s.size() - 2); // no final CR LF
        break;
    case 2:
        s += "\x1A";
        break;
    default:
        break;
    }
    return s;
}

} // namespace

class TstStoreCopy : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Differs from the inputs used here, the empty one included, so the first run creates in.tvn
    // even when the test starts with an empty text.
    std::string m_written = "\x01 not yet written";
    std::string file(const char* name) const { return m_dir.filePath(name).toStdString(); }

    Outcome run(bool fast, const std::string& input, int32_t skipFirst, int32_t count,
                CopyNumbering mode, int32_t numberBefore) {
        // One comparison makes 3 * 2 * 7 * 2 = 84 pairs of runs on the same text, so the file is
        // written once rather than 168 times.
        if (input != m_written) {
            writeFile(file("in.tvn"), input);
            m_written = input;
        }
        TextFile in(file("in.tvn"));
        TextFile out(file(fast ? "fast.tvn" : "plain.tvn"));
        in.reset();
        out.rewrite();
        // Both runs start from the same filled record, so a field that only one of them overwrites
        // or clears shows up as a difference.
        TFriendRecord r = sampleRecord(99);
        Outcome o;
        try {
            // Inside the try because an odd record can make the skipping read throw too; that
            // error is then compared like one from the copy.
            for (int32_t i = 0; i < skipFirst; ++i)
                ReadRecord(in, r);
            o.number = -7;
            o.number = fast ? CopyRecords(in, out, count, mode, numberBefore, r)
                            : plainloops::Copy(in, out, count, mode, numberBefore, r);
        } catch (const EInOutError& e) {
            o.error = "EInOutError " + std::to_string(e.code()) + " " + e.what();
        } catch (const EConvertError& e) {
            o.error = std::string("EConvertError ") + e.what();
        }
        o.position = in.position();
        o.atEnd = in.eof();
        // Close before reading back, so that the file holds the output in full.
        out.close();
        o.output = readFile(out.path());
        o.record = fieldsOf(r);
        return o;
    }

    void compare(const std::string& input, int records) {
        // For 5 records the counts are -1, 0, 1, 2, 3, 5 and 7, the last asking for more than the
        // text holds.
        const int32_t counts[] = {-1, 0, 1, 2, 3, records, records + 2};
        for (const CopyNumbering mode :
             {CopyNumbering::AsRead, CopyNumbering::Renumber, CopyNumbering::OwnNumber})
            for (const int32_t skip : {0, 1})
                for (const int32_t count : counts)
                    for (const int32_t before : {0, INT32_MAX - 1}) {
                        const Outcome plain = run(false, input, skip, count, mode, before);
                        const Outcome fast = run(true, input, skip, count, mode, before);
                        const QString where =
                            QStringLiteral("input %1 skip %2 count %3 mode %4 before %5")
                                .arg(QString::fromStdString(hex(input.substr(0, 400))))
                                .arg(skip)
                                .arg(count)
                                .arg(static_cast<int>(mode))
                                .arg(before);
                        QVERIFY2(fast.output == plain.output, qPrintable(where));
                        QVERIFY2(fast.record == plain.record, qPrintable(where));
                        QVERIFY2(fast.error == plain.error, qPrintable(where));
                        QVERIFY2(fast.position == plain.position, qPrintable(where));
                        QVERIFY2(fast.atEnd == plain.atEnd, qPrintable(where));
                        QVERIFY2(fast.number == plain.number, qPrintable(where));
                    }
    }

private slots:
    void init() { QVERIFY(m_dir.isValid()); }

    void emptyFile() { compare({}, 0); }

    void canonicalRecords() {
        compare(workingText(1), 1);
        compare(workingText(5), 5);
    }

    void generatedInputs() {
        // The fixed seed gives the same inputs on each run, so a failure can be repeated.
        std::mt19937 rng(20261215);
        for (int round = 0; round < 200; ++round) {
            const int records = static_cast<int>(rng() % 5);
            const int oddness = static_cast<int>(rng() % 3); // percent of odd lines
            compare(generate(rng, records, oddness), records);
        }
    }

    // Records straddling the input buffer, rare odd ones among many.
    void largeInputs() {
        std::mt19937 rng(7);
        for (int round = 0; round < 2; ++round) {
            const int records = 6000;
            // An oddness of 0 switches off only the random odd lines; generate still makes its one
            // chosen line odd in most records.
            const std::string input = generate(rng, records, 0);
            for (const CopyNumbering mode :
                 {CopyNumbering::AsRead, CopyNumbering::Renumber, CopyNumbering::OwnNumber})
                for (const int32_t count : {-1, records / 2}) {
                    const Outcome plain = run(false, input, 0, count, mode, 0);
                    const Outcome fast = run(true, input, 0, count, mode, 0);
                    QVERIFY(fast.output == plain.output);
                    QVERIFY(fast.record == plain.record);
                    QVERIFY(fast.error == plain.error);
                    QVERIFY(fast.position == plain.position);
                    QVERIFY(fast.atEnd == plain.atEnd);
                    QVERIFY(fast.number == plain.number);
                }
        }
    }
};

QTEST_GUILESS_MAIN(TstStoreCopy)
#include "tst_store_copy.moc"
