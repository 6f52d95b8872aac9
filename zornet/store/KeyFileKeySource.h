#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <QString>

#include "store/TokenProtection.h"

// The token key where no keyring answers: a random secret in a file that only the
// user can read (0600, in a 0700 folder), mixed with the user id and an
// application-specific hash of the machine id. A copy of the file is of no use to
// another user or on another machine. Answers at once.
class KeyFileKeySource : public KeySource {
 public:
  explicit KeyFileKeySource(QString keyFilePath,
                            QString machineIdPath = QStringLiteral("/etc/machine-id"),
                            uid_t uid = ::getuid());

  QString kind() const override { return QStringLiteral("file"); }
  void obtainKey(std::function<void(Result<TokenKey>)> done) override;
  // Deletes the key file. Answers at once.
  void forgetKey(std::function<void(Status)> done) override;

  // The key, creating the file on first use. A file that is not the user's own,
  // that others may read, or that has the wrong size is refused, not repaired.
  Result<TokenKey> loadKey() const;

 private:
  QString keyFilePath_;
  QString machineIdPath_;
  uid_t uid_;
};
