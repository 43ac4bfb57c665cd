// The exclusive lock on the data directory that keeps a second copy of the
// program away from the files.

#include "store/dirlock.h"
#include "store/errors.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TstStoreDirLock : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::string dir() const { return m_dir.path().toStdString(); }

    // Whether another process can take the lock right now (util-linux flock).
    bool otherProcessCanLock() {
        QProcess p;
        p.start(QStringLiteral("flock"),
                {QStringLiteral("--nonblock"), m_dir.path(), QStringLiteral("true")});
        if (!p.waitForFinished(10000))
            qFatal("flock did not finish");
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        if (QStandardPaths::findExecutable(QStringLiteral("flock")).isEmpty())
            QSKIP("flock(1) is not installed");
    }

    void secondLockFails() {
        DirLock first;
        QVERIFY(first.tryLock(dir()));
        QVERIFY(first.isLocked());
        // flock belongs to the open file description: a second open, even in
        // this process, is refused like another copy of the program.
        DirLock second;
        QVERIFY(!second.tryLock(dir()));
        QVERIFY(!second.isLocked());
        QVERIFY(!otherProcessCanLock());

        first.unlock();
        QVERIFY(second.tryLock(dir()));
    }

    void releasedWithTheObject() {
        {
            DirLock lock;
            QVERIFY(lock.tryLock(dir()));
        }
        QVERIFY(otherProcessCanLock());
    }

    void heldByAnotherProcess() {
        QProcess holder;
        holder.start(QStringLiteral("flock"), {QStringLiteral("--no-fork"), m_dir.path(),
                                               QStringLiteral("sleep"), QStringLiteral("30")});
        QVERIFY(holder.waitForStarted());
        DirLock lock;
        // Wait until the other process has the lock, then expect a refusal.
        QTRY_VERIFY_WITH_TIMEOUT(!otherProcessCanLock(), 10000);
        QVERIFY(!lock.tryLock(dir()));
        holder.kill();
        holder.waitForFinished();
        QVERIFY(lock.tryLock(dir()));
    }

    void missingDirectory() {
        DirLock lock;
        try {
            lock.tryLock(dir() + "/missing");
            QFAIL("no error");
        } catch (const EInOutError& e) {
            QCOMPARE(e.code(), 2);
        }
        QVERIFY(!lock.isLocked());
    }
};

QTEST_GUILESS_MAIN(TstStoreDirLock)
#include "tst_store_dirlock.moc"
