#pragma once

#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "Result.h"
#include "store/TokenProtection.h"

class SqlStore;

// The front end's local store: the records of the store "_main" (text keys, JSON
// values) in one SQLite file. Used from the UI thread only. Every operation
// returns at once; the SQL runs on a thread of its own and the result comes back
// as a callback on the UI thread. Operations are applied one after the other in
// the order they were issued, so a put that nobody waits for still lands before
// anything issued after it.
//
// Every callback is bound to a context object: when the context is destroyed
// before the answer (a screen discarded by a restart), the answer is dropped. The
// operation itself is still applied. A null context issues without an answer.
//
// The record "token" is special: put seals it with the TokenProtection and get
// unseals it, so the file never holds the token in the clear. A plain token found
// in the file is handed out unchanged and sealed when it is next written.
class Database : public QObject {
  Q_OBJECT
 public:
  using Value = std::optional<QJsonValue>;
  using GetDone = std::function<void(Result<Value>)>;
  using Done = std::function<void(Status)>;

  Database(QString filePath, std::unique_ptr<TokenProtection> protection,
           QObject* parent = nullptr);
  // Finishes the operations already handed to the SQL thread, then closes the file.
  ~Database() override;

  // Opens the file, creating it when absent. Every other operation opens too.
  void open(QObject* context, Done done);
  // The value under key, or an empty optional when there is no such record.
  void get(const QString& key, QObject* context, GetDone done);
  // Creates the record or replaces its whole value.
  void put(const QString& key, const QJsonValue& value, QObject* context = nullptr, Done done = {});
  void remove(const QString& key, QObject* context = nullptr, Done done = {});
  // Removes every record of the store.
  void deleteStore(QObject* context = nullptr, Done done = {});
  // Deletes the file itself (log-out), after the operations issued before it; the
  // next operation makes a fresh, empty one.
  void removeFile(QObject* context = nullptr, Done done = {});
  // Destroys the key that sealed the token (log-out), after the operations issued
  // before it.
  void forgetTokenKey(QObject* context = nullptr, Done done = {});

  QString filePath() const { return filePath_; }

 private:
  using Step = std::function<void(std::function<void()> finished)>;

  void enqueue(Step step);
  void runNext();
  // Runs work on the SQL thread and then then on the UI thread.
  template <typename R>
  void onSqlThread(std::function<R(SqlStore&)> work, std::function<void(R)> then);

  void putText(const QString& key, const QJsonValue& value, std::function<void(Status)> then);
  void revealToken(Value stored, std::function<void(Result<Value>)> then);

  QString filePath_;
  std::unique_ptr<TokenProtection> protection_;
  QThread sqlThread_;
  QObject* sqlContext_;  // lives on sqlThread_
  SqlStore* sql_;        // used on sqlThread_ only
  std::deque<Step> queue_;
  bool running_ = false;
};

// The front end's one store file, as the whole program uses it.
namespace DB {

// The store's file name, in the front end's data folder (store/StoreLocation.h).
inline const QString dbPath = QStringLiteral("zornet.db");
// The store's name inside the file.
inline const QString mainStore = QStringLiteral("_main");

// The process's database at dbPath in the data folder, made on first use and kept
// open until the process ends; every caller gets the same one. The first use makes the
// data folder and moves a store left in the working directory into it.
Database& open();

}  // namespace DB
