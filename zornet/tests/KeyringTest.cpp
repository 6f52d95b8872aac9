#include "TestMain.h"
#include "TestSupport.h"
#include "store/KeyringKeySource.h"

namespace {

std::optional<Result<TokenKey>> obtain(KeySource& source) {
  std::optional<Result<TokenKey>> key;
  source.obtainKey([&](Result<TokenKey> answer) { key = std::move(answer); });
  (void)QTest::qWaitFor([&] { return key.has_value(); }, 15000);
  return key;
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

  void keyringSealsTokens() {
    const QString keyFile = QDir::current().filePath(QStringLiteral("unused/token.key"));
    auto keys = std::make_unique<FallbackKeySource>(
        std::make_unique<KeyringKeySource>(QStringLiteral("zornet-test"),
                                           QStringLiteral("seal-key")),
        std::make_unique<KeyFileKeySource>(keyFile));
    Database database(QDir::current().filePath(QStringLiteral("keyring.db")),
                      std::make_unique<SecretboxProtection>(std::move(keys)));
    database.put(QStringLiteral("token"), QStringLiteral("tok-keyring"));
    std::optional<Result<Database::Value>> read;
    database.get(QStringLiteral("token"), this, [&](Result<Database::Value> v) { read = v; });
    QTRY_VERIFY_WITH_TIMEOUT(read.has_value(), 15000);
    QVERIFY(read->ok());
    QCOMPARE(*read->value(), QJsonValue(QStringLiteral("tok-keyring")));
    // The keyring answered, so no key file was made.
    QVERIFY(!QFileInfo::exists(keyFile));
  }

  void fallsBackToKeyFileWithoutKeyring() {
    const QString machineId =
        test_support::writeMachineId(QDir::currentPath(), "00112233445566778899aabbccddeeff");
    const QString keyFile = QDir::current().filePath(QStringLiteral("fallback/token.key"));
    FallbackKeySource source(
        std::make_unique<KeyringKeySource>(QStringLiteral("zornet-test"),
                                           QStringLiteral("token-key"), std::chrono::seconds(3)),
        std::make_unique<KeyFileKeySource>(keyFile, machineId));
    auto key = obtain(source);
    QVERIFY(key.has_value());
    QVERIFY2(key->ok(), qPrintable(key->ok() ? QString() : key->error().message));
    QCOMPARE(key->value().origin, QStringLiteral("key file ") + keyFile);
    QVERIFY(QFileInfo::exists(keyFile));
  }
};

ZORNET_TEST_MAIN(KeyringTest)
#include "KeyringTest.moc"
