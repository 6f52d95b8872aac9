/*
 * Checks `KeyFileKeySource` and the `SecretboxProtection` built on it. `init` gives each test a
 * fresh folder with its own machine-id file and key-file path. The first `loadKey` creates the
 * file owner-only, and the 32-byte key depends on the file's contents, the machine id and the uid.
 * Later tests confirm that a wrong uid, loose permissions, an altered file or a missing machine id
 * are refused, and that `forgetKey` removes the file so the next load makes a new key.
 */
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>

#include "TestMain.h"
#include "TestSupport.h"
#include "store/KeyFileKeySource.h"

namespace {

// Keeps only the permission bits. If `stat` fails the zero-filled struct gives 0, so the
// comparisons fail.
mode_t modeOf(const QString& path) {
  struct stat st {};
  ::stat(QFile::encodeName(path).constData(), &st);
  return st.st_mode & 0777;
}

}  // namespace

class KeyFileTest : public QObject {
  Q_OBJECT

 private:
  QString folder_;
  QString machineId_;
  QString keyFile_;

 private Q_SLOTS:
  void init() {
    // The static counter survives across `init` calls, so the folders go case1, case2 and so on,
    // and no test sees another's key file.
    static int round = 0;
    folder_ = QDir::current().filePath(QStringLiteral("case%1").arg(++round));
    // Returns the path of the written machine-id file, which the sources take as their machine id.
    machineId_ = test_support::writeMachineId(folder_, "0f0e0d0c0b0a09080706050403020100");
    keyFile_ = folder_ + QStringLiteral("/config/zornet/token.key");
  }

  void firstUseCreatesAPrivateFile() {
    KeyFileKeySource source(keyFile_, machineId_, ::getuid());
    Result<TokenKey> key = source.loadKey();
    QVERIFY2(key.ok(), qPrintable(key.ok() ? QString() : key.error().message));
    QCOMPARE(key.value().bytes.size(), 32);
    QCOMPARE(key.value().origin, QStringLiteral("key file ") + keyFile_);
    QVERIFY(QFileInfo::exists(keyFile_));
    QCOMPARE(modeOf(keyFile_), mode_t(0600));
    QCOMPARE(modeOf(QFileInfo(keyFile_).absolutePath()), mode_t(0700));
    // The file holds the secret, never the derived key itself.
    QFile file(keyFile_);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() != key.value().bytes);
  }

  void forgettingRemovesTheFile() {
    KeyFileKeySource source(keyFile_, machineId_, ::getuid());
    Result<TokenKey> first = source.loadKey();
    QVERIFY(first.ok());
    QVERIFY(QFileInfo::exists(keyFile_));
    for (int time = 0; time < 2; ++time) {  // a second time finds nothing and is no error
      std::optional<Status> forgotten;
      // The callback has run by the time the next line checks it.
      source.forgetKey([&](Status status) { forgotten = status; });
      QVERIFY(forgotten.has_value() && forgotten->ok());
      QVERIFY(!QFileInfo::exists(keyFile_));
    }
    Result<TokenKey> next = source.loadKey();
    QVERIFY(next.ok());
    // After forgetting, a new secret is made, so the key differs.
    QVERIFY(next.value().bytes != first.value().bytes);
  }

  void sameUserAndMachineGetTheSameKey() {
    const uid_t uid = ::getuid();
    Result<TokenKey> first = KeyFileKeySource(keyFile_, machineId_, uid).loadKey();
    // Two separate sources reading one file agree, so the key comes from the file, not from
    // per-object state.
    Result<TokenKey> second = KeyFileKeySource(keyFile_, machineId_, uid).loadKey();
    QVERIFY(first.ok() && second.ok());
    QCOMPARE(first.value().bytes, second.value().bytes);
  }

  void keyIsBoundToUserAndMachine() {
    const uid_t uid = ::getuid();
    Result<TokenKey> mine = KeyFileKeySource(keyFile_, machineId_, uid).loadKey();
    QVERIFY(mine.ok());
    // The same file on another machine.
    const QString otherMachine = test_support::writeMachineId(
        folder_ + QStringLiteral("/elsewhere"), "ffeeddccbbaa99887766554433221100");
    // The same key file with another machine id still loads, but gives a different key.
    Result<TokenKey> elsewhere = KeyFileKeySource(keyFile_, otherMachine, uid).loadKey();
    QVERIFY(elsewhere.ok());
    QVERIFY(elsewhere.value().bytes != mine.value().bytes);
  }

  void fileOfAnotherUserIsRefused() {
    QVERIFY(KeyFileKeySource(keyFile_, machineId_, ::getuid()).loadKey().ok());
    // A uid other than the file's owner is refused.
    Result<TokenKey> other = KeyFileKeySource(keyFile_, machineId_, ::getuid() + 1).loadKey();
    QVERIFY(!other.ok());
  }

  void fileOthersMayReadIsRefused() {
    QVERIFY(KeyFileKeySource(keyFile_, machineId_).loadKey().ok());
    QVERIFY(
        QFile::setPermissions(keyFile_, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    Result<TokenKey> key = KeyFileKeySource(keyFile_, machineId_).loadKey();
    QVERIFY(!key.ok());
    QVERIFY(key.error().message.contains(QStringLiteral("not readable by its user alone")));
  }

  void damagedFileIsRefused() {
    QVERIFY(KeyFileKeySource(keyFile_, machineId_).loadKey().ok());
    QFile file(keyFile_);
    QVERIFY(file.open(QIODevice::Append));
    // One extra byte is enough for `loadKey` to refuse the file.
    file.write("x");
    file.close();
    QVERIFY(!KeyFileKeySource(keyFile_, machineId_).loadKey().ok());
  }

  void missingMachineIdIsAnError() {
    // Points at a machine-id file that was never written.
    Result<TokenKey> key = KeyFileKeySource(keyFile_, folder_ + QStringLiteral("/none")).loadKey();
    QVERIFY(!key.ok());
  }

  void sealedTokenOpensOnlyWithTheSameKey() {
    SecretboxProtection mine(std::make_unique<KeyFileKeySource>(keyFile_, machineId_));
    std::optional<Result<QJsonValue>> sealed;
    mine.protect(QStringLiteral("tok-123"), [&](Result<QJsonValue> v) { sealed = v; });
    QVERIFY(sealed && sealed->ok());
    // `isProtected` tells a sealed value from a plain string token.
    QVERIFY(TokenProtection::isProtected(sealed->value()));
    QVERIFY(!TokenProtection::isProtected(QJsonValue(QStringLiteral("tok-123"))));
    QCOMPARE(mine.keyOrigin(), QStringLiteral("key file ") + keyFile_);

    std::optional<Result<QString>> opened;
    mine.reveal(sealed->value(), [&](Result<QString> v) { opened = v; });
    QVERIFY(opened && opened->ok());
    QCOMPARE(opened->value(), QStringLiteral("tok-123"));

    // A different key file on the same machine means a new secret, so the sealed token does not
    // open.
    SecretboxProtection other(
        std::make_unique<KeyFileKeySource>(folder_ + QStringLiteral("/other.key"), machineId_));
    opened.reset();
    other.reveal(sealed->value(), [&](Result<QString> v) { opened = v; });
    QVERIFY(opened && !opened->ok());
  }
};

ZORNET_TEST_MAIN(KeyFileTest)
#include "KeyFileTest.moc"
