/*
 * Keeps one store as a two-column SQLite table behind a named Qt SQL connection. Every operation
 * first calls open. open registers the connection on first use, makes the file owner-only, opens
 * it and creates the table. It sets open_ only when all of that succeeded, so a failed open is
 * retried by the next call. Keys and values are bound as query parameters, while the table name,
 * which cannot be bound, goes through quotedTable. removeFile closes and deletes the file, leaving
 * open_ false so the next call starts over.
 */
#include "store/SqlStore.h"

#include <QAtomicInt>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

QString nextConnectionName() {
  // Qt keys connections by name across the process; the atomic counter gives each instance its own
  // name, "zornet-store-0" then "zornet-store-1", even across threads.
  static QAtomicInt counter;
  return QStringLiteral("zornet-store-%1").arg(counter.fetchAndAddRelaxed(1));
}

// The store's name becomes a table name; it is quoted as an identifier so that a
// name like "_main" needs no special care.
QString quotedTable(const QString& name) {
  QString escaped = name;
  // Doubling embedded quotes is SQL identifier escaping: a"b becomes "a""b".
  escaped.replace(u'"', QStringLiteral("\"\""));
  return u'"' + escaped + u'"';
}

// The store holds the sealed session and the user's choices: it is the user's alone,
// whatever the umask, and a file left readable by an older version is tightened. The
// file is made before SQLite opens it (an empty file is an empty database), so it is
// never readable by others; SQLite gives its journal the database file's permissions.
Status makePrivate(const QString& path) {
  QFile file(path);
  // Only a missing file is created; an existing one keeps its contents and only has its
  // permissions tightened below.
  if (!file.exists() && !file.open(QIODevice::WriteOnly))
    return failure(QStringLiteral("cannot create %1: %2").arg(path, file.errorString()));
  file.close();
  // Owner read and write only, 0600 on Unix.
  if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
    return failure(QStringLiteral("cannot make %1 private: %2").arg(path, file.errorString()));
  return success();
}

Error queryError(const QString& what, const QSqlQuery& query) {
  return failure(what + QStringLiteral(": ") + query.lastError().text());
}

}  // namespace

SqlStore::SqlStore(QString filePath, QString storeName)
    : filePath_(std::move(filePath)),
      storeName_(std::move(storeName)),
      connectionName_(nextConnectionName()) {}

SqlStore::~SqlStore() {
  // close's local handle is gone by now, which removeDatabase expects before it drops the
  // connection.
  close();
  if (QSqlDatabase::contains(connectionName_)) QSqlDatabase::removeDatabase(connectionName_);
}

void SqlStore::close() {
  // false fetches the connection without opening it, so close never opens a file just to close it.
  QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
  if (db.isValid()) db.close();
  open_ = false;
}

Status SqlStore::open() {
  if (open_) return success();
  // On a retry after a failed open, the connection made last time is reused rather than added
  // again under the same name.
  QSqlDatabase db = QSqlDatabase::contains(connectionName_)
                        ? QSqlDatabase::database(connectionName_, false)
                        : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
  // Runs before db.open so SQLite never creates the file itself with the umask's default mode.
  if (Status made = makePrivate(filePath_); !made.ok()) return made;
  db.setDatabaseName(filePath_);
  if (!db.open()) {
    return failure(QStringLiteral("cannot open %1: %2").arg(filePath_, db.lastError().text()));
  }
  QSqlQuery create(db);
  // key is the primary key, which is what lets put's INSERT OR REPLACE replace an existing row
  // instead of adding a second one.
  const QString sql = QStringLiteral(
                          "CREATE TABLE IF NOT EXISTS %1 (key TEXT PRIMARY KEY NOT NULL, "
                          "value TEXT NOT NULL)")
                          .arg(quotedTable(storeName_));
  if (!create.exec(sql)) {
    Error error = queryError(QStringLiteral("cannot create the store"), create);
    // Closing on failure keeps the connection in step with open_ = false, so the next call redoes
    // the whole open.
    db.close();
    return error;
  }
  open_ = true;
  return success();
}

Result<std::optional<QByteArray>> SqlStore::get(const QString& key) {
  if (Status opened = open(); !opened.ok()) return opened.error();
  QSqlQuery query(QSqlDatabase::database(connectionName_, false));
  query.prepare(QStringLiteral("SELECT value FROM %1 WHERE key = ?").arg(quotedTable(storeName_)));
  query.addBindValue(key);
  if (!query.exec()) return queryError(QStringLiteral("cannot read ") + key, query);
  // No row gives an empty optional, which callers can tell apart from an error.
  if (!query.next()) return std::optional<QByteArray>();
  // Values are stored as TEXT: put decodes UTF-8 and this encodes it again, so valid UTF-8 JSON
  // text comes back byte for byte.
  return std::optional<QByteArray>(query.value(0).toString().toUtf8());
}

Status SqlStore::put(const QString& key, const QByteArray& jsonText) {
  if (Status opened = open(); !opened.ok()) return opened;
  QSqlQuery query(QSqlDatabase::database(connectionName_, false));
  query.prepare(QStringLiteral("INSERT OR REPLACE INTO %1 (key, value) VALUES (?, ?)")
                    .arg(quotedTable(storeName_)));
  query.addBindValue(key);
  query.addBindValue(QString::fromUtf8(jsonText));
  if (!query.exec()) return queryError(QStringLiteral("cannot write ") + key, query);
  return success();
}

Status SqlStore::remove(const QString& key) {
  if (Status opened = open(); !opened.ok()) return opened;
  QSqlQuery query(QSqlDatabase::database(connectionName_, false));
  query.prepare(QStringLiteral("DELETE FROM %1 WHERE key = ?").arg(quotedTable(storeName_)));
  query.addBindValue(key);
  if (!query.exec()) return queryError(QStringLiteral("cannot delete ") + key, query);
  return success();
}

Status SqlStore::clear() {
  if (Status opened = open(); !opened.ok()) return opened;
  QSqlQuery query(QSqlDatabase::database(connectionName_, false));
  // Only the rows go; the table and the file stay.
  if (!query.exec(QStringLiteral("DELETE FROM %1").arg(quotedTable(storeName_)))) {
    return queryError(QStringLiteral("cannot delete the store"), query);
  }
  return success();
}

Status SqlStore::removeFile() {
  // close clears open_, so the next operation reopens and, the file being gone, makePrivate
  // creates a new empty one.
  close();
  // A missing path is skipped; the first path that exists but cannot be removed ends the loop with
  // its error.
  for (const QString& path : {filePath_, filePath_ + QStringLiteral("-journal")}) {
    QFile file(path);
    if (file.exists() && !file.remove())
      return failure(QStringLiteral("cannot remove %1: %2").arg(path, file.errorString()));
  }
  return success();
}
