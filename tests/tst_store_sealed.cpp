// The scrambler, the password digest and the sealed-file cycle, including
// saves that fail half-way.

#include "store/encrypted.h"
#include "store/errors.h"
#include "store/extract.h"
#include "store/faults.h"
#include "store/files.h"
#include "store/keystream.h"
#include "store/record.h"
#include "store/sealedstore.h"
#include "support/store_testutil.h"

#include <QRandomGenerator>

#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace storetest;

namespace {

// Ten digits, so it still fits an int32_t (at most 2147483647). Only its last six digits, 208035,
// decide the keystream, while the whole number is what a PWD trailer and StoredDigest carry. A
// test that compares digests therefore notices a key cut down to six digits.
constexpr int32_t kPasswordKey = 1999208035; // a digest-sized key
// Argon2id's least cost: these tests are about the files, not the key.
constexpr KdfParams kCheap{1, 8};

// The scrambler in memory, built straight on Keystream with neither file nor cache. Tests use it
// to make sealed files and to state what ScrambleFile or SealStore must have written, so the file
// code is not checked against itself. Applying it twice with one key gives the input back, because
// x ^ k ^ k is x; an empty string stays empty.
std::string xorWith(const std::string& bytes, int32_t key) {
    const auto ks = Keystream(key, bytes.size());
    std::string out = bytes;
    // The xor works on ints, and a negative char brings its sign bits along; narrowing to char
    // drops them again. With signed chars, 0xFF is -1, and -1 ^ 0x0D narrows to 0xF2, just as 0xFF
    // ^ 0x0D does on plain bytes.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(out[i] ^ ks[i]);
    return out;
}

// The generator is seeded with a fixed number, so a test sees the same bytes on each run and a
// failure can be repeated. The values cover 0 to 255, which lets NUL, CR, LF and Ctrl-Z turn up in
// what must be treated as plain bytes.
std::string randomBytes(size_t n, quint32 seed) {
    QRandomGenerator rng(seed);
    std::string out(n, '\0');
    for (auto& c : out)
        c = static_cast<char>(rng.bounded(256));
    return out;
}

// The extraction loop as the text-file rules run it: the working file's
// bytes, the last line read and where reading stopped.
struct Reference {
    std::string working, lastLine;
    uint64_t end = 0;
};
// Serves as the yardstick for ReopenStore and ExtractText, which have to give the same result by
// faster means. For "#1\r\nA\r\nPWD77" it copies "#1" and "A", each ended with CR LF, then reads
// "PWD77" at the end of the file and stops without copying it, so lastLine is "PWD77" and working
// is "#1\r\nA\r\n".
Reference referenceExtraction(const std::string& path) {
    TextFile in(path);
    in.reset();
    Reference r;
    r.lastLine = in.readLn();
    for (;;) {
        // The line is copied before anything is tested, so the first line of a file reaches the
        // working text even when it looks like a trailer. CR LF is added however the line ended in
        // the input, which is why lone LFs come out with CRs.
        r.working += r.lastLine + "\r\n";
        if (in.eof())
            break;
        r.lastLine = in.readLn();
        // A trailer counts only when nothing follows it. Without the eof() test a note reading
        // "PWD123" in the middle of the records would end the copy there. Of two closing "NOPWD"
        // lines, the first is copied and the second is dropped.
        if ((r.lastLine == "NOPWD" || r.lastLine.starts_with("PWD")) && in.eof())
            break;
    }
    r.end = in.position();
    return r;
}

// The working file of the cycle tests: its notes look like trailers, and the
// last line of all is "NOPWD".
std::string trickyText() {
    std::string text;
    for (int n = 1; n <= 3; ++n) {
        TFriendRecord r = sampleRecord(n);
        if (n == 2)
            r.Other = "PWD123";
        if (n == 3)
            r.Other = "NOPWD";
        // Record 3 goes in last, so its note closes the text. Once a save adds its own trailer,
        // the sealed text ends in two "NOPWD" lines, and extraction must take off exactly one of
        // them; taking both would lose the note.
        text += recordText(r, n);
    }
    return text;
}

} // namespace

// Each test works in a folder of its own, where StoreState finds the sealed data.dat, the working
// copy data.tvn and, while unsealing, the unscrambled pwd.tvn. A typical test writes these files
// directly, runs one step of StoreState or of the functions under it, then compares file contents,
// modes and the folder listing with results stated independently. The umask, the key cost and the
// fault switches belong to the whole process, so init and cleanup must set and reset them around
// each test.
class TstStoreSealed : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // The umask found at the start of the test, kept so that cleanup can put it back. The umask
    // belongs to the process, not to this object, and would otherwise stay at 0 after the test.
    mode_t m_umask = 0;
    std::string dir() const { return m_dir->path().toStdString(); }
    // Joins the name to the folder and creates nothing. It returns a new string, so a pointer from
    // file("x").c_str() lasts only to the end of the statement it is used in.
    std::string file(const char* name) const { return dir() + "/" + name; }

    // Seals `text` as a save without password does, or, with a password, in the
    // scrambled format saves wrote before stores with a password were encrypted.
    void sealText(const std::string& text, int32_t key, bool noPassword) {
        // Both ways of sealing take data.tvn as their source, and it stays in the folder
        // afterwards. A test that needs another working file, or none, has to overwrite or remove
        // it after this call.
        writeFile(file("data.tvn"), text);
        if (!noPassword) {
            // SealFile takes the trailer ready made, line break included. For kPasswordKey it is
            // "PWD1999208035\r\n": the full digest in decimal, although the scrambling with the
            // same key depends on its last six digits alone.
            SealFile(file("data.tvn"), "PWD" + std::to_string(key) + "\r\n", file("data.dat"), key);
            return;
        }
        // Without a password the real save is used, so the sealed file gets the trailer SealStore
        // itself writes. The callers pass DefaultKey() here, the key such a store is later opened
        // with.
        StoreState s(dir());
        s.SetKey(key);
        s.SetNoPassword(noPassword);
        s.SealStore();
    }

