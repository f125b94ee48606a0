// Where the relay token goes when the system's keyring cannot be used: an owner-only file, the keyring
// still first, and back to the keyring once it works again.
#include "base/failure.h"
#include "core/providers/auth_token_storage.h"
#include "support/memory_token_storage.h"
#include "support/run_sync.h"

#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

namespace {
/// A keyring that can be switched off, as a system without a secret service is.
class SwitchableKeyring : public MemoryTokenStorage {
public:
    // Asked afresh on each call, so a test can break and repair one keyring midway.
    bool available = true;

    // None of these three overrides is a coroutine: check() throws from the call itself, before a
    // task exists, so a caller's try must enclose the call and not only the wait.
    QCoro::Task<std::optional<QString>> readToken() override {
        check();
        return MemoryTokenStorage::readToken();
    }
    QCoro::Task<void> writeToken(QString value) override {
        check();
        return MemoryTokenStorage::writeToken(value);
    }
    QCoro::Task<void> deleteToken() override {
        check();
        return MemoryTokenStorage::deleteToken();
    }

private:
    void check() const {
        if (!available)
            throw PlatformFailure(QStringLiteral("Ошибка защищённого хранилища: no secret service"));
    }
};

/// The file's permission bits, or -1 when it does not exist.
int modeOf(const QString& path) {
    struct stat info {};
    // Any stat error gives -1, a missing parent folder included.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // The mask drops the file type: a regular file's 0100600 becomes 0600, a folder's 040700
    // becomes 0700.
    return int(info.st_mode & 0777);
}
} // namespace

class TokenStorageFallbackTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Held beside m_storage, which shares both, so a test can look into either place directly.
    std::shared_ptr<SwitchableKeyring> m_keyring;
    std::shared_ptr<FileAuthTokenStorage> m_file;
    std::unique_ptr<KeyringFirstTokenStorage> m_storage;

    [[nodiscard]] QString filePath() const { return m_dir.filePath("data/relay_auth_token"); }

private Q_SLOTS:
    void init() {
        // m_dir lasts for the whole class, so a token file from the test before must go; the new
        // keyring below starts out available.
        QFile::remove(filePath());
        m_keyring = std::make_shared<SwitchableKeyring>();
        m_file = std::make_shared<FileAuthTokenStorage>(filePath());
        m_storage = std::make_unique<KeyringFirstTokenStorage>(m_keyring, m_file);
    }

    void keyringFirstWhileItWorks() {
        runSync(m_storage->writeToken("k-1"));
        QCOMPARE(m_keyring->token, std::optional<QString>("k-1"));
        QCOMPARE(modeOf(filePath()), -1);
        QVERIFY(!m_storage->keepsTokenWithoutKeyring());
        QCOMPARE(runSync(m_storage->readToken()), std::optional<QString>("k-1"));
    }

    void ownerOnlyFileWithoutAKeyring() {
        m_keyring->available = false;
        // Neither place has a token: the result is empty, not a failure, and this read alone
        // already turns keepsTokenWithoutKeyring() on.
        QCOMPARE(runSync(m_storage->readToken()), std::nullopt);
        QVERIFY(m_storage->keepsTokenWithoutKeyring());
        runSync(m_storage->writeToken("f-1"));
        QCOMPARE(modeOf(filePath()), 0600);
        // init() makes no data folder: the storage creates it for its first file write, open to
        // the owner alone.
        QCOMPARE(modeOf(m_dir.filePath("data")), 0700);
        QCOMPARE(runSync(FileAuthTokenStorage(filePath()).readToken()), std::optional<QString>("f-1"));
        // A new run without a keyring reads the same token back.
        KeyringFirstTokenStorage nextRun(m_keyring, std::make_shared<FileAuthTokenStorage>(filePath()));
        QCOMPARE(runSync(nextRun.readToken()), std::optional<QString>("f-1"));
        QVERIFY(nextRun.keepsTokenWithoutKeyring());
    }

    void tokenMovesToTheKeyringOnceItWorks() {
        m_keyring->available = false;
        runSync(m_storage->writeToken("f-2"));
        m_keyring->available = true;
        KeyringFirstTokenStorage nextRun(m_keyring, std::make_shared<FileAuthTokenStorage>(filePath()));
        // Reading does the move: it finds f-2 in the file, puts it in the keyring and removes the
        // file, with no write call by the test.
        QCOMPARE(runSync(nextRun.readToken()), std::optional<QString>("f-2"));
        QCOMPARE(m_keyring->token, std::optional<QString>("f-2"));
        QCOMPARE(modeOf(filePath()), -1);
        QVERIFY(!nextRun.keepsTokenWithoutKeyring());
    }

    void deleteClearsBoth() {
        m_keyring->available = false;
        runSync(m_storage->writeToken("f-3"));
        runSync(m_storage->deleteToken()); // the keyring's failure is not the user's problem here
        QCOMPARE(modeOf(filePath()), -1);
        m_keyring->available = true;
        runSync(m_storage->writeToken("k-3"));
        runSync(m_storage->deleteToken());
        QCOMPARE(m_keyring->token, std::nullopt);
    }

    void blankOrHugeFileIsNoToken() {
        // QFile::open creates a file but not its folders.
        QDir().mkpath(m_dir.filePath("data"));
        QFile file(filePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(" \n\t ");
        file.close();
        QCOMPARE(runSync(m_file->readToken()), std::nullopt);
        // WriteOnly truncates, so the file now holds 100000 letters without the blanks, and its
        // size is the one reason left to refuse it.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(100000, 'a'));
        file.close();
        QCOMPARE(runSync(m_file->readToken()), std::nullopt);
    }

    void unwritableFolderFailsClearly() {
        m_keyring->available = false;
        // Nobody can create a folder in /proc, not even root, so the file write fails whichever
        // user runs the test; a folder without write permission would not stop root.
        KeyringFirstTokenStorage storage(
            m_keyring, std::make_shared<FileAuthTokenStorage>("/proc/quillpost/relay_auth_token"));
        QVERIFY_THROWS_EXCEPTION(PlatformFailure, runSync(storage.writeToken("x")));
    }
};

QTEST_GUILESS_MAIN(TokenStorageFallbackTest)
#include "tst_token_storage_fallback.moc"
