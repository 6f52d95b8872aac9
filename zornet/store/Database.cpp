/*
 * Serialises key-value storage requests onto a dedicated store thread and delivers results on the
 * Database's own thread. Each public call wraps its work as a Step in a FIFO queue. runNext starts
 * one step at a time, and a step calls its finished callback only after delivering its result, so
 * operations complete in call order even when token protection adds an asynchronous stage.
 * onSqlThread posts work to a context object living on the store thread, then posts the result
 * back, queued, to the Database. Values are stored as compact JSON text, and only the "token" key
 * passes through TokenProtection.
 */
#include "store/Database.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

#include "store/SqlStore.h"
#include "store/StoreLocation.h"

namespace {

// Only this key is sealed by protect on put and opened by revealToken on get.
const QString kTokenKey = QStringLiteral("token");

// JSON text of any JSON value: the value is wrapped in a one-element array because
// a JSON document cannot hold a bare text or number.
QByteArray encodeValue(const QJsonValue& value) {
  // For example, the text abc is stored as ["abc"] and the number 5 as [5].
  return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
}

Result<QJsonValue> decodeValue(const QByteArray& text) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(text, &error);
  // Anything but a one-element array, such as truncated text, is reported as damaged rather than
  // guessed at.
  if (error.error != QJsonParseError::NoError || !document.isArray() ||
      document.array().size() != 1) {
    return failure(QStringLiteral("a stored value is damaged"));
  }
  return document.array().first();
}

// Delivers a result unless the caller's context has gone in the meantime.
template <typename R>
std::function<void(R)> boundTo(QObject* context, std::function<void(R)> done) {
  // With no context or no callback the result is dropped, but the step still calls finished, so
  // the queue moves on.
  if (!context || !done) return [](R) {};
  return [guard = QPointer<QObject>(context), done = std::move(done)](R result) {
    // The guard turns null when context is deleted, so a screen closed before the reply is never
    // called back.
    if (guard) done(std::move(result));
  };
}

}  // namespace

Database::Database(QString filePath, std::unique_ptr<TokenProtection> protection, QObject* parent)
    : QObject(parent),
      filePath_(std::move(filePath)),
      protection_(std::move(protection)),
      sqlContext_(new QObject),
      sql_(new SqlStore(filePath_, DB::mainStore)) {
  sqlThread_.setObjectName(QStringLiteral("zornet-store"));
  // Only this context object lives on the store thread; work invoked on it runs there while the
  // Database stays on its creating thread.
  sqlContext_->moveToThread(&sqlThread_);
  sqlThread_.start();
}

Database::~Database() {
  // Queued SQL work runs first (the thread's events are handled in order), then
  // the store is closed on the thread that used it.
  QMetaObject::invokeMethod(
      sqlContext_,
      [this] {
        delete sql_;
        delete sqlContext_;
      },
      Qt::BlockingQueuedConnection);
  // The thread is stopped only after the store is deleted, and wait joins it before the members
  // are destroyed.
  sqlThread_.quit();
  sqlThread_.wait();
}

