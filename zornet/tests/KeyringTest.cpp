#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

#include "TestMain.h"
#include "TestSupport.h"
#include "store/KeyFileKeySource.h"
#include "store/KeyringKeySource.h"

namespace {

std::optional<Result<TokenKey>> obtain(KeySource& source) {
  std::optional<Result<TokenKey>> key;
  source.obtainKey([&](Result<TokenKey> answer) { key = std::move(answer); });
  (void)QTest::qWaitFor([&] { return key.has_value(); }, 15000);
  return key;
}

// The front end's arrangement: the keyring first, then the key file.
std::unique_ptr<SecretboxProtection> protection(std::chrono::milliseconds keyringLimit,
                                                const QString& keyFile, const QString& entry) {
  const QString machineId = test_support::writeMachineId(QFileInfo(keyFile).absolutePath(),
                                                         "00112233445566778899aabbccddeeff");
  std::vector<std::unique_ptr<KeySource>> sources;
  sources.push_back(
      std::make_unique<KeyringKeySource>(QStringLiteral("zornet-test"), entry, keyringLimit));
  sources.push_back(std::make_unique<KeyFileKeySource>(keyFile, machineId));
  return std::make_unique<SecretboxProtection>(std::move(sources));
}

std::optional<Result<QJsonValue>> protect(TokenProtection& protection, const QString& token) {
  std::optional<Result<QJsonValue>> sealed;
  protection.protect(token, [&](Result<QJsonValue> value) { sealed = std::move(value); });
  (void)QTest::qWaitFor([&] { return sealed.has_value(); }, 15000);
  return sealed;
}

QString reveal(TokenProtection& protection, const QJsonValue& sealed) {
  std::optional<Result<QString>> plain;
  protection.reveal(sealed, [&](Result<QString> value) { plain = std::move(value); });
  (void)QTest::qWaitFor([&] { return plain.has_value(); }, 15000);
  if (!plain) return QStringLiteral("<no answer>");
  return plain->ok() ? plain->value() : QStringLiteral("failure: ") + plain->error().message;
}

}  // namespace

// Runs inside a session bus with an unlocked gnome-keyring (with-keyring.sh), or
// without any bus for the fallback case.
class KeyringTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void keyringKeepsTheKey() {
    KeyringKeySource first(QStringLiteral("zornet-test"), QStringLiteral("token-key"));
    auto key = obtain(first);
    QVERIFY(key.has_value());
    QVERIFY2(key->ok(), qPrintable(key->ok() ? QString() : key->error().message));
    QCOMPARE(key->value().origin, QStringLiteral("keyring"));
    QCOMPARE(key->value().bytes.size(), 32);

