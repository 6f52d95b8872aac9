#include "store/TokenProtection.h"

#include <sodium.h>

#include <QDebug>
#include <QJsonObject>
#include <QStandardPaths>

#include "store/KeyFileKeySource.h"
#include "store/KeyringKeySource.h"

namespace {

const QString kSealedField = QStringLiteral("sealed");

bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

QByteArray seal(const QByteArray& plain, const QByteArray& key) {
  QByteArray out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.constData()),
                        static_cast<unsigned long long>(plain.size()), nonce,
                        reinterpret_cast<const unsigned char*>(key.constData()));
  return out;
}

Result<QByteArray> unseal(const QByteArray& sealed, const QByteArray& key) {
  const qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
  if (sealed.size() < overhead) return failure(QStringLiteral("the stored token is damaged"));
  QByteArray plain(sealed.size() - overhead, '\0');
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData());
  const int rc = crypto_secretbox_open_easy(
      reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
      static_cast<unsigned long long>(sealed.size() - crypto_secretbox_NONCEBYTES), nonce,
      reinterpret_cast<const unsigned char*>(key.constData()));
  if (rc != 0) {
    return failure(QStringLiteral("the stored token was not protected by this user's key"));
  }
  return plain;
}

}  // namespace

bool TokenProtection::isProtected(const QJsonValue& stored) {
  return stored.isObject() && stored.toObject().value(kSealedField).isString();
}

SecretboxProtection::SecretboxProtection(std::unique_ptr<KeySource> keys)
    : keys_(std::move(keys)) {}

SecretboxProtection::~SecretboxProtection() {
  *alive_ = false;
}

void SecretboxProtection::withKey(std::function<void(Result<TokenKey>)> use) {
  if (!sodiumReady()) return use(failure(QStringLiteral("libsodium cannot be initialised")));
  if (key_) return use(*key_);
  keys_->obtainKey([this, alive = alive_, use = std::move(use)](Result<TokenKey> key) {
    if (!*alive) return;
    if (key.ok() && key.value().bytes.size() != crypto_secretbox_KEYBYTES) {
      return use(failure(QStringLiteral("the token key has the wrong length")));
    }
    if (key.ok() && !key_) {
      key_ = std::make_unique<TokenKey>(key.value());
      qDebug().noquote() << "token protected with the key from the" << key_->origin;
    }
    use(std::move(key));
  });
}

void SecretboxProtection::protect(const QString& plain,
                                  std::function<void(Result<QJsonValue>)> done) {
  withKey([plain, done = std::move(done)](Result<TokenKey> key) {
    if (!key.ok()) return done(key.error());
    const QByteArray sealed = seal(plain.toUtf8(), key.value().bytes);
    done(QJsonValue(QJsonObject{{kSealedField, QString::fromLatin1(sealed.toBase64())}}));
  });
}

void SecretboxProtection::reveal(const QJsonValue& stored,
                                 std::function<void(Result<QString>)> done) {
  if (!isProtected(stored)) return done(failure(QStringLiteral("the token is not protected")));
  const auto decoded =
      QByteArray::fromBase64Encoding(stored.toObject().value(kSealedField).toString().toLatin1(),
                                     QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return done(failure(QStringLiteral("the stored token is damaged")));
  withKey([sealed = *decoded, done = std::move(done)](Result<TokenKey> key) {
    if (!key.ok()) return done(key.error());
    Result<QByteArray> plain = unseal(sealed, key.value().bytes);
    if (!plain.ok()) return done(plain.error());
    done(QString::fromUtf8(plain.value()));
  });
}

FallbackKeySource::FallbackKeySource(std::unique_ptr<KeySource> first,
                                     std::unique_ptr<KeySource> second)
    : first_(std::move(first)), second_(std::move(second)) {}

void FallbackKeySource::obtainKey(std::function<void(Result<TokenKey>)> done) {
  first_->obtainKey([this, done = std::move(done)](Result<TokenKey> key) mutable {
    if (key.ok()) return done(std::move(key));
    qDebug().noquote() << "no token key from the keyring:" << key.error().message;
    second_->obtainKey(std::move(done));
  });
}

std::unique_ptr<TokenProtection> createDefaultTokenProtection() {
  const QString keyFile = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                          QStringLiteral("/zornet/token.key");
  auto keys = std::make_unique<FallbackKeySource>(std::make_unique<KeyringKeySource>(),
                                                  std::make_unique<KeyFileKeySource>(keyFile));
  return std::make_unique<SecretboxProtection>(std::move(keys));
}