template <typename R>
void Database::onSqlThread(std::function<R(SqlStore&)> work, std::function<void(R)> then) {
  QMetaObject::invokeMethod(
      sqlContext_,
      [this, work = std::move(work), then = std::move(then)]() mutable {
        // Runs on the store thread; the result is moved into a second queued call so that then
        // runs on the Database's thread.
        R result = work(*sql_);
        QMetaObject::invokeMethod(
            this, [then = std::move(then), result = std::move(result)]() { then(result); },
            Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

void Database::enqueue(Step step) {
  // A call made while a step runs waits its turn; otherwise it starts at once, inside enqueue.
  queue_.push_back(std::move(step));
  if (!running_) runNext();
}

void Database::runNext() {
  if (queue_.empty()) {
    running_ = false;
    return;
  }
  // running_ stays true until the queue is found empty, so enqueue never starts a second step
  // alongside this one.
  running_ = true;
  Step step = std::move(queue_.front());
  queue_.pop_front();
  step([this] {
    // Through the event loop, so that a long queue does not grow the stack.
    QMetaObject::invokeMethod(this, &Database::runNext, Qt::QueuedConnection);
  });
}

void Database::open(QObject* context, Done done) {
  auto deliver = boundTo<Status>(context, std::move(done));
  enqueue([this, deliver](std::function<void()> finished) {
    onSqlThread<Status>([](SqlStore& sql) { return sql.open(); },
                        [deliver, finished](Status status) {
                          deliver(status);
                          finished();
                        });
  });
}

void Database::get(const QString& key, QObject* context, GetDone done) {
  auto deliver = boundTo<Result<Value>>(context, std::move(done));
  enqueue([this, key, deliver](std::function<void()> finished) {
    onSqlThread<Result<std::optional<QByteArray>>>(
        [key](SqlStore& sql) { return sql.get(key); },
        [this, key, deliver, finished](Result<std::optional<QByteArray>> text) {
          auto complete = [deliver, finished](Result<Value> value) {
            deliver(std::move(value));
            finished();
          };
          if (!text.ok()) return complete(text.error());
          // A missing key is a success with an empty Value, distinct from a read error.
          if (!text.value()) return complete(Value());
          Result<QJsonValue> value = decodeValue(*text.value());
          if (!value.ok()) return complete(value.error());
          // revealToken may complete asynchronously; finished is reached only through complete, so
          // the queue waits for it.
          if (key == kTokenKey) return revealToken(value.value(), complete);
          complete(Value(value.value()));
        });
  });
}

void Database::revealToken(Value stored, std::function<void(Result<Value>)> then) {
  // A stored value not in protected form is returned unchanged.
  if (!TokenProtection::isProtected(*stored)) return then(stored);
  protection_->reveal(*stored, [then](Result<QString> plain) {
    if (!plain.ok()) return then(plain.error());
    then(Value(QJsonValue(plain.value())));
  });
}

void Database::put(const QString& key, const QJsonValue& value, QObject* context, Done done) {
  auto deliver = boundTo<Status>(context, std::move(done));
  enqueue([this, key, value, deliver](std::function<void()> finished) {
    putText(key, value, [deliver, finished](Status status) {
      deliver(status);
      finished();
    });
  });
}

void Database::putText(const QString& key, const QJsonValue& value,
                       std::function<void(Status)> then) {
  // encodeValue runs here on the calling thread; only the SQL write goes to the store thread.
  auto write = [this, key, then](const QJsonValue& stored) {
    onSqlThread<Status>(
        [key, text = encodeValue(stored)](SqlStore& sql) { return sql.put(key, text); }, then);
  };
  if (key != kTokenKey) return write(value);
  // A non-text token fails before any protection or write, so nothing is stored.
  if (!value.isString()) return then(failure(QStringLiteral("the token must be text")));
  // Only the sealed value is written, never the plain text; a protection failure writes nothing.
  protection_->protect(value.toString(), [write, then](Result<QJsonValue> sealed) {
    if (!sealed.ok()) return then(sealed.error());
    write(sealed.value());
  });
}

void Database::remove(const QString& key, QObject* context, Done done) {
  auto deliver = boundTo<Status>(context, std::move(done));
  enqueue([this, key, deliver](std::function<void()> finished) {
    onSqlThread<Status>([key](SqlStore& sql) { return sql.remove(key); },
                        [deliver, finished](Status status) {
                          deliver(status);
                          finished();
                        });
  });
}

void Database::deleteStore(QObject* context, Done done) {
  auto deliver = boundTo<Status>(context, std::move(done));
  enqueue([this, deliver](std::function<void()> finished) {
    onSqlThread<Status>([](SqlStore& sql) { return sql.clear(); },
                        [deliver, finished](Status status) {
                          deliver(status);
                          finished();
                        });
  });
}

void Database::removeFile(QObject* context, Done done) {
  auto deliver = boundTo<Status>(context, std::move(done));
  enqueue([this, deliver](std::function<void()> finished) {
    onSqlThread<Status>([](SqlStore& sql) { return sql.removeFile(); },
                        [deliver, finished](Status status) {
                          deliver(status);
                          finished();
                        });
  });
}

void Database::forgetTokenKey(QObject* context, Done done) {
  auto deliver = boundTo<Status>(context, std::move(done));
  enqueue([this, deliver](std::function<void()> finished) {
    // Queued like the SQL steps, so it runs after every request made before it, but it touches
    // only the protection.
    protection_->forget([deliver, finished](Status status) {
      deliver(status);
      finished();
    });
  });
}

namespace DB {

namespace {

QPointer<Database>& shared() {
  // A QPointer, so a deleted Database reads as absent and the next open builds a new one.
  static QPointer<Database> database;
  return database;
}

// Closes the shared store from the application's destructor, while the application still
// delivers events: its queued work and the store's close run on the store's thread. Left
// to the parent's deletion of its children, the close would come after the application
// has stopped delivering, and neither would run.
void closeShared() {
  delete shared().data();
}

}  // namespace

Database& open() {
  QPointer<Database>& database = shared();
  if (!database) {
    // Parented to the application as a fallback owner; closeShared normally deletes it earlier.
    database = new Database(store_location::prepare(QDir::currentPath()),
                            createDefaultTokenProtection(), QCoreApplication::instance());
    qAddPostRoutine(closeShared);
  }
  return *database;
}

}  // namespace DB
