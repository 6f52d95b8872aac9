/*
 * Seals the token with libsodium's secretbox under a key from an ordered list of key sources, and
 * opens it again. protect walks the sources through firstKey until one gives a key, seals, and
 * stores the source's kind next to the base64 ciphertext. reveal reads that kind back and asks
 * only the matching source. keyOf caches each source's key after its first successful fetch.
 * forget clears those caches and asks every source in turn to forget. Source callbacks check the
 * shared alive_ flag, so an answer that arrives after destruction is dropped.
 */
#include "store/TokenProtection.h"

#include <sodium.h>

#include <QJsonObject>
#include <QStandardPaths>

#include "Logging.h"
#include "store/KeyFileKeySource.h"
#include "store/KeyringKeySource.h"

namespace {

// Holds the base64 of nonce, MAC and ciphertext; its presence as a string is what isProtected
// tests.
const QString kSealedField = QStringLiteral("sealed");
// The kind of key source that sealed the value.
const QString kKeyField = QStringLiteral("key");

bool sodiumReady() {
  // A function-local static is initialised once, thread-safely; a failed init is remembered and
  // not retried.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

QByteArray seal(const QByteArray& plain, const QByteArray& key) {
  // Layout: nonce (24 bytes), MAC (16), then the ciphertext, which is as long as plain; a 40-byte
  // token gives 80 bytes.
  QByteArray out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  // A fresh random nonce on every seal, so sealing the same token twice under one key gives
  // different output.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.constData()),
                        static_cast<unsigned long long>(plain.size()), nonce,
                        reinterpret_cast<const unsigned char*>(key.constData()));
  return out;
}

Result<QByteArray> unseal(const QByteArray& sealed, const QByteArray& key) {
  const qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
  // Anything shorter than 40 bytes cannot hold a nonce and a MAC, and is refused before the
  // subtraction below could go negative.
  if (sealed.size() < overhead) return failure(QStringLiteral("the stored token is damaged"));
  QByteArray plain(sealed.size() - overhead, '\0');
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData());
  // MAC plus ciphertext, everything after the nonce, is passed in; opening fails when the MAC does
  // not verify, as with a wrong key or altered bytes.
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
  // A plain string, or an object without a string "sealed" field, counts as unprotected.
  return stored.isObject() && stored.toObject().value(kSealedField).isString();
}

SecretboxProtection::SecretboxProtection(std::vector<std::unique_ptr<KeySource>> sources) {
  for (auto& keys : sources) sources_.push_back(Source{std::move(keys), std::nullopt});
}

SecretboxProtection::SecretboxProtection(std::unique_ptr<KeySource> source) {
  sources_.push_back(Source{std::move(source), std::nullopt});
}

SecretboxProtection::~SecretboxProtection() {
  *alive_ = false;
}

void SecretboxProtection::keyOf(Source& source, std::function<void(Result<TokenKey>)> done) {
  if (!sodiumReady()) return done(failure(QStringLiteral("libsodium cannot be initialised")));
  // A cached key answers at once, without asking the source again.
  if (source.key) return done(*source.key);
  source.keys->obtainKey([&source, alive = alive_, done = std::move(done)](Result<TokenKey> key) {
    // The alive check comes first, so the captured source reference is used only while this object
    // exists.
    if (!*alive) return;
    // A key of the wrong length is refused and not cached, so the next call asks the source again.
    if (key.ok() && key.value().bytes.size() != crypto_secretbox_KEYBYTES) {
      return done(failure(QStringLiteral("the token key has the wrong length")));
    }
    if (key.ok()) source.key = key.value();
    done(std::move(key));
  });
}

