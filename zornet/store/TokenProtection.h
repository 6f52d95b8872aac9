#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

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
  // Destroys the key material kept for this user (log-out): a token sealed before
  // can no longer be opened, and the next protect makes a new key.
  virtual void forget(std::function<void(Status)> done) = 0;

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
  // Names the kind of source in a sealed value ("keyring", "file"), so the value is
  // later opened with a key from the same kind of source.
  virtual QString kind() const = 0;
  virtual void obtainKey(std::function<void(Result<TokenKey>)> done) = 0;
  // Removes the key this source keeps; a key that is not there is no error.
  virtual void forgetKey(std::function<void(Status)> done) = 0;
};

// Seals with libsodium's secretbox (XSalsa20-Poly1305). A new token is sealed with
// the key of the first source that gives one; the sealed value names that source,
// so a token sealed under the key file while the keyring was away still opens once
// the keyring is back, and the other way round. Each source is asked once and its
// key kept for the life of the process.
class SecretboxProtection : public TokenProtection {
 public:
  // sources in order of preference; all are owned.
  explicit SecretboxProtection(std::vector<std::unique_ptr<KeySource>> sources);
  explicit SecretboxProtection(std::unique_ptr<KeySource> source);
  ~SecretboxProtection() override;

  void protect(const QString& plain, std::function<void(Result<QJsonValue>)> done) override;
  void reveal(const QJsonValue& stored, std::function<void(Result<QString>)> done) override;
  // Forgets the key of every source, in order; the first failure is reported after
  // all were asked.
  void forget(std::function<void(Status)> done) override;

  // Where the key that seals new tokens came from; empty until first used.
  QString keyOrigin() const { return sealingOrigin_; }

 private:
  struct Source {
    std::unique_ptr<KeySource> keys;
    std::optional<TokenKey> key;
  };
  using KeyDone = std::function<void(Result<TokenKey>, const QString& kind)>;

  // The key of the first source from index on that gives one.
  void firstKey(size_t index, QString reasons, KeyDone done);
  void keyOf(Source& source, std::function<void(Result<TokenKey>)> done);
  void forgetFrom(size_t index, Status first, std::function<void(Status)> done);

  std::vector<Source> sources_;
  QString sealingOrigin_;
  // Guards callbacks against a key source answering after this object is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The protection the front end uses: the user's keyring, else the key file under
// the user's config folder.
std::unique_ptr<TokenProtection> createDefaultTokenProtection();
