/*
 * Reads, creates and deletes the token key in the keyring with asynchronous QtKeychain jobs, each
 * raced against a single-shot timer. The timer and the job's finished handler answer through one
 * shared Once holder. Whichever fires first empties the holder, so the caller hears exactly once.
 * When the entry is missing, obtainKey hands the same holder to storeNewKey, which writes a fresh
 * random key. Every handler is bound to guard_, so none runs after the source is destroyed.
 */
#include "store/KeyringKeySource.h"

#include <qt6keychain/keychain.h>
#include <sodium.h>

#include <QTimer>

namespace {

const QString kOrigin = QStringLiteral("keyring");

// Hands out the answer once: whichever of the keyring and the time limit comes first.
using Once = std::shared_ptr<std::function<void(Result<TokenKey>)>>;

void answer(const Once& once, Result<TokenKey> result) {
  // The first call moves the callback out and nulls the holder before invoking it, so any later
  // call finds it empty and returns.
  if (!*once) return;
  auto done = std::move(*once);
  *once = nullptr;
  done(std::move(result));
}

}  // namespace

KeyringKeySource::KeyringKeySource(QString service, QString entry,
                                   std::chrono::milliseconds answerLimit)
    : service_(std::move(service)),
      entry_(std::move(entry)),
      answerLimit_(answerLimit),
      guard_(std::make_unique<QObject>()) {}

KeyringKeySource::~KeyringKeySource() = default;

void KeyringKeySource::obtainKey(std::function<void(Result<TokenKey>)> done) {
  Once once = std::make_shared<std::function<void(Result<TokenKey>)>>(std::move(done));
  // The timer and the job each hold a copy of the shared pointer, so the holder lives until both
  // have answered or been dropped.
  QTimer::singleShot(answerLimit_, guard_.get(), [once] {
    answer(once, failure(QStringLiteral("the keyring did not answer in time")));
  });

  auto* job = new QKeychain::ReadPasswordJob(service_);
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  job->setKey(entry_);
  // this is used only to reach storeNewKey; the connection is tied to guard_, which this source
  // owns.
  QObject::connect(job, &QKeychain::Job::finished, guard_.get(), [this, once, job] {
    if (!*once) return;  // answered too late: the caller has gone on without the keyring
    // On a read, EntryNotFound means first use: a new key is generated and written instead of
    // reporting a failure.
    if (job->error() == QKeychain::EntryNotFound) return storeNewKey(once);
    if (job->error() != QKeychain::NoError) {
      return answer(once, failure(QStringLiteral("keyring: ") + job->errorString()));
    }
    answer(once, TokenKey{job->binaryData(), kOrigin});
  });
  job->start();
}

void KeyringKeySource::forgetKey(std::function<void(Status)> done) {
  // The same once-only answer as obtainKey's, carried as a key result.
  Once once = std::make_shared<std::function<void(Result<TokenKey>)>>(
      [done = std::move(done)](Result<TokenKey> result) {
        // forgetKey reuses the key-shaped Once by wrapping a Status callback; any successful
        // result maps to success.
        done(result.ok() ? success() : Status(result.error()));
      });
  QTimer::singleShot(answerLimit_, guard_.get(), [once] {
    answer(once, failure(QStringLiteral("the keyring did not answer in time")));
  });
  auto* job = new QKeychain::DeletePasswordJob(service_);
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  job->setKey(entry_);
  QObject::connect(job, &QKeychain::Job::finished, guard_.get(), [once, job] {
    // EntryNotFound counts as success, since there is nothing to delete.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
      return answer(once, failure(QStringLiteral("keyring: ") + job->errorString()));
    }
    answer(once, TokenKey{});
  });
  job->start();
}

void KeyringKeySource::storeNewKey(Once once) {
  // The key has crypto_secretbox_KEYBYTES random bytes, the length SecretboxProtection requires.
  QByteArray key(crypto_secretbox_KEYBYTES, '\0');
  randombytes_buf(key.data(), static_cast<size_t>(key.size()));

  auto* job = new QKeychain::WritePasswordJob(service_);
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  job->setKey(entry_);
  job->setBinaryData(key);
  // The key is captured by value so the caller gets the very bytes that were written, and only
  // when the write succeeded.
  QObject::connect(job, &QKeychain::Job::finished, guard_.get(), [once, job, key] {
    if (job->error() != QKeychain::NoError) {
      return answer(once, failure(QStringLiteral("keyring: ") + job->errorString()));
    }
    answer(once, TokenKey{key, kOrigin});
  });
  job->start();
}
