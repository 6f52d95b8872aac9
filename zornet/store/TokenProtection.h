#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <functional>
#include <memory>

#include "Result.h"

// Protects the session token so that only the same user on the same machine can
// read it back. This is the one seam the platforms differ in: here the token is
// sealed with a key from the user's keyring or a key file; a Windows build puts its
// data protection behind the same interface. Used on the UI thread; a callback may
// run before the call returns or later.
class TokenProtection {
 public:
  virtual ~TokenProtection() = default;

  // The value to store in place of plain.
  virtual void protect(const QString& plain, std::function<void(Result<QJsonValue>)> done) = 0;
  // The plain token of a value that protect made.
  virtual void reveal(const QJsonValue& stored, std::function<void(Result<QString>)> done) = 0;

  // True for a value in protect's output form; anything else under "token" is a
  // plain token stored by an earlier version and is accepted as it stands.
  static bool isProtected(const QJsonValue& stored);
};

// A 32-byte secret key and where it came from ("keyring" or "key file <path>").
struct TokenKey {
  QByteArray bytes;
  QString origin;
};

// Provides the key that seals tokens.
class KeySource {
 public:
  virtual ~KeySource() = default;
  virtual void obtainKey(std::function<void(Result<TokenKey>)> done) = 0;
};

// Seals with libsodium's secretbox (XSalsa20-Poly1305) under the key of a KeySource,
// which is asked once and then kept for the life of the process.
class SecretboxProtection : public TokenProtection {
 public:
  explicit SecretboxProtection(std::unique_ptr<KeySource> keys);
  ~SecretboxProtection() override;

  void protect(const QString& plain, std::function<void(Result<QJsonValue>)> done) override;
  void reveal(const QJsonValue& stored, std::function<void(Result<QString>)> done) override;

  // Where the key in use came from; empty until it has been obtained.
  QString keyOrigin() const { return key_ ? key_->origin : QString(); }

 private:
  void withKey(std::function<void(Result<TokenKey>)> use);

  std::unique_ptr<KeySource> keys_;
  std::unique_ptr<TokenKey> key_;
  // Guards callbacks against a key source answering after this object is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Tries first; when it gives no key, second. Both are owned.
class FallbackKeySource : public KeySource {
 public:
  FallbackKeySource(std::unique_ptr<KeySource> first, std::unique_ptr<KeySource> second);
  void obtainKey(std::function<void(Result<TokenKey>)> done) override;

 private:
  std::unique_ptr<KeySource> first_;
  std::unique_ptr<KeySource> second_;
};

// The protection the front end uses: the user's keyring, else the key file under
// the user's config folder.
std::unique_ptr<TokenProtection> createDefaultTokenProtection();