private slots:
    // Qt Test runs this before each test function and again before each data row, so no row sees
    // the files of another. Assigning the new folder destroys the previous QTemporaryDir, which
    // removes its folder from the disk.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // Files must come out private without help from the umask.
        m_umask = ::umask(0);
    }
    // Runs after a failed row as well, which is why the switches are reset here and not at the end
    // of the tests that set them: a failing check returns early and would leave a fault armed for
    // the next test.
    void cleanup() {
        ::umask(m_umask);
        // The cost override has to be set again after each test because realKeyCost takes it away
        // with nullopt. Left that way, later tests that ask for the current cost would pay the
        // full price.
        SetKdfParamsForTesting(kCheap);
        // A negative count switches the write fault off, while 0 already means that the first byte
        // fails.
        SetWriteFaultForTesting(-1);
        SetSyncFaultForTesting(false);
    }

    // The expected bytes are written out as literals. Most other tests compare ScrambleFile with
    // Keystream, and a change in the generator alters both sides alike; only fixed answers notice
    // it, and it would make existing stores unreadable.
    void keystreamKnownAnswers_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray k123456(
            "0d fa 1d 36 f1 6a 8b 9d 1c 9b f8 2d 94 c5 53 e2 8f 86 75 84 b3 b1 "
            "08 75");
        QTest::newRow("123456") << 123456 << k123456;
        QTest::newRow("987654") << 987654
                                << QByteArray("09 1a ed 2e 41 f6 69 81 82 0d ac 03 08 b7 6f 7c 1d "
                                              "d2 e9 a4 85 a1 50 6b");
        QTest::newRow("100000") << 100000
                                << QByteArray("ff 02 04 fc 0a 10 f3 25 48 c6 aa 04 40 5d 5f 4a a6 "
                                              "a2 ba 88 3f e3 e6 d8");
        // 1123456 and 123456 share their last six digits, so both rows expect the same 24 bytes.
        QTest::newRow("1123456") << 1123456 << k123456;
    }
    void keystreamKnownAnswers() {
        QFETCH(int, key);
        QFETCH(QByteArray, expected);
        const auto ks = Keystream(key, 24);
        QCOMPARE(QByteArray::fromStdString(hex(std::string(ks.begin(), ks.end()))), expected);
        // The same bytes through the file scrambler (and its cache).
        writeFile(file("zeros"), std::string(24, '\0'));
        // Scrambling zero bytes writes out the keystream itself, since 0 ^ k is k. The same
        // expected string can thus check both the generator and the file path.
        ScrambleFile(file("zeros"), file("out"), key);
        QCOMPARE(QByteArray::fromStdString(hex(readFile(file("out")))), expected);
    }

    void scrambleTwiceRestores_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("key");
        QTest::newRow("empty") << QByteArray() << 123456;
        // The length is given so that it covers all eight bytes. These are the characters
        // text-file rules treat specially; the scrambler must pass them through as ordinary bytes,
        // neither stopping at Ctrl-Z nor changing a line end.
        QTest::newRow("Ctrl-Z, CR and LF") << QByteArray("\x1A\r\n\x1A\n\r\r\x1A", 8) << 583917;
        // 700 * 1024 + 3 is 716,803 bytes. The odd three bytes leave a short piece at the end, so
        // a loop that handles only whole blocks would lose them or leave them unscrambled.
        QTest::newRow("random, several blocks")
            << QByteArray::fromStdString(randomBytes(700 * 1024 + 3, 1)) << kPasswordKey;
        QTest::newRow("default key") << QByteArray::fromStdString(trickyText()) << DefaultKey();
    }
    void scrambleTwiceRestores() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, key);
        writeFile(file("plain"), bytes.toStdString());
        ScrambleFile(file("plain"), file("sealed"), key);
        const std::string sealed = readFile(file("sealed"));
        // Scrambling adds neither header nor trailer; trailers belong to SealFile and SealStore.
        // The size therefore has to match to the byte, and an empty file gives an empty file.
        QCOMPARE(sealed.size(), size_t(bytes.size()));
        // Guards against a scrambler that merely copies, which would pass the round trip below.
        // Empty input is exempt because it has nothing that could differ.
        QVERIFY(bytes.isEmpty() || sealed != bytes.toStdString());
        QCOMPARE(fileMode(file("sealed")), 0600u);
        ScrambleFile(file("sealed"), file("back"), key);
        QVERIFY(readFile(file("back")) == bytes.toStdString());
    }

    void onlySixDigitsCount() {
        writeFile(file("plain"), randomBytes(5000, 2));
        std::string first;
        // Each of these keys leaves 123456 when divided by 1,000,000, for example 2000123456. The
        // first pass records the output and the later ones compare with it; 5000 bytes of input
        // keep that record from being empty, so it is set just once.
        for (const int32_t key : {123456, 1123456, 2000123456, 9123456}) {
            ScrambleFile(file("plain"), file("out"), key);
            if (first.empty())
                first = readFile(file("out"));
            else
                QVERIFY2(readFile(file("out")) == first, qPrintable(QString::number(key)));
        }
        // A key one higher has to give other bytes. Without this check a scrambler that ignored
        // its key would pass the loop above.
        ScrambleFile(file("plain"), file("out"), 123457);
        QVERIFY(readFile(file("out")) != first);
    }

    // Scrambling reuses the stream of the key in use, which a thread may be
    // making ahead: switching keys and files of any length, up to past the
    // cache's limit, with or without a prefetch running (of this key or of
    // another one, or dropped under it), must give the plain stream.
    void cachedStreamMatchesGenerator() {
        // What goes on beside the scrambling: nothing, a prefetch of the same key, a prefetch of
        // the next key, the preparation done for opening a store, or a prefetch whose cache is
        // dropped straight after it was started.
        enum Prefetch { None, Same, Other, Opening, Dropped };
        struct Run {
            int32_t key;
            size_t size;
            Prefetch prefetch;
        };
        // 64 MiB and 4099 bytes. The odd remainder puts the end of the file off any round block
        // boundary beyond the limit.
        const size_t big = 64 * 1024 * 1024 + 4099;
        // The order is part of the test, because the runs share one cache. Key 111111 comes with
        // 300,000 bytes, again with 600,000 after another key was in use, and then with only 100,
        // so the stream has to be replaced, made longer and used in part.
        const Run runs[] = {{111111, 300000, None},
                            {222222, 1000, None},
                            {111111, 600000, None},
                            {111111, 100, None},
                            {333333, 5000000, Same},
                            {444444, 3000000, Other},
                            {DefaultKey(), 2000000, Opening},
                            {555555, 2500000, Dropped},
                            {222222, big, Same}};
        // PrepareOpening is given only the folder, so the file of zeros has to bear the sealed
        // file's name for the Opening run to have something to prepare for.
        const std::string zeros = file(kSealedFile);
        writeFile(zeros, "");
        for (const auto& [key, size, prefetch] : runs) {
            QVERIFY(::truncate(zeros.c_str(), 0) == 0);
            // Growing a file with truncate fills it with zero bytes without writing them, so even
            // the largest run needs no buffer for its input. Scrambled zeros are the keystream,
            // which is what the comparison below relies on.
            QVERIFY(::truncate(zeros.c_str(), static_cast<off_t>(size)) == 0);
            switch (prefetch) {
            case None:
                break;
            case Same:
                KeystreamCursor::prefetch(key, size);
                break;
            case Other:
                // The neighbouring key has other last digits and so another stream. ScrambleFile
                // must not pick up bytes that the prefetch is making for it.
                KeystreamCursor::prefetch(key + 1, size);
                break;
            case Opening:
                PrepareOpening(dir());
                break;
            case Dropped:
                KeystreamCursor::prefetch(key, size);
                // Nothing waits between the two calls, so the cache may be dropped while the
                // prefetch is still at work. The scrambling that follows has to produce the whole
                // stream all the same.
                DropKeystreamCache();
                break;
            }
            ScrambleFile(zeros, file("out"), key);
            const auto ks = Keystream(key, size);
            const std::string out = readFile(file("out"));
            // The size is compared first because std::equal takes its length from ks alone and
            // would read past the end of a shorter output. The char is turned into uint8_t, since
            // as a signed char a byte such as 0xFF would be -1 and never equal 255.
            QVERIFY2(out.size() == size &&
                         std::equal(ks.begin(), ks.end(), out.begin(),
                                    [](uint8_t k, char c) { return k == static_cast<uint8_t>(c); }),
                     qPrintable(QStringLiteral("key %1, %2 bytes").arg(key).arg(size)));
        }
        // Gone before any later fsync has to write them out.
        ::unlink(zeros.c_str());
        ::unlink(file("out").c_str());
    }

    // The target is replaced by a new private file: an old file's mode and a
    // link's target are left alone.
    void scrambleReplacesTarget_data() {
        QTest::addColumn<bool>("link");
        QTest::newRow("older file, mode 0644") << false;
        QTest::newRow("symbolic link to another file") << true;
    }
    void scrambleReplacesTarget() {
        QFETCH(bool, link);
        writeFile(file("plain"), "#1\r\nname\r\n");
        writeFile(file("other"), "not to be touched");
        if (link)
            QVERIFY(::symlink(file("other").c_str(), file("out").c_str()) == 0);
        else
            writeFile(file("out"), "an older, longer file that is there before");
        // Only the plain file gets mode 0644. chmod follows links, so on the link row it would
        // change the file the link leads to.
        QVERIFY(link || ::chmod(file("out").c_str(), 0644) == 0);
        ScrambleFile(file("plain"), file("out"), 123456);
        struct stat st {};
        // lstat looks at the name itself. With stat, a link left in place would pass as the
        // regular file behind it and the next check would prove nothing.
        QVERIFY(::lstat(file("out").c_str(), &st) == 0);
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(st.st_mode & 07777, 0600u);
        // The earlier content is longer than the ten bytes written now, so writing into the old
        // file without cutting it would leave a tail and fail here.
        QCOMPARE(readFile(file("out")), xorWith("#1\r\nname\r\n", 123456));
        QCOMPARE(readFile(file("other")), std::string("not to be touched"));
    }

    void scrambleMissingSource() {
        try {
            ScrambleFile(file("missing"), file("out"), 123456);
            QFAIL("no error");
        } catch (const EInOutError& e) {
            // Code 2 says that the file was not found. QFAIL above returns from the test, so this
            // line is reached only through the exception.
            QCOMPARE(e.code(), 2);
        }
        // A failed run must not leave an empty or partial target, which a later step could take
        // for a sealed file.
        QVERIFY(!fileExists(file("out")));
    }

    void digest() {
        // Only the byte sum counts.
        QCOMPARE(PasswordDigest("ab"), PasswordDigest("ba"));
        // The sums agree although no letter does: 65 + 67 and 66 + 66 both give 132. With "ab" and
        // "ac" below the sums are 195 and 196, and the digests must differ.
        QCOMPARE(PasswordDigest("AC"), PasswordDigest("BB"));
        QCOMPARE(PasswordDigest("\xD5\xC5"), PasswordDigest("\xC5\xD5"));
        QVERIFY(PasswordDigest("ab") != PasswordDigest("ac"));
        // Bytes count unsigned: 0xFF weighs more than 0x7F.
        QVERIFY(PasswordDigest("\xFF") < PasswordDigest("\x7F"));
        // Positive over the whole range of passwords.
        QVERIFY(PasswordDigest("\x01") > 0);
        // 255 bytes of 0xFF give a byte sum of 65,025, the largest that
        // everyDigestOpensOnlyItsOwnStore goes through. A greater sum gives a smaller digest, so
        // this is the end where the result could fall to zero or below.
        QVERIFY(PasswordDigest(std::string(255, '\xFF')) > 0);
        QVERIFY(PasswordDigest(std::string(255, '\xFF')) < PasswordDigest("\x01"));
    }

    void strToInt_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");
        QTest::newRow("digits") << QByteArray("1999208035") << true << 1999208035;
        QTest::newRow("negative") << QByteArray("-5") << true << -5;
        QTest::newRow("plus") << QByteArray("+7") << true << 7;
        // 2147483648 does not fit an int, so the literal is made as a long long and converted
        // after the minus sign has been applied. Together with the next row it marks both ends of
        // the int32_t range.
        QTest::newRow("smallest") << QByteArray("-2147483648") << true << int(-2147483648LL);
        QTest::newRow("too large") << QByteArray("2147483648") << false << 0;
        QTest::newRow("empty") << QByteArray() << false << 0;
        QTest::newRow("leading blank") << QByteArray(" 1") << false << 0;
        QTest::newRow("trailing blank") << QByteArray("1 ") << false << 0;
        QTest::newRow("letters") << QByteArray("abc") << false << 0;
        QTest::newRow("hexadecimal") << QByteArray("$FF") << false << 0;
        QTest::newRow("two signs") << QByteArray("+-1") << false << 0;
        QTest::newRow("sign alone") << QByteArray("-") << false << 0;
    }
    void strToInt() {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QFETCH(int, value);
        try {
            QCOMPARE(StrToInt(text.toStdString()), value);
            // Needed for the invalid rows: their value is 0, so a StrToInt that returned 0 for
            // "abc" instead of throwing would pass the comparison above and be caught only here.
            QVERIFY(valid);
        } catch (const EConvertError& e) {
            QVERIFY(!valid);
            // The message quotes the text exactly as it was given, blanks included, so " 1" and "1
            // " give different messages and an empty text gives two quotes with nothing between
            // them.
            QCOMPARE(
                QString::fromStdString(e.what()),
                QStringLiteral("'%1' is not a valid integer value").arg(QString::fromLatin1(text)));
        }
    }

    void saveAndReopen_data() {
        QTest::addColumn<bool>("noPassword");
        QTest::newRow("without password") << true;
        QTest::newRow("with password") << false;
    }
    void saveAndReopen() {
        QFETCH(bool, noPassword);
        // A store without a password is sealed with the default key, so that the next start can
        // open it without asking. With a password the key is also the digest that StoredDigest
        // must show after opening.
        const int32_t key = noPassword ? DefaultKey() : kPasswordKey;
        const std::string text = trickyText();
        TextFile working(file("data.tvn"));
        working.rewrite();
        working.write(text);
        working.close();

        StoreState s(dir());
        s.SetKey(key);
        s.SetNoPassword(noPassword);
        if (!noPassword)
            s.SetSealKey(SealKey::Derive("secret", SealKey::NewSalt(), kCheap));
        TFriendRecord r;
        // Record 2 is read first so that SealStore is called on a DataFile that has been in use,
        // as in a running program. The save has to leave it closed and the working file unchanged.
        ResetAndRead(s.DataFile, r, 2);
        s.SealStore();

        QVERIFY(!s.DataFile.isOpen());
        QVERIFY(readFile(file("data.tvn")) == text); // no trailer left behind
        if (noPassword) {
            // Without a password the sealed file is nothing but the working text and its trailer
            // under the keystream, so its whole content can be stated.
            QVERIFY(readFile(file("data.dat")) == xorWith(text + "NOPWD\r\n", key));
        } else {
            // Encrypted: no trailer, no digest, nothing of the text in the clear.
            const std::string sealed = readFile(file("data.dat"));
            QVERIFY(sealed.starts_with("TVNCRYPT"));
            // Looked for as whole lines: a short string such as "#1" turns up in random
            // cipher text now and then.
            QVERIFY(sealed.find("PWD123\r\n") == std::string::npos);
            QVERIFY(sealed.find("NOPWD\r\n") == std::string::npos);
            QVERIFY(sealed.find(text.substr(0, 16)) == std::string::npos);
            QVERIFY(ReadEncryptedStore(file("data.dat"), "secret") == text);
            QVERIFY(s.Encrypted);
        }
        QCOMPARE(fileMode(file("data.dat")), 0600u);

        s.ReopenStore();
        QVERIFY(readFile(file("data.tvn")) == text);
        QCOMPARE(fileMode(file("data.tvn")), 0600u);
        // The encrypted file contains no digest, so with a password this value comes from the key
        // the state was given. Without a password it is 0, whatever the default key is.
        QCOMPARE(s.StoredDigest, noPassword ? 0 : key);
        QCOMPARE(s.NoPassword, noPassword);
        QVERIFY(s.Extracted);
        QVERIFY(!s.DataFile.isOpen());
        QVERIFY(!s.PwdFile.isOpen());
        QCOMPARE(s.DataFile.path(), file("data.tvn"));
        // The exact listing shows that neither pwd.tvn nor an unfinished copy with the contacts in
        // plain text stays behind.
        QCOMPARE(listDir(dir()), (std::vector<std::string>{"data.dat", "data.tvn"}));

        // The next start: opened with the default key; a store with a password waits for it
        // and has written nothing meanwhile.
        ::unlink(file("data.tvn").c_str());
        StoreState next(dir());
        next.SetKey(DefaultKey());
        next.OpenSealed();
        // OpenSealed does not fail on an encrypted store. It returns with Encrypted set, Extracted
        // clear and Header filled in, and the caller then derives a key from that header and calls
        // OpenEncrypted.
        QCOMPARE(next.Extracted, noPassword);
        QCOMPARE(next.Encrypted, !noPassword);
        if (!noPassword) {
            QCOMPARE(listDir(dir()), std::vector<std::string>{"data.dat"});
            QCOMPARE(next.Header.params, kCheap);
            next.SetKey(key);
            // The wrong key is derived with the salt and cost of this very store, so the password,
            // one letter off, is the only thing that can make it fail. A refusal must leave the
            // state fit for the next attempt, which the right key then proves.
            const auto wrong = SealKey::Derive("secreu", next.Header.salt, next.Header.params);
            QVERIFY(next.OpenEncrypted(*wrong) == OpenResult::WrongKey);
            QCOMPARE(listDir(dir()), std::vector<std::string>{"data.dat"});
            QVERIFY(!next.Extracted);
            const auto right = SealKey::Derive("secret", next.Header.salt, next.Header.params);
            QVERIFY(next.OpenEncrypted(*right) == OpenResult::Opened);
            QVERIFY(next.Extracted);
        }
        QCOMPARE(next.StoredDigest, noPassword ? 0 : key);
        QCOMPARE(next.NoPassword, noPassword);
        QVERIFY(readFile(file("data.tvn")) == text);
        QCOMPARE(fileMode(file("data.tvn")), 0600u);
        QCOMPARE(listDir(dir()), (std::vector<std::string>{"data.dat", "data.tvn"}));
    }

    void extract_data() {
        QTest::addColumn<QByteArray>("unsealed");
        QTest::addColumn<QByteArray>("working");
        QTest::addColumn<int>("digest");
        // The flag is set both ways beforehand because extraction changes it only when it finds a
        // trailer. Text without one leaves the flag as it was: false stays false in the "no
        // trailer" row and true stays true in the "one line" row.
        QTest::addColumn<bool>("noPasswordBefore");
        QTest::addColumn<bool>("noPasswordAfter");
        QTest::newRow("NOPWD trailer") << QByteArray("#1\r\nA\r\nNOPWD\r\n")
                                       << QByteArray("#1\r\nA\r\n") << 0 << false << true;
        QTest::newRow("PWD trailer") << QByteArray("#1\r\nA\r\nPWD123\r\n")
                                     << QByteArray("#1\r\nA\r\n") << 123 << true << false;
        QTest::newRow("trailer without line break")
            << QByteArray("#1\r\nA\r\nPWD77") << QByteArray("#1\r\nA\r\n") << 77 << true << false;
        QTest::newRow("trailer-like lines before the last are data")
            << QByteArray("#1\r\nPWD5\r\nNOPWD\r\nB\r\n")
            << QByteArray("#1\r\nPWD5\r\nNOPWD\r\nB\r\n") << 0 << true << true;
        QTest::newRow("no trailer: copied to the end")
            << QByteArray("#1\r\nA\r\nB\r\n") << QByteArray("#1\r\nA\r\nB\r\n") << 0 << false
            << false;
        QTest::newRow("lone LFs") << QByteArray("#1\nA\nNOPWD\n") << QByteArray("#1\r\nA\r\n") << 0
                                  << false << true;
        // Ctrl-Z ends a text file, so the "NOPWD" behind it is never read. The copy stops after
        // "A", the digest is 0 and the flag keeps its earlier value.
        QTest::newRow("Ctrl-Z ends the copy") << QByteArray("#1\r\nA\r\n\x1A"
                                                            "B\r\nNOPWD\r\n")
                                              << QByteArray("#1\r\nA\r\n") << 0 << false << false;
        // The first line is copied before trailers are looked for, so a file of one line ends up
        // whole in the working file, with the line break it lacked.
        QTest::newRow("one line") << QByteArray("#1") << QByteArray("#1\r\n") << 0 << true << true;
    }
    void extract() {
        QFETCH(QByteArray, unsealed);
        QFETCH(QByteArray, working);
        QFETCH(int, digest);
        QFETCH(bool, noPasswordBefore);
        QFETCH(bool, noPasswordAfter);
        writeFile(file("pwd.tvn"), unsealed.toStdString());
        StoreState s(dir());
        // Any value but 0 would do. Rows that expect 0 then show that extraction resets the digest
        // and does not merely leave it alone.
        s.StoredDigest = 42;
        s.SetNoPassword(noPasswordBefore);
        s.ExtractWorkingFile();
        QCOMPARE(QByteArray::fromStdString(readFile(file("data.tvn"))), working);
        QCOMPARE(s.StoredDigest, digest);
        QCOMPARE(s.NoPassword, noPasswordAfter);
        QVERIFY(s.Extracted);
        QVERIFY(!s.DataFile.isOpen());
        // After extraction pwd.tvn is still open for reading and stands at its end, so closing it
        // is left to the caller; ReopenStore does that in its own tests.
        QVERIFY(s.PwdFile.isInput());
        QVERIFY(s.PwdFile.eof());
    }

    // Reopening reads data.tvn back from data.dat whatever the two hold:
    // unchanged when they agree, rebuilt when they do not.
    void reopenRebuildsWorkingFile_data() {
        QTest::addColumn<QByteArray>("sealed");  // text sealed into data.dat
        QTest::addColumn<QByteArray>("working"); // data.tvn at reopening, "-" none
        const QByteArray text = QByteArray::fromStdString(trickyText());
        QTest::newRow("as sealed") << text + "NOPWD\r\n" << text;
        QTest::newRow("changed since") << text + "NOPWD\r\n" << text + "more\r\n";
        QTest::newRow("shorter since") << text + "NOPWD\r\n" << text.left(40);
        QTest::newRow("missing") << text + "PWD7\r\n" << QByteArray("-");
        // Both files hold the same text with bare LFs, yet extraction writes CR LF. Equal content
        // is therefore not enough to keep the working file: it has to equal what extraction would
        // produce. QByteArray(text) makes a copy because replace changes the array in place.
        QTest::newRow("lone LFs get CRs") << QByteArray(text).replace("\r\n", "\n") + "NOPWD\r\n"
                                          << QByteArray(text).replace("\r\n", "\n");
        QTest::newRow("stray CR") << QByteArray("#1\r\na\rb\r\nNOPWD\r\n")
                                  << QByteArray("#1\r\na\rb\r\n");
        QTest::newRow("Ctrl-Z inside")
            << QByteArray("#1\r\na\x1A\r\nNOPWD\r\n") << QByteArray("#1\r\na\x1A\r\n");
        QTest::newRow("no trailer") << text << text;
        // Only the very last line is the trailer. The first "NOPWD" belongs to the text, so the
        // working file that includes it already agrees with the store.
        QTest::newRow("two trailer lines") << text + "NOPWD\r\nNOPWD\r\n" << text + "NOPWD\r\n";
        QTest::newRow("trailer not at a line start") << text + "xNOPWD\r\n" << text + "x";
        QTest::newRow("trailer without line break") << text + "PWD12" << text;
    }
    void reopenRebuildsWorkingFile() {
        QFETCH(QByteArray, sealed);
        QFETCH(QByteArray, working);
        writeFile(file("pwd.tvn"), sealed.toStdString());
        // The reference has to be taken while the plain text is still on the disk; pwd.tvn is
        // scrambled into data.dat next and then removed, so that reopening starts from data.dat
        // alone.
        const Reference expected = referenceExtraction(file("pwd.tvn"));
        ScrambleFile(file("pwd.tvn"), file("data.dat"), kPasswordKey);
        ::unlink(file("pwd.tvn").c_str());
        if (working != "-") {
            TextFile f(file("data.tvn"));
            f.rewrite();
            f.write(working.toStdString());
            f.close();
        }

        StoreState s(dir());
        s.SetKey(kPasswordKey);
        s.ReopenStore();
        QVERIFY(readFile(file("data.tvn")) == expected.working);
        QCOMPARE(fileMode(file("data.tvn")), 0600u);
        // LineBuf ends on the last line read, just as the line-by-line loop leaves it: "NOPWD" for
        // the "as sealed" row, "PWD12" for a trailer without line break.
        QCOMPARE(s.LineBuf, expected.lastLine);
        QCOMPARE(listDir(dir()), (std::vector<std::string>{"data.dat", "data.tvn"}));
    }

    void digestNotANumber() {
        writeFile(file("pwd.tvn"), "#1\r\nA\r\nPWDabc\r\n");
        StoreState s(dir());
        try {
            s.ExtractWorkingFile();
            QFAIL("no error");
        } catch (const EConvertError& e) {
            QCOMPARE(QString::fromStdString(e.what()),
                     QStringLiteral("'abc' is not a valid integer value"));
        }
        // The records are extracted and Extracted is set before the digest is converted. The
        // exception therefore comes after a complete working file, and StoredDigest stays 0.
        // Converting the number earlier would change this result.
        QCOMPARE(readFile(file("data.tvn")), std::string("#1\r\nA\r\n"));
        QVERIFY(s.Extracted);
        QCOMPARE(s.StoredDigest, 0);
    }

    void wrongKeyExtractsNothing() {
        sealText(trickyText(), kPasswordKey, false);
        writeFile(file("data.tvn"), "untouched");
        StoreState s(dir());
        // One more than the sealing key changes the last six digits from 208035 to 208036, and
        // with them the stream. The first line then does not come out as "#1", which is the sign
        // that the key does not fit.
        s.SetKey(kPasswordKey + 1);
        s.UnsealStore();
        QVERIFY(s.LineBuf != "#1");
        QVERIFY(!s.Extracted);
        QCOMPARE(s.StoredDigest, 0);
        QVERIFY(s.PwdFile.isInput());
        // The refusal has to come before data.tvn is touched, because the file there may be the
        // only plain copy of the contacts.
        QCOMPARE(readFile(file("data.tvn")), std::string("untouched"));
    }

    // Opening at start-up ends as unsealing through pwd.tvn does, except that
    // a store the key opens is extracted without writing pwd.tvn.
    void openSealedMatchesUnseal_data() {
        QTest::addColumn<QByteArray>("plain"); // data.dat unscrambled with the key
        QTest::addColumn<bool>("opens");
        const QByteArray text = QByteArray::fromStdString(trickyText());
        QTest::newRow("no password") << text + "NOPWD\r\n" << true;
        QTest::newRow("trailer-like notes, no password") << text + "PWD5\r\nNOPWD\r\n" << true;
        // The default key opens only what it sealed, which ends on "NOPWD".
        QTest::newRow("password trailer") << text + "PWD1999208035\r\n" << false;
        QTest::newRow("digest not a number") << text + "PWDabc\r\n" << false;
        QTest::newRow("NOPWD not on the last line") << text + "NOPWD\r\nx\r\n" << false;
        QTest::newRow("NOPWD and more on its line") << text + "NOPWD1\r\n" << false;
        QTest::newRow("another key's store") << QByteArray("x1\r\nNOPWD\r\n") << false;
        QTest::newRow("one byte") << QByteArray("#") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("record 1 only, no trailer") << QByteArray("#1\r\nA") << false;
    }
    void openSealedMatchesUnseal() {
        QFETCH(QByteArray, plain);
        QFETCH(bool, opens);
        // Everything that the two ways of opening leave behind, files and state alike. An
        // exception is kept as its message so that a failure can be compared too.
        struct Outcome {
            std::string error, working, lineBuf;
            bool extracted = false, noPassword = false, pwdFile = false, pwdOpen = false;
            int32_t digest = 0;
        };
        // Each way gets a folder of its own with the same sealed bytes and the same old working
        // file, so neither sees what the other wrote. The state goes out of scope on return, so
        // whatever is wanted from it is copied before that.
        const auto run = [&](bool direct, const std::string& where) {
            ::mkdir(where.c_str(), 0700);
            writeFile(where + "/data.dat", xorWith(plain.toStdString(), DefaultKey()));
            writeFile(where + "/data.tvn", "left over");
            StoreState s(where);
            s.SetKey(DefaultKey());
            Outcome o;
            try {
                direct ? s.OpenSealed() : s.UnsealStore();
            } catch (const std::exception& e) {
                o.error = e.what();
            }
            o.working = fileExists(where + "/data.tvn") ? readFile(where + "/data.tvn") : "(none)";
            o.lineBuf = s.LineBuf;
            o.extracted = s.Extracted;
            o.noPassword = s.NoPassword;
            o.digest = s.StoredDigest;
            o.pwdFile = fileExists(where + "/pwd.tvn");
            o.pwdOpen = s.PwdFile.isOpen();
            return o;
        };
        const Outcome unsealed = run(false, file("through"));
        const Outcome opened = run(true, file("direct"));
        QCOMPARE(opened.error, unsealed.error);
        QCOMPARE(opened.working, unsealed.working);
        QCOMPARE(opened.lineBuf, unsealed.lineBuf);
        QCOMPARE(opened.extracted, unsealed.extracted);
        QCOMPARE(opened.extracted, opens);
        QCOMPARE(opened.noPassword, unsealed.noPassword);
        QCOMPARE(opened.digest, unsealed.digest);
        // Unsealing writes pwd.tvn and leaves it open on each row. Opening directly does so only
        // when the key does not open the store, because a later password attempt then works with
        // that file.
        QVERIFY(unsealed.pwdFile && unsealed.pwdOpen);
        QCOMPARE(opened.pwdFile, !opens);
        QCOMPARE(opened.pwdOpen, !opens);
        QCOMPARE(opened.digest, 0);
        QCOMPARE(opened.noPassword, opens);
        // An unscrambled "#1" that proves no store of this key leaves the working file alone.
        if (!opens && plain.startsWith("#1"))
            QCOMPARE(opened.working, std::string("left over"));
    }

    // Every digest a password can have (byte sums 1 to 65,025): its store
    // opens with that digest, from either of two passwords with that sum, and
    // with the default key only as far as asking for the password. About
    // forty digests begin their keystream as the default key does, so their
    // stores, and each other's, unscramble to "#1" with the wrong key; those
    // are also opened with each other's keys.
    void everyDigestOpensOnlyItsOwnStore() {
        const std::string text = workingText(1);
        const std::string sealed = file("data.dat");
        const std::string working = file("data.tvn");
        const std::string unsealed = file("pwd.tvn");
        // Writes a sealed store directly, with a trailer that suits the key: "NOPWD" for the
        // default key, "PWD" and the digest for any other. SealStore is not used, since it would
        // encrypt a store with a password.
        const auto seal = [&](int32_t key) {
            const std::string trailer =
                key == DefaultKey() ? std::string("NOPWD") : "PWD" + std::to_string(key);
            // A new file each time: ext4 flushes a file truncated in place.
            ::unlink(sealed.c_str());
            writeFile(sealed, xorWith(text + trailer + "\r\n", key));
        };
        // Opens data.dat with a key that is not its own, at start-up
        // (OpenSealed) or at a password attempt (UnsealStore): nothing may be
        // extracted, and the store waits for its password with pwd.tvn open.
        const auto refused = [&](int32_t key, bool startUp) {
            // The result is worked out before the clean-up, and the clean-up is part of the
            // contract: the next call expects that neither data.tvn nor pwd.tvn exists. PwdFile is
            // closed before its file is removed.
            StoreState s(dir());
            s.SetKey(key);
            startUp ? s.OpenSealed() : s.UnsealStore();
            const bool ok = !s.Extracted && s.StoredDigest == 0 && !s.NoPassword &&
                            !fileExists(working) && s.PwdFile.isInput() && fileExists(unsealed);
            if (s.PwdFile.isOpen())
                s.PwdFile.close();
            ::unlink(unsealed.c_str());
            ::unlink(working.c_str());
            return ok;
        };
        std::vector<int32_t> colliding{DefaultKey()};
        // 255 bytes of 0xFF add up to 255 * 255, or 65,025. As the digest depends on the byte sum
        // alone, going through the sums covers each digest without going through passwords.
        for (int sum = 1; sum <= 255 * 255; ++sum) {
            // Two passwords with this byte sum: bytes 0xFF and the rest; a
            // byte 1 and then bytes of at most 100.
            std::string first(size_t(sum / 255), '\xFF');
            // For a sum of 300 this gives one 0xFF and a byte of 45. When 255 divides the sum, as
            // with 510, nothing is left over and no NUL byte is added.
            if (sum % 255)
                first += char(sum % 255);
            // Built differently on purpose: for a sum of 300 it is a byte 1 followed by 100, 100
            // and 99. It can grow to 652 bytes for the largest sum, which does not matter because
            // only its digest is used.
            std::string second = sum > 1 ? std::string(1, '\x01') : std::string();
            for (int left = sum - int(second.size()); left > 0; left -= 100)
                second += char(std::min(left, 100));
            const int32_t key = PasswordDigest(first);
            // Scrambling "#1" with one key and unscrambling it with the other returns "#1" exactly
            // when the two streams agree in their first two bytes. Such stores look openable by
            // their first line, so only the trailer can tell them apart.
            if (xorWith(xorWith("#1", key), DefaultKey()) == "#1")
                colliding.push_back(key);
            const QString context = QStringLiteral("byte sum %1").arg(sum);

            seal(key);
            QVERIFY2(refused(DefaultKey(), true), qPrintable(context));
            // With its own digest, as a password attempt decides it on the
            // unsealed copy. (Making every digest's keystream for a full
            // unseal would take most of a minute; the colliding ones get
            // that below.)
            writeFile(unsealed, xorWith(readFile(sealed), key));
            StoreState s(dir());
            // The store was sealed with the digest of the first password and is now opened with
            // that of the second. That works only if both digests are equal, which the
            // StoredDigest check below confirms.
            s.SetKey(PasswordDigest(second));
            s.FinishUnseal();
            QVERIFY2(s.Extracted && s.StoredDigest == key && !s.NoPassword, qPrintable(context));
            QVERIFY2(readFile(working) == text, qPrintable(context));
            if (s.PwdFile.isOpen())
                s.PwdFile.close();
            ::unlink(unsealed.c_str());
            ::unlink(working.c_str());
        }
        // Makes sure that the pairs tried below are worth trying: with hardly any colliding keys
        // the next loop would pass without having tested anything.
        QVERIFY2(colliding.size() > 30, qPrintable(QString::number(colliding.size())));

        for (const int32_t storeKey : colliding) {
            seal(storeKey);
            StoreState own(dir());
            own.SetKey(storeKey);
            own.UnsealStore();
            // A store of the default key ends on "NOPWD", so it reports digest 0 and sets
            // NoPassword. Any other store reports the number in its own trailer.
            QVERIFY(own.Extracted && own.StoredDigest == (storeKey == DefaultKey() ? 0 : storeKey));
            QVERIFY(own.NoPassword == (storeKey == DefaultKey()));
            QVERIFY(readFile(working) == text);
            own.PwdFile.close();
            ::unlink(unsealed.c_str());
            ::unlink(working.c_str());
            // Every colliding key is tried on the store of every other one, both at start-up and
            // as a password attempt. The store's own key is skipped by the first half of the
            // condition; it has just been seen to open.
            for (const int32_t key : colliding)
                for (const bool startUp : {true, false})
                    QVERIFY2(key == storeKey || refused(key, startUp),
                             qPrintable(QStringLiteral("store of %1 opened with %2%3")
                                            .arg(storeKey)
                                            .arg(key)
                                            .arg(startUp ? " at start-up" : "")));
        }
    }

    // What an interrupted run leaves (contacts in plain text, unfinished
    // copies) goes at start; what only looks like it stays.
    void removeLeftovers_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<char>("kind"); // f: file, d: folder, l: link to a file
        QTest::addColumn<bool>("removed");
        // Puts the kind into the row's name, because the same file name appears as a file, a
        // folder and a link and a failure has to say which one it was.
        const auto row = [](const char* name, char kind, bool removed) {
            QTest::addRow("%s (%c)", name, kind) << QByteArray(name) << kind << removed;
        };
        row("tmp.tvn", 'f', true);
        row("tmp.tvn", 'l', true);
        // An unfinished copy is recognised by a known name, a dot and exactly six letters or
        // digits. The rows further down miss this by one character: five, seven, a hyphen, or no
        // dot. Anything looser would delete files the user put there.
        row("data.dat.Ab12Cd", 'f', true);
        row("data.dat.zzzzzz", 'f', true);
        row("data.tvn.Ab12Cd", 'f', true);
        row("data.tvn.000000", 'f', true);
        row("sync.state.Ab12Cd", 'f', true);
        row("sync.conf.Ab12Cd", 'f', true);
        row("sync.state", 'f', false);
        row("sync.conf", 'f', false);
        row("data.dat", 'f', false);
        row("data.tvn", 'f', false);
        row("pwd.tvn", 'f', false);
        row("nophoto.jpg", 'f', false);
        row("data.tvn.Ab12C", 'f', false);
        row("data.tvn.Ab12Cd7", 'f', false);
        row("data.tvn.a-b_cd", 'f', false);
        row("data.tvn.bak", 'f', false);
        row("data.tvn~", 'f', false);
        row("data.tvnxAb12Cd", 'f', false);
        row("tmp.tvn.Ab12Cd", 'f', false);
        row("pwd.tvn.Ab12Cd", 'f', false);
        row("data.tvn.QWERTY", 'd', false);
        // The name fits the pattern, but a link or a folder is not an unfinished copy and must
        // stay. Only tmp.tvn is removed even when it is a link.
        row("data.tvn.QWERTY", 'l', false);
        row("data.dat.QWERTY", 'l', false);
    }
    void removeLeftovers() {
        QFETCH(QByteArray, name);
        QFETCH(char, kind);
        QFETCH(bool, removed);
        const std::string path = file(name.constData());
        writeFile(file("elsewhere"), "the user's own");
        if (kind == 'f')
            writeFile(path, "left over");
        else if (kind == 'd')
            QVERIFY(::mkdir(path.c_str(), 0700) == 0);
        else
            QVERIFY(::symlink(file("elsewhere").c_str(), path.c_str()) == 0);
        RemoveLeftovers(dir());
        struct stat st {};
        // lstat fails only when the name itself is gone. The check on "elsewhere" then shows that
        // removing a link did not touch the file it leads to.
        QCOMPARE(::lstat(path.c_str(), &st) != 0, removed);
        QCOMPARE(readFile(file("elsewhere")), std::string("the user's own"));
    }

    // The program's own files are never written or read through a symbolic
    // link: a link in their place goes and a new private file is made, and
    // whatever the link leads to (here a file outside the data folder) stays
    // as it was, or missing.
    void ownFilesIgnoreLinks_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("step");
        QTest::addColumn<bool>("dangling"); // the link leads to no file
        const auto row = [](const char* name, const char* step, bool dangling) {
            QTest::addRow("%s, %s, %s", name, step, dangling ? "dangling" : "to a 0644 file")
                << QByteArray(name) << QByteArray(step) << dangling;
        };
        for (const bool dangling : {false, true}) {
            row("data.tvn", "rewrite", dangling);
            row("data.tvn", "append", dangling);
            row("data.tvn", "read", dangling);
            row("data.tvn", "unseal", dangling);
            row("data.tvn", "open at start-up", dangling);
            row("data.tvn", "reopen after a save", dangling);
            row("tmp.tvn", "rewrite", dangling);
            row("pwd.tvn", "unseal", dangling);
            row("pwd.tvn", "read", dangling);
            row("nophoto.jpg", "default photo", dangling);
        }
    }
    void ownFilesIgnoreLinks() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, step);
        QFETCH(bool, dangling);
        const std::string text = workingText(2);
        const std::string own = file(name.constData());
        QVERIFY(::mkdir(file("outside").c_str(), 0755) == 0);
        const std::string target = file("outside") + "/target";
        // For reopening, the file behind the link already holds what the store would extract.
        // Comparing contents through the link would find nothing to do and keep the link, while
        // the test asks for a regular file in its place.
        const std::string theirs = step == "reopen after a save" ? text : "the user's own";
        if (!dangling) {
            writeFile(target, theirs);
            QVERIFY(::chmod(target.c_str(), 0644) == 0);
        }
        QVERIFY(::symlink(target.c_str(), own.c_str()) == 0);
        writeFile(file("data.dat"), xorWith(text + "NOPWD\r\n", DefaultKey()));

        StoreState s(dir());
        s.SetKey(DefaultKey());
        std::string expected; // what the name holds afterwards
        try {
            // Appending gives the same result as rewriting here: the text behind the link is not
            // the program's, so it is not carried over into the new file.
            if (step == "rewrite" || step == "append") {
                TextFile f(own);
                step == "rewrite" ? f.rewrite() : f.append();
                f.write("#1\r\n");
                f.close();
                expected = "#1\r\n";
            } else if (step == "read") {
                TextFile f(own);
                f.reset();
                // Reached only if reset() accepted the link, so the step passes solely through the
                // exception caught below.
                QFAIL(qPrintable("read through the link: " + QString::fromStdString(f.readLn())));
            } else if (step == "unseal") {
                s.UnsealStore();
                // Unsealing writes both files. pwd.tvn holds the unscrambled bytes with their
                // trailer, data.tvn the text without it, and the row's name decides which of them
                // was a link.
                expected = name == "pwd.tvn" ? text + "NOPWD\r\n" : text;
            } else if (step == "open at start-up") {
                s.OpenSealed();
                expected = text;
            } else if (step == "reopen after a save") {
                s.ReopenStore();
                expected = text;
            } else {
                EnsurePrivateFile(own, "JPEG");
                expected = "JPEG";
            }
        } catch (const EInOutError& e) {
            // Reading: a link is no file of the program's.
            QVERIFY2(step == "read", e.what());
            QCOMPARE(e.code(), 2);
        }
        struct stat st {};
        QVERIFY(::lstat(own.c_str(), &st) == 0);
        if (step == "read") {
            QVERIFY(S_ISLNK(st.st_mode)); // left where it is
        } else {
            QVERIFY(S_ISREG(st.st_mode));
            QCOMPARE(st.st_mode & 07777, 0600u);
            QVERIFY(readFile(own) == expected);
        }
        // Opening a dangling link for writing with O_CREAT would create the file it points to. The
        // target therefore has to be absent still, not merely unchanged.
        if (dangling) {
            QVERIFY(!fileExists(target));
        } else {
            QVERIFY(readFile(target) == theirs);
            QCOMPARE(fileMode(target), 0644u);
        }
    }

    // data.dat is the user's own and may be a link to a store kept elsewhere
    // (a synced folder): a save replaces the link's target, beside it, and the
    // link stays. A link that leads nowhere fails the save and changes nothing.
    void saveThroughLinkedStore_data() {
        QTest::addColumn<QByteArray>("link"); // where data.dat leads
        QTest::addColumn<bool>("dangling");
        QTest::newRow("absolute link") << QByteArray("ABS/synced/store.dat") << false;
        QTest::newRow("relative link") << QByteArray("synced/store.dat") << false;
        QTest::newRow("link to a link") << QByteArray("synced/alias.dat") << false;
        QTest::newRow("dangling link") << QByteArray("synced/gone.dat") << true;
    }
    void saveThroughLinkedStore() {
        QFETCH(QByteArray, link);
        QFETCH(bool, dangling);
        QVERIFY(::mkdir(file("synced").c_str(), 0700) == 0);
        const std::string store = file("synced") + "/store.dat";
        const std::string before = xorWith(workingText(1) + "NOPWD\r\n", DefaultKey());
        writeFile(store, before);
        // A relative link is resolved from the folder it lies in, so this one leads to
        // synced/store.dat. In the "link to a link" row a save has to follow both steps to find
        // the file to replace.
        QVERIFY(::symlink("store.dat", (file("synced") + "/alias.dat").c_str()) == 0);
        // The folder's path is filled in here because Qt Test calls the _data function before init
        // has made the folder for the row. replace works on the local copy that QFETCH made.
        const std::string linkText =
            link.replace("ABS", QByteArray::fromStdString(dir())).toStdString();
        QVERIFY(::symlink(linkText.c_str(), file("data.dat").c_str()) == 0);
        const std::string text = trickyText();
        writeFile(file("data.tvn"), text);

        StoreState s(dir());
        s.SetKey(kPasswordKey);
        s.SetSealKey(SealKey::Derive("secret", SealKey::NewSalt(), kCheap));
        try {
            s.SealStore();
            QVERIFY(!dangling);
        } catch (const EInOutError& e) {
            QVERIFY2(dangling, e.what());
            QCOMPARE(e.code(), 2);
        }
        struct stat st {};
        QVERIFY(::lstat(file("data.dat").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
        char read[4096] = {};
        // readlink does not end the text with a zero. The buffer is cleared beforehand and one
        // byte is held back, so it can be read as a C string.
        QVERIFY(::readlink(file("data.dat").c_str(), read, sizeof read - 1) > 0);
        QCOMPARE(std::string(read), linkText);
        QVERIFY(readFile(file("data.tvn")) == text);
        QCOMPARE(listDir(dir()), (std::vector<std::string>{"data.dat", "data.tvn", "synced"}));
        // The new store is prepared beside the link's target, so this is the folder where an
        // unfinished copy could be left over.
        QCOMPARE(listDir(file("synced")), (std::vector<std::string>{"alias.dat", "store.dat"}));
        if (dangling) {
            QVERIFY(readFile(store) == before);
            return;
        }
        QVERIFY(ReadEncryptedStore(store, "secret") == text);
        QCOMPARE(fileMode(store), 0600u);
        // The next start opens it through the link.
        ::unlink(file("data.tvn").c_str());
        StoreState next(dir());
        next.SetKey(DefaultKey());
        next.OpenSealed();
        QVERIFY(next.Encrypted && !next.Extracted);
        next.SetKey(kPasswordKey);
        const auto key = SealKey::Derive("secret", next.Header.salt, next.Header.params);
        QVERIFY(next.OpenEncrypted(*key) == OpenResult::Opened);
        QCOMPARE(next.StoredDigest, kPasswordKey);
        QVERIFY(readFile(file("data.tvn")) == text);
    }

    // A store sealed by an independent implementation of the scrambler.
    void unsealFixture() {
        // The macro has to expand to a string literal, since the compiler joins it to the text
        // that follows.
        const std::string fixtures = TOLVANE_FIXTURES "/store/";
        writeFile(file("data.dat"), readFile(fixtures + "sealed-1234567.dat"));
        StoreState s(dir());
        s.SetKey(1234567);
        s.UnsealStore();
        QVERIFY(s.Extracted);
        // The last six digits, 234567, would be enough to unscramble the store. The digest
        // reported must still be the full number from the trailer.
        QCOMPARE(s.StoredDigest, 1234567);
        QVERIFY(!s.NoPassword);
        QVERIFY(readFile(file("data.tvn")) == readFile(fixtures + "sealed-1234567.txt"));
    }

    // A save that fails anywhere leaves the previous store and the working
    // file as they were, leaves no temporary file, and can be retried.
    void failedSave_data() {
        // The number of bytes that can be written before the fault strikes. It is an int so that
        // -1 can stand for the other kind of failure.
        QTest::addColumn<int>("failAfter"); // -1: the flush to disk fails
        QTest::addColumn<bool>("encrypted");
        for (const bool encrypted : {false, true}) {
            const char* format = encrypted ? "encrypted" : "scrambled";
            QTest::addRow("%s, nothing written", format) << 0 << encrypted;
            QTest::addRow("%s, inside the records", format)
                << int(trickyText().size() / 2) << encrypted;
            // Two bytes past the text falls inside the seven bytes of "NOPWD\r\n" in the scrambled
            // format. The encrypted file is longer than its text by a header and 17 bytes for each
            // piece, so there too the fault strikes before the end.
            QTest::addRow("%s, inside the trailer or last chunk", format)
                << int(trickyText().size() + 2) << encrypted;
            QTest::addRow("%s, flush to disk", format) << -1 << encrypted;
        }
    }
    void failedSave() {
        QFETCH(int, failAfter);
        QFETCH(bool, encrypted);
        // The previous store holds other records than the working file, so a save that replaced it
        // despite the failure would show.
        sealText(workingText(2), DefaultKey(), true);
        const std::string before = readFile(file("data.dat"));
        const std::string text = trickyText();
        writeFile(file("data.tvn"), text);

        StoreState s(dir());
        s.SetKey(encrypted ? kPasswordKey : DefaultKey());
        s.SetNoPassword(!encrypted);
        if (encrypted)
            s.SetSealKey(SealKey::Derive("secret", SealKey::NewSalt(), kCheap));
        // Armed only now, after the files of the test are written; sealText runs the real save and
        // would otherwise fail itself.
        if (failAfter >= 0)
            SetWriteFaultForTesting(failAfter);
        else
            SetSyncFaultForTesting(true);
        try {
            s.SealStore();
            QFAIL("no error");
        } catch (const EInOutError& e) {
            // A write that stops short and a failed flush are reported with the same code, so
            // callers need not tell them apart.
            QCOMPARE(e.code(), 101);
        }
        QVERIFY(readFile(file("data.dat")) == before);
        QVERIFY(readFile(file("data.tvn")) == text);
        QCOMPARE(listDir(dir()), (std::vector<std::string>{"data.dat", "data.tvn"}));

        SetWriteFaultForTesting(-1);
        SetSyncFaultForTesting(false);
        // The same StoreState is used again, which shows that the failed attempt also left the
        // object's own state usable, not just the files.
        s.SealStore();
        if (encrypted)
            QVERIFY(ReadEncryptedStore(file("data.dat"), "secret") == text);
        else
            QVERIFY(readFile(file("data.dat")) == xorWith(text + "NOPWD\r\n", DefaultKey()));
        QVERIFY(readFile(file("data.tvn")) == text);
    }

    // Extraction builds the new working file beside the old one.
    void failedReopenKeepsWorkingFile() {
        sealText(trickyText(), DefaultKey(), true);
        writeFile(file("data.tvn"), "previous");
        StoreState s(dir());
        s.SetKey(DefaultKey());
        // The fault has to be armed after sealText, which would otherwise hit it. It strikes after
        // 100 bytes of the extraction, when part of the new text has already been written.
        SetWriteFaultForTesting(100);
        QVERIFY_THROWS_EXCEPTION(EInOutError, s.ReopenStore());
        QCOMPARE(readFile(file("data.tvn")), std::string("previous"));
        QCOMPARE(listDir(dir()), (std::vector<std::string>{"data.dat", "data.tvn"}));
    }

    // Extraction copies clean blocks whole; on any text, cut into blocks of
    // any size, it must give what reading line by line gives.
    void extractionMatchesLineByLine_data() {
        QTest::addColumn<QByteArrayList>("texts");
        QTest::addColumn<int>("blockSize");
        // Short pieces that line ends and trailers are made of, so that random joins produce
        // halves such as "\r" before "\r\n" or "PWD" before "12". "\r\n" is listed twice to come
        // up more often.
        static const char* const pieces[] = {"a",    "bc",  "\r",    "\n", "\r\n", "\r\n",
                                             "\x1A", "PWD", "NOPWD", "12", "x",    "#1"};
        QRandomGenerator rng(7);
        QByteArrayList texts{"", "#1", "#1\r\n", "#1\r\nNOPWD", "\r", "\n", "#1\r\r\nPWD\r"};
        for (int i = 0; i < 400; ++i) {
            QByteArray t;
            const int count = int(rng.bounded(40));
            for (int j = 0; j < count; ++j)
                t += pieces[rng.bounded(int(std::size(pieces)))];
            texts << t;
        }
        // With blocks of one to three bytes, a CR LF or a trailer gets cut at each possible place.
        // 256 KiB takes any of these texts in one piece.
        for (const int size : {1, 2, 3, 5, 16, 17, 31, 64, 256 * 1024})
            QTest::newRow(qPrintable(QStringLiteral("blocks of %1").arg(size))) << texts << size;
        QByteArray big = QByteArray::fromStdString(workingText(3000));
        QByteArrayList bigs{big + "NOPWD\r\n", big + "PWD55", big};
        // Offsets around the first block boundary at 262,144: a Ctrl-Z as the last byte of the
        // first block and, in the next text, a lone CR as the first byte of the second. The LF at
        // 300,000 falls inside the second block, after a first block that can be copied whole.
        bigs << QByteArray(big).insert(300000, "\n") << QByteArray(big).insert(262143, "\x1A")
             << QByteArray(big).replace(262144, 1, "\r");
        QTest::newRow("several default blocks") << bigs << 256 * 1024;
    }
    void extractionMatchesLineByLine() {
        QFETCH(QByteArrayList, texts);
        QFETCH(int, blockSize);
        int serial = 0;
        for (const QByteArray& text : texts) {
            // A new name each time: rewriting one file over and over makes
            // ext4 flush it on every close.
            const std::string in = file("in") + std::to_string(++serial);
            writeFile(in, text.toStdString());
            const Reference expected = referenceExtraction(in);

            const int inFd = ::open(in.c_str(), O_RDONLY);
            // A file in memory only. The loop runs through hundreds of texts for each block size
            // and would otherwise write an output file for each of them.
            const int outFd = ::memfd_create("out", 0);
            const ExtractedText got =
                ExtractText(inFd, in, nullptr, outFd, "out", size_t(blockSize));
            std::string out(size_t(::lseek(outFd, 0, SEEK_END)), '\0');
            // pread takes its offset as an argument, so it does not matter that lseek has just
            // moved the position to the end.
            QCOMPARE(::pread(outFd, out.data(), out.size(), 0), ssize_t(out.size()));
            ::close(inFd);
            ::close(outFd);
            ::unlink(in.c_str());
            // Percent encoding makes CR, LF and Ctrl-Z visible in the failure message, so the text
            // can be rebuilt from it.
            const QByteArray context = text.toPercentEncoding();
            QVERIFY2(out == expected.working, context.constData());
            QVERIFY2(got.lastLine == expected.lastLine, context.constData());
            QVERIFY2(got.end == expected.end, context.constData());
        }
    }

    // ---- the encrypted format of a store with a password ----

    // A scrambled store, read raw, never passes for an encrypted one, nor an
    // encrypted one, unscrambled with any key, for a scrambled one: under every
    // six-digit key "#1" CR LF comes out with at most one byte of the magic in
    // place (the other four bytes of the magic's length are a record's name and
    // may match), and the magic unscrambles to no text beginning "#1".
    void magicIsNeverMistaken() {
        int most = 0;
        // Goes through all one million values of the last six digits. As the rest of a key does
        // not affect the stream, this covers every key there is.
        for (int32_t key = 0; key <= 999999; ++key) {
            const std::vector<uint8_t> ks = Keystream(key, 4);
            const char plain[4] = {'#', '1', '\r', '\n'};
            int same = 0;
            for (int i = 0; i < 4; ++i)
                same += uint8_t(plain[i] ^ ks[size_t(i)]) == uint8_t(kEncryptedMagic[i]);
            most = std::max(most, same);
            // The reverse direction: the first two bytes of the magic, unscrambled with this key,
            // must not read "#1", or an encrypted file could pass for a scrambled store that this
            // key opens.
            QVERIFY(!(uint8_t(kEncryptedMagic[0] ^ ks[0]) == '#' &&
                      uint8_t(kEncryptedMagic[1] ^ ks[1]) == '1'));
        }
        QCOMPARE(most, 1);
        // 6 of 8 decide: a scrambled store matches at most 1 + 4.
        uint8_t head[8];
        std::memcpy(head, kEncryptedMagic, 8);
        QVERIFY(LooksEncrypted(head, 8));
        head[0] ^= 1;
        head[5] ^= 1;
        // Two of the eight bytes are changed by now, in different places, and six still match. The
        // third change leaves five, which is as many as a scrambled store could reach, so the
        // answer has to turn to no.
        QVERIFY(LooksEncrypted(head, 8));
        head[7] ^= 1;
        QVERIFY(!LooksEncrypted(head, 8));
    }

    // Text that fills chunks exactly, or not, and passwords of every length the
    // dialogs accept, in any script.
    void encryptedRoundTrip_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("password");
        const QByteArray one = QByteArray::fromStdString(workingText(1));
        const QByteArray many = QByteArray::fromStdString(workingText(1500));
        QByteArray exact = many.left(int(3 * kEncryptedChunkBytes));
        QTest::newRow("1 record, 1-byte password") << one << QByteArray("a");
        QTest::newRow("1 record, 255-byte password") << one << QByteArray(255, '\xFF');
        QTest::newRow("Chinese password (GBK)") << one << QByteArray("\xC3\xDC\xC2\xEB\xB2\xE2");
        QTest::newRow("several chunks") << many << QByteArray("secret");
        QTest::newRow("whole chunks exactly") << exact << QByteArray("secret");
        QTest::newRow("one byte more") << exact + "x" << QByteArray("secret");
    }
    void encryptedRoundTrip() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, password);
        writeFile(file("data.tvn"), text.toStdString());
        const auto key = SealKey::Derive(password.toStdString(), SealKey::NewSalt(), kCheap);
        SealFileEncrypted(file("data.tvn"), file("data.dat"), *key);
        const std::string sealed = readFile(file("data.dat"));
        // Rounds up to whole chunks. Three chunks exactly give 3 + 1 - 1 = 3, one byte more gives
        // 3 + 1 = 4, and an empty text would count as one chunk.
        const size_t chunks = size_t(text.size()) / kEncryptedChunkBytes + 1 -
                              (text.size() > 0 && text.size() % kEncryptedChunkBytes == 0);
        // The file is the header, a key check of 17 bytes, then the chunks, each 17 bytes longer
        // than its text. The tampering test finds its offsets by the same layout.
        QCOMPARE(sealed.size(), kEncryptedHeaderBytes + 17 + size_t(text.size()) + 17 * chunks);
        QCOMPARE(fileMode(file("data.dat")), 0600u);
        QCOMPARE(listDir(dir()), (std::vector<std::string>{"data.dat", "data.tvn"}));
        const EncryptedHeader header = ReadEncryptedHeader(file("data.dat"));
        QCOMPARE(header.params, kCheap);
        QCOMPARE(header.chunkBytes, uint32_t(kEncryptedChunkBytes));
        QVERIFY(header.salt == key->salt());
        QVERIFY(ReadEncryptedStore(file("data.dat"), password.toStdString()) == text.toStdString());
        QVERIFY(!ReadEncryptedStore(file("data.dat"), password.toStdString() + "x"));
        // Saved again with the same key: a new stream, other bytes.
        SealFileEncrypted(file("data.tvn"), file("data.dat"), *key);
        QVERIFY(readFile(file("data.dat")) != sealed);
        QVERIFY(ReadEncryptedStore(file("data.dat"), password.toStdString()) == text.toStdString());
        // A new salt for a new password, even the same one.
        QVERIFY(SealKey::NewSalt() != key->salt());
    }

    // The real cost is recorded, and is at least 64 MiB of memory.
    void realKeyCost() {
        // Takes the override away so that SealKdfParams returns the cost used outside the tests.
        // cleanup puts the low cost back.
        SetKdfParamsForTesting(std::nullopt);
        const KdfParams real = SealKdfParams();
        QVERIFY(real.memKiB >= 64 * 1024);
        QVERIFY(real.opsLimit >= 2);
        writeFile(file("data.tvn"), workingText(2));
        const auto key = SealKey::Derive("\xC3\xDC\xC2\xEB", SealKey::NewSalt(), real);
        SealFileEncrypted(file("data.tvn"), file("data.dat"), *key);
        QCOMPARE(ReadEncryptedHeader(file("data.dat")).params, real);
        // Only the password is handed over, so the salt and the cost needed to derive the key
        // again have to come from the file's header.
        QVERIFY(ReadEncryptedStore(file("data.dat"), "\xC3\xDC\xC2\xEB") == workingText(2));
    }

    // Every way a file can be damaged or altered is told from a wrong password,
    // and nothing is written: no working file, no unfinished copy, data.dat as it was.
    void tampering_data() {
        QTest::addColumn<QByteArray>("change");
        // From 0 up it is a byte offset in the file. The negative values are codes for places that
        // depend on the file's size, and each change reads them in its own way in tampering().
        QTest::addColumn<int>("at");       // where, when it matters
        QTest::addColumn<bool>("atStart"); // found before any password is tried
        QTest::newRow("magic, first byte") << QByteArray("flip") << 0 << true;
        QTest::newRow("magic, last byte") << QByteArray("flip") << 7 << true;
        QTest::newRow("version") << QByteArray("flip") << 8 << true;
        QTest::newRow("key cost") << QByteArray("flip") << 14 << true;
        QTest::newRow("chunk size") << QByteArray("flip") << 19 << true;
        QTest::newRow("salt") << QByteArray("flip") << 30 << true;
        QTest::newRow("stream header") << QByteArray("flip") << 50 << true;
        QTest::newRow("header check") << QByteArray("flip") << 70 << true;
        QTest::newRow("header cut short") << QByteArray("cut") << 60 << true;
        QTest::newRow("middle") << QByteArray("flip") << -2 << false;
        QTest::newRow("last chunk") << QByteArray("flip") << -1 << false;
        QTest::newRow("last chunk's tag") << QByteArray("flip") << -3 << false;
        QTest::newRow("cut by one byte") << QByteArray("cut") << -1 << false;
        QTest::newRow("cut at a chunk boundary") << QByteArray("cut") << -4 << false;
        QTest::newRow("cut after the key check") << QByteArray("cut") << -5 << false;
        QTest::newRow("one byte appended") << QByteArray("append1") << 0 << false;
        QTest::newRow("a chunk appended") << QByteArray("appendChunk") << 0 << false;
        QTest::newRow("two chunks swapped") << QByteArray("swap") << 0 << false;
        QTest::newRow("a chunk twice") << QByteArray("repeat") << 0 << false;
        QTest::newRow("a chunk dropped") << QByteArray("drop") << 0 << false;
    }
    void tampering() {
        QFETCH(QByteArray, change);
        QFETCH(int, at);
        QFETCH(bool, atStart);
        const std::string text = workingText(1500); // four chunks
        writeFile(file("data.tvn"), text);
        const auto key = SealKey::Derive("secret", SealKey::NewSalt(), kCheap);
        SealFileEncrypted(file("data.tvn"), file("data.dat"), *key);
        ::unlink(file("data.tvn").c_str());
        std::string bytes = readFile(file("data.dat"));
        const size_t body = kEncryptedHeaderBytes + 17;
        const size_t chunk = kEncryptedChunkBytes + 17;
        // The changes address chunks 0 to 3, so the text must fill three chunks and reach into a
        // fourth. If workingText ever got shorter, this fails here and not in a confusing way
        // further down.
        QVERIFY(bytes.size() > body + 3 * chunk);
        const auto chunkAt = [&](int i) { return body + size_t(i) * chunk; };
        if (change == "flip") {
            // -1: the last byte; -2: inside the second chunk; -3: the last chunk's first byte.
            const size_t pos = at >= 0    ? size_t(at)
                               : at == -1 ? bytes.size() - 1
                               : at == -2 ? chunkAt(1) + 100
                                          : chunkAt(3);
            // Flips a single bit, so the byte is certain to change whatever it held.
            bytes[pos] = char(bytes[pos] ^ 0x20);
        } else if (change == "cut") {
            // Cutting at chunkAt(3) leaves three chunks that are each whole and valid. Nothing in
            // them is wrong, so the loss has to be noticed from the end of the stream being
            // absent.
            const size_t keep = at >= 0    ? size_t(at)
                                : at == -1 ? bytes.size() - 1
                                : at == -4 ? chunkAt(3)
                                           : body;
            bytes.resize(keep);
        } else if (change == "append1") {
            bytes += '\0';
        } else if (change == "appendChunk") {
            bytes += bytes.substr(chunkAt(1), chunk);
        } else if (change == "swap") {
            // Both chunks are full ones of equal length, so putting one in the other's place moves
            // nothing else. Each is still intact by itself, and only their order is wrong.
            const std::string first = bytes.substr(chunkAt(0), chunk);
            bytes.replace(chunkAt(0), chunk, bytes.substr(chunkAt(1), chunk));
            bytes.replace(chunkAt(1), chunk, first);
        } else if (change == "repeat") {
            bytes.insert(chunkAt(1), bytes.substr(chunkAt(1), chunk));
        } else {
            bytes.erase(chunkAt(1), chunk);
        }
        writeFile(file("data.dat"), bytes);

        StoreState s(dir());
        s.SetKey(DefaultKey());
        bool damagedAtStart = false;
        try {
            s.OpenSealed();
        } catch (const EStoreDamaged& e) {
            damagedAtStart = true;
            // The exception carries the path of the file concerned, so the caller can tell the
            // user which one is damaged.
            QCOMPARE(e.path(), file("data.dat"));
        }
        QCOMPARE(damagedAtStart, atStart);
        QCOMPARE(listDir(dir()), std::vector<std::string>{"data.dat"});
        if (!atStart) {
            QVERIFY(s.Encrypted && !s.Extracted && !s.NoPassword);
            const auto wrong = SealKey::Derive("secreu", s.Header.salt, s.Header.params);
            // The key check stands before the chunks, so a wrong password is still reported as
            // such on a damaged file. Only the right key gets as far as the damage and throws.
            QVERIFY(s.OpenEncrypted(*wrong) == OpenResult::WrongKey);
            QCOMPARE(listDir(dir()), std::vector<std::string>{"data.dat"});
            const auto right = SealKey::Derive("secret", s.Header.salt, s.Header.params);
            QVERIFY_THROWS_EXCEPTION(EStoreDamaged, s.OpenEncrypted(*right));
            QVERIFY(!s.Extracted);
        }
        QCOMPARE(listDir(dir()), std::vector<std::string>{"data.dat"});
        QVERIFY(readFile(file("data.dat")) == bytes);
    }

    // After a save data.tvn is compared with the new store and left alone; one
    // that differs is replaced whole.
    void reopenEncrypted_data() {
        QTest::addColumn<bool>("changed");
        QTest::addColumn<bool>("otherState"); // reopened by a state that did not save
        QTest::newRow("right after the save") << false << false;
        QTest::newRow("working file changed since") << true << false;
        QTest::newRow("saved elsewhere, same working file") << false << true;
        QTest::newRow("saved elsewhere, working file changed") << true << true;
    }
    void reopenEncrypted() {
        QFETCH(bool, changed);
        QFETCH(bool, otherState);
        const std::string text = workingText(600);
        writeFile(file("data.tvn"), text);
        StoreState s(dir());
        s.SetKey(kPasswordKey);
        s.SetSealKey(SealKey::Derive("secret", SealKey::NewSalt(), kCheap));
        s.SealStore();
        struct stat before {};
        QCOMPARE(::stat(file("data.tvn").c_str(), &before), 0);
        if (changed)
            writeFile(file("data.tvn"), text.substr(0, text.size() / 2));
        // A pwd.tvn from an earlier step has to be gone after reopening; the listing at the end of
        // the test checks that.
        writeFile(file("pwd.tvn"), "left from start-up");
        StoreState other(dir());
        StoreState& r = otherState ? other : s;
        if (otherState) {
            other.SetKey(kPasswordKey);
            // A state that did not save has no key for this file. It reads the salt and cost from
            // the header first, because a key derived with a new salt would not open the store.
            const EncryptedHeader header = ReadEncryptedHeader(file("data.dat"));
            other.SetSealKey(SealKey::Derive("secret", header.salt, header.params));
        }
        r.ReopenStore();
        QVERIFY(readFile(file("data.tvn")) == text);
        struct stat after {};
        QCOMPARE(::stat(file("data.tvn").c_str(), &after), 0);
        // The inode number tells whether data.tvn is still the same file. Content alone cannot
        // show it, since the text is the same in both cases: a file left alone keeps its number,
        // one replaced by a new file gets another.
        QCOMPARE(after.st_ino != before.st_ino, changed);
        QCOMPARE(r.StoredDigest, kPasswordKey);
        QVERIFY(r.Extracted && r.Encrypted && !r.NoPassword);
        QCOMPARE(listDir(dir()), (std::vector<std::string>{"data.dat", "data.tvn"}));
    }

    // Saving with a password and no key made for it would have to write the
    // password's weak digest; it refuses and leaves data.dat alone.
    void sealWithPasswordNeedsAKey() {
        writeFile(file("data.tvn"), workingText(1));
        StoreState s(dir());
        s.SetKey(kPasswordKey);
        s.SetNoPassword(false);
        // A logic_error and not an EInOutError, because the caller skipped a step and no file
        // operation failed. The listing below shows that the refusal comes before any data.dat is
        // created.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, s.SealStore());
        QCOMPARE(listDir(dir()), std::vector<std::string>{"data.tvn"});
    }

    void sealWithoutWorkingFile() {
        StoreState s(dir());
        s.SetKey(DefaultKey());
        try {
            s.SealStore();
            QFAIL("no error");
        } catch (const EInOutError& e) {
            QCOMPARE(e.code(), 2);
        }
        // The working file is the source of a save. When it does not exist, the save must not
        // create an empty data.dat or leave an unfinished copy.
        QVERIFY(listDir(dir()).empty());
    }
};

// Starts a QCoreApplication, so the tests run without a display. The .moc file has to be included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstStoreSealed)
#include "tst_store_sealed.moc"