    // A later start finds the same key in the keyring.
    KeyringKeySource second(QStringLiteral("zornet-test"), QStringLiteral("token-key"));
    auto again = obtain(second);
    QVERIFY(again.has_value() && again->ok());
    QCOMPARE(again->value().bytes, key->value().bytes);
  }

  // Log-out: the protection forgets the key of both sources; a token sealed before
  // no longer opens, and a new key is made for the next one.
  void forgettingRemovesBothKeys() {
    const QString keyFile = QDir::current().filePath(QStringLiteral("forget/zornet/token.key"));
    auto sealing = protection(std::chrono::seconds(5), keyFile, QStringLiteral("forget-key"));
    auto sealed = protect(*sealing, QStringLiteral("tok-forget"));
    QVERIFY(sealed.has_value() && sealed->ok());
    QCOMPARE(sealing->keyOrigin(), QStringLiteral("keyring"));
    KeyFileKeySource(keyFile).loadKey();  // the file exists too, as after a keyring-less run
    QVERIFY(QFileInfo::exists(keyFile));
    std::optional<Status> forgotten;
    sealing->forget([&](Status status) { forgotten = status; });
    QVERIFY(QTest::qWaitFor([&] { return forgotten.has_value(); }, 15000));
    QVERIFY2(forgotten->ok(), qPrintable(forgotten->ok() ? QString() : forgotten->error().message));
    QVERIFY(!QFileInfo::exists(keyFile));
    // The keyring entry is gone: a fresh source makes a new key.
    auto reading = protection(std::chrono::seconds(5), keyFile + "2", QStringLiteral("forget-key"));
    QVERIFY(reveal(*reading, sealed->value()).startsWith("failure: "));
  }

  void keyringSealsTokens() {
    const QString keyFile = QDir::current().filePath(QStringLiteral("unused/token.key"));
    Database database(QDir::current().filePath(QStringLiteral("keyring.db")),
                      protection(std::chrono::seconds(5), keyFile, QStringLiteral("seal-key")));
    database.put(QStringLiteral("token"), QStringLiteral("tok-keyring"));
    std::optional<Result<Database::Value>> read;
    database.get(QStringLiteral("token"), this, [&](Result<Database::Value> v) { read = v; });
    QTRY_VERIFY_WITH_TIMEOUT(read.has_value(), 15000);
    QVERIFY(read->ok());
    QCOMPARE(*read->value(), QJsonValue(QStringLiteral("tok-keyring")));
    // The keyring answered, so no key file was made.
    QVERIFY(!QFileInfo::exists(keyFile));
  }

  void tokensOpenWhicheverSourceSealedThem() {
    const QString keyFile = QDir::current().filePath(QStringLiteral("both/token.key"));
    // Sealed by the key file, as when the keyring did not answer: here the file
    // simply comes first.
    const QString machineId = test_support::writeMachineId(QFileInfo(keyFile).absolutePath(),
                                                           "00112233445566778899aabbccddeeff");
    std::vector<std::unique_ptr<KeySource>> fileFirst;
    fileFirst.push_back(std::make_unique<KeyFileKeySource>(keyFile, machineId));
    SecretboxProtection keyringAway(std::move(fileFirst));
    const auto sealedByFile = protect(keyringAway, QStringLiteral("tok-file"));
    QVERIFY(sealedByFile.has_value() && sealedByFile->ok());
    QCOMPARE(sealedByFile->value().toObject().value("key"), QJsonValue("file"));

    // The keyring is back: new tokens go to it, the old one still opens.
    auto keyringBack = protection(std::chrono::seconds(5), keyFile, QStringLiteral("both-key"));
    QCOMPARE(reveal(*keyringBack, sealedByFile->value()), QStringLiteral("tok-file"));
    const auto sealedByKeyring = protect(*keyringBack, QStringLiteral("tok-keyring"));
    QVERIFY(sealedByKeyring.has_value() && sealedByKeyring->ok());
    QCOMPARE(sealedByKeyring->value().toObject().value("key"), QJsonValue("keyring"));
    QCOMPARE(reveal(*keyringBack, sealedByKeyring->value()), QStringLiteral("tok-keyring"));
  }

  void fallsBackToKeyFileWithoutKeyring() {
    const QString keyFile = QDir::current().filePath(QStringLiteral("fallback/token.key"));
    auto noBus = protection(std::chrono::seconds(3), keyFile, QStringLiteral("token-key"));
    const auto sealed = protect(*noBus, QStringLiteral("tok-1"));
    QVERIFY(sealed.has_value());
    QVERIFY2(sealed->ok(), qPrintable(sealed->ok() ? QString() : sealed->error().message));
    QCOMPARE(sealed->value().toObject().value("key"), QJsonValue("file"));
    QCOMPARE(noBus->keyOrigin(), QStringLiteral("key file ") + keyFile);
    QVERIFY(QFileInfo::exists(keyFile));
    QCOMPARE(reveal(*noBus, sealed->value()), QStringLiteral("tok-1"));
  }
};

ZORNET_TEST_MAIN(KeyringTest)
#include "KeyringTest.moc"
