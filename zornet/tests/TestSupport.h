#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <memory>

#include "store/Database.h"
#include "store/KeyFileKeySource.h"
#include "store/TokenProtection.h"

namespace test_support {

// A machine id of the test's own, so the tests do not depend on /etc/machine-id.
inline QString writeMachineId(const QString& folder, const QByteArray& id) {
  QDir().mkpath(folder);
  const QString path = folder + QStringLiteral("/machine-id");
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(id + '\n');
  return path;
}

// Token protection by a key file below folder (the working directory by default).
inline std::unique_ptr<TokenProtection> keyFileProtection(
    const QString& folder = QDir::currentPath()) {
  const QString machineId = writeMachineId(folder, "4f1c2a0b9e8d7c6b5a4f3e2d1c0b9a88");
  return std::make_unique<SecretboxProtection>(
      std::make_unique<KeyFileKeySource>(folder + QStringLiteral("/keys/token.key"), machineId));
}

inline std::unique_ptr<Database> makeDatabase(const QString& fileName) {
  return std::make_unique<Database>(QDir::current().filePath(fileName), keyFileProtection());
}

}  // namespace test_support