void SecretboxProtection::firstKey(size_t index, QString reasons, KeyDone done) {
  if (index >= sources_.size()) {
    // reasons gathers each source's failure in order, "...; ...; ", so the final message names
    // them all.
    return done(failure(QStringLiteral("no token key: ") + reasons), QString());
  }
  Source& source = sources_[index];
  keyOf(source, [this, index, reasons, kind = source.keys->kind(), done](Result<TokenKey> key) {
    // The kind travels with the key because protect writes it into the sealed record.
    if (key.ok()) return done(std::move(key), kind);
    qCDebug(lcStore).noquote() << "no token key from the" << kind
                               << "source:" << key.error().message;
    // Moves on to the next source: with the default list, a keyring that times out after 5 seconds
    // leads on to the key file.
    firstKey(index + 1, reasons + key.error().message + QStringLiteral("; "), done);
  });
}

void SecretboxProtection::protect(const QString& plain,
                                  std::function<void(Result<QJsonValue>)> done) {
  firstKey(0, QString(), [this, plain, done = std::move(done)](Result<TokenKey> key, QString kind) {
    if (!key.ok()) return done(key.error());
    // Logs only when the origin changes, not on every seal.
    if (sealingOrigin_ != key.value().origin) {
      sealingOrigin_ = key.value().origin;
      qCDebug(lcStore).noquote() << "token protected with the key from the" << sealingOrigin_;
    }
    const QByteArray sealed = seal(plain.toUtf8(), key.value().bytes);
    // The stored record is {"sealed": base64, "key": kind}.
    done(QJsonValue(
        QJsonObject{{kSealedField, QString::fromLatin1(sealed.toBase64())}, {kKeyField, kind}}));
  });
}

void SecretboxProtection::reveal(const QJsonValue& stored,
                                 std::function<void(Result<QString>)> done) {
  if (!isProtected(stored)) return done(failure(QStringLiteral("the token is not protected")));
  const QJsonObject record = stored.toObject();
  const auto decoded = QByteArray::fromBase64Encoding(
      record.value(kSealedField).toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return done(failure(QStringLiteral("the stored token is damaged")));
  auto open = [sealed = *decoded, done](Result<TokenKey> key) {
    if (!key.ok()) return done(key.error());
    Result<QByteArray> plain = unseal(sealed, key.value().bytes);
    if (!plain.ok()) return done(plain.error());
    done(QString::fromUtf8(plain.value()));
  };
  // Only the source of the recorded kind is asked; a token sealed with the key file is never tried
  // against the keyring. A missing field gives an empty kind, which matches no source.
  const QString kind = record.value(kKeyField).toString();
  for (Source& source : sources_) {
    if (source.keys->kind() == kind) return keyOf(source, open);
  }
  done(failure(QStringLiteral("the token was sealed with a key this program cannot reach")));
}

void SecretboxProtection::forget(std::function<void(Status)> done) {
  // Cleared so the next protect logs its origin again.
  sealingOrigin_.clear();
  forgetFrom(0, success(), std::move(done));
}

void SecretboxProtection::forgetFrom(size_t index, Status first, std::function<void(Status)> done) {
  // Reports the first failure, but every source is still asked to forget.
  if (index >= sources_.size()) return done(first);
  Source& source = sources_[index];
  // The cache is dropped before the source answers, so a later keyOf fetches the key afresh.
  source.key.reset();
  source.keys->forgetKey([this, index, first, alive = alive_, done](Status forgotten) {
    if (!*alive) return;
    forgetFrom(index + 1, first.ok() ? forgotten : first, done);
  });
}

std::unique_ptr<TokenProtection> createDefaultTokenProtection() {
  // The key file sits in the user's generic config folder, at zornet/token.key.
  const QString keyFile = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                          QStringLiteral("/zornet/token.key");
  std::vector<std::unique_ptr<KeySource>> sources;
  // Keyring first: the key file is used only when the keyring gives no key.
  sources.push_back(std::make_unique<KeyringKeySource>());
  sources.push_back(std::make_unique<KeyFileKeySource>(keyFile));
  return std::make_unique<SecretboxProtection>(std::move(sources));
}
