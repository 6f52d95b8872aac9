#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

#include "store/TokenProtection.h"

// Keeps the token key in the user's keyring (Secret Service or KWallet) through
// QtKeychain, with its plain-text fallback switched off: a keyring that cannot
// keep the key safely gives an error, never a file in the clear. The first use
// makes a random key and stores it. A keyring that does not answer within the
// time limit (no session bus, a locked keyring whose prompt cannot show) counts
// as no keyring; its late answer is ignored.
class KeyringKeySource : public KeySource {
 public:
  explicit KeyringKeySource(QString service = QStringLiteral("zornet"),
                            QString entry = QStringLiteral("token-key"),
                            std::chrono::milliseconds answerLimit = std::chrono::seconds(5));
  ~KeyringKeySource() override;

  QString kind() const override { return QStringLiteral("keyring"); }
  void obtainKey(std::function<void(Result<TokenKey>)> done) override;
  // Deletes the keyring entry, within the same time limit.
  void forgetKey(std::function<void(Status)> done) override;

 private:
  void storeNewKey(std::shared_ptr<std::function<void(Result<TokenKey>)>> done);

  QString service_;
  QString entry_;
  std::chrono::milliseconds answerLimit_;
  // Context of the keyring jobs' answers; they are dropped once this source is gone.
  std::unique_ptr<QObject> guard_;
};
