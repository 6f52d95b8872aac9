#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "Result.h"

// The records of one store of "zornet.db": text keys to JSON values, kept in an
// SQLite table of the same name. Synchronous; an instance is used by one thread
// only (Qt's SQL connections are bound to the thread that made them).
class SqlStore {
 public:
  // filePath is opened as given, so a bare name lies in the working directory.
  SqlStore(QString filePath, QString storeName);
  ~SqlStore();
  SqlStore(const SqlStore&) = delete;
  SqlStore& operator=(const SqlStore&) = delete;

  // Opens the file (creating it when absent) and the store's table. Opening an
  // open store does nothing; a failed open is tried again by the next call.
  Status open();
  // The JSON text stored under key, or nothing when there is no such record.
  Result<std::optional<QByteArray>> get(const QString& key);
  // Creates the record or replaces its whole value.
  Status put(const QString& key, const QByteArray& jsonText);
  Status remove(const QString& key);
  // Removes every record of the store.
  Status clear();
  // Closes the file and deletes it with its journal, so that nothing of the records
  // is left in free pages. The next call opens a fresh, empty file.
  Status removeFile();

 private:
  void close();

  QString filePath_;
  QString storeName_;
  QString connectionName_;
  bool open_ = false;
};
