/*
 * Checks the key-value store behind Database through its asynchronous calls. Each operation takes
 * a context object and a callback, and the tests wait for the answer with QTRY macros or with the
 * getNow helper. Answer keeps one callback's result in an optional so a test can poll for it, and
 * getNow turns a get into a plain value. Most tests build a Database on a file in the fresh
 * temporary working directory that ZORNET_TEST_MAIN sets up, with token protection from
 * test_support. Some open the file again through SqlStore with DB::mainStore to read the stored
 * rows directly, without going through Database.
 */
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>

#include "TestMain.h"
#include "TestSupport.h"
#include "store/Database.h"
#include "store/SqlStore.h"

namespace {

// Waits for one answer of the database; the tests read it like a return value.
template <typename R>
struct Answer {
  // Stays empty until the callback has run, so tests poll has_value() to learn that the answer
  // arrived.
  std::optional<R> result;
  std::function<void(R)> callback() {
    // The lambda holds a pointer to this Answer, so the Answer must stay alive until the database
    // calls it; the tests keep it on the stack and wait for it before it goes out of scope.
    return [this](R value) { result = std::move(value); };
  }
};

// Runs the event loop for at most 5000 ms. A timeout, an error result and an absent key all come
// back as Undefined, so a comparison with Undefined passes in any of the three cases; tests that
// must tell an error apart use Answer directly.
QJsonValue getNow(Database& database, const QString& key, QObject* context) {
  Answer<Result<Database::Value>> answer;
  database.get(key, context, answer.callback());
  if (!QTest::qWaitFor([&] { return answer.result.has_value(); }, 5000))
    return QJsonValue::Undefined;
  // ok() is checked before value(), so a failed answer is never read as a value.
  if (!answer.result->ok() || !answer.result->value()) return QJsonValue::Undefined;
  return *answer.result->value();
}

QByteArray fileBytes(const QString& path) {
  QFile file(path);
  // A file that cannot be opened, such as a -wal file that was never made, reads as an empty
  // array, so a contains() check on it finds nothing.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class StoreTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The temporary working directory starts empty, so the first check proves that open() made the
  // file and that no earlier test left it there.
  void firstOpenCreatesTheFile() {
    const QString path = QDir::current().filePath(QStringLiteral("first.db"));
    QVERIFY(!QFileInfo::exists(path));
    Database database(path, test_support::keyFileProtection());
    Answer<Status> opened;
    database.open(this, opened.callback());
    QTRY_VERIFY(opened.result.has_value());
    QVERIFY2(opened.result->ok(),
             qPrintable(opened.result->ok() ? QString() : opened.result->error().message));
    QVERIFY(QFileInfo::exists(path));
    // A key never written reads as absent, without an error.
    Answer<Result<Database::Value>> missing;
    // "urlname" is never written in this file, so the get must come back ok with an empty optional
    // rather than as an error.
    database.get(QStringLiteral("urlname"), this, missing.callback());
    QTRY_VERIFY(missing.result.has_value());
    QVERIFY(missing.result->ok());
    QVERIFY(!missing.result->value().has_value());
  }

  // The store is the user's alone: made so, and an older file readable by others tightened.
  void storeFileIsPrivate_data() {
    // true makes a file that group and others may read before the database opens it; false lets
    // the database create the file.
    QTest::addColumn<bool>("existedReadable");
    QTest::newRow("new file") << false;
    QTest::newRow("file readable by others") << true;
  }

  void storeFileIsPrivate() {
    QFETCH(bool, existedReadable);
    const QString path = QDir::current().filePath(QStringLiteral("private.db"));
    // Both data rows use "private.db" in the same working directory, so the file from the previous
    // row is removed first.
    QFile::remove(path);
    if (existedReadable) {
      QFile old(path);
      QVERIFY(old.open(QIODevice::WriteOnly));
      old.close();
      // Owner read and write plus group and others read, the loose case the database is expected
      // to tighten when it opens the file.
      QVERIFY(old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                 QFileDevice::ReadGroup | QFileDevice::ReadOther));
    }
    Database database(path, test_support::keyFileProtection());
    Answer<Status> opened;
    database.open(this, opened.callback());
    QTRY_VERIFY(opened.result.has_value());
    QVERIFY(opened.result->ok());
    QVERIFY(QFileInfo::exists(path));
    // Every group and others bit. The masked permissions must come out empty while the owner keeps
    // read.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    QCOMPARE(QFileInfo(path).permissions() & others, QFileDevice::Permissions());
    QVERIFY(QFileInfo(path).permissions() & QFileDevice::ReadOwner);
  }

  void defaultStoreLiesInTheDataFolder() {
    // DB::dbPath is the bare file name. DB::open() is expected to place it under the data folder,
    // not in the working directory.
    QCOMPARE(DB::dbPath, QStringLiteral("zornet.db"));
    Database& database = DB::open();
    // Both calls return the same object, so open() here acts on the shared instance.
    QCOMPARE(&DB::open(), &database);  // opened once, shared by every caller
    Answer<Status> opened;
    database.open(this, opened.callback());
    QTRY_VERIFY(opened.result.has_value());
    QVERIFY(opened.result->ok());
    // ZORNET_TEST_MAIN sets XDG_DATA_HOME to "data" inside the working directory, so the file is
    // expected at data/zornet/zornet.db there.
    const QString expected = QDir::current().filePath(QStringLiteral("data/zornet/zornet.db"));
    QCOMPARE(database.filePath(), expected);
    QVERIFY(QFileInfo::exists(expected));
    // The bare name must not also have been created in the working directory.
    QVERIFY(!QFileInfo::exists(QDir::current().filePath(QStringLiteral("zornet.db"))));
  }

  void valuesRoundTrip_data() {
    QTest::addColumn<QJsonValue>("value");
    QTest::newRow("text") << QJsonValue(QStringLiteral("dj-anna"));
    // Quotes, non-ASCII characters and SQL-like text must come back unchanged.
    QTest::newRow("text with quotes and unicode") << QJsonValue(QStringLiteral("\"Ä\" ☃ '; DROP"));
    QTest::newRow("number") << QJsonValue(42);
    QTest::newRow("false") << QJsonValue(false);
    QTest::newRow("null") << QJsonValue(QJsonValue::Null);
    // An object nested in an array next to a number, so both structure and value types must
    // survive.
    QTest::newRow("list") << QJsonValue(QJsonArray{QJsonObject{{"id", "7"}, {"name", "Mix"}}, 3});
    QTest::newRow("map") << QJsonValue(QJsonObject{{"12", "20"}, {"13", 100}});
  }
  void valuesRoundTrip() {
    QFETCH(QJsonValue, value);
    // Every data row reuses "values.db", so each put replaces the previous row's value under the
    // same key.
    auto database = test_support::makeDatabase(QStringLiteral("values.db"));
    Answer<Status> put;
    database->put(QStringLiteral("playlists"), value, this, put.callback());
    QTRY_VERIFY(put.result.has_value());
    QVERIFY(put.result->ok());
    QCOMPARE(getNow(*database, QStringLiteral("playlists"), this), value);

    // And it is in the file, not only in memory: a second database reads it.
    database.reset();
    auto reopened = test_support::makeDatabase(QStringLiteral("values.db"));
    QCOMPARE(getNow(*reopened, QStringLiteral("playlists"), this), value);
  }

  void putReplacesAndRemoveDeletes() {
    auto database = test_support::makeDatabase(QStringLiteral("replace.db"));
    // Neither put is waited for. The get issued after them still sees the second one, because
    // operations run in issue order.
    database->put(QStringLiteral("playlists"), QJsonArray{1, 2, 3});
    database->put(QStringLiteral("playlists"), QJsonArray{4});
    QCOMPARE(getNow(*database, QStringLiteral("playlists"), this), QJsonValue(QJsonArray{4}));
    Answer<Status> removed;
    database->remove(QStringLiteral("playlists"), this, removed.callback());
    QTRY_VERIFY(removed.result.has_value());
    QVERIFY(removed.result->ok());
    // After remove the key reads as absent, which getNow reports as Undefined.
    QCOMPARE(getNow(*database, QStringLiteral("playlists"), this),
             QJsonValue(QJsonValue::Undefined));
  }

  void operationsApplyInIssueOrder() {
    auto database = test_support::makeDatabase(QStringLiteral("order.db"));
    QStringList answers;
    // None of these is waited for; each is applied before the next.
    database->put(QStringLiteral("playlistssync"), QJsonObject{{"1", "10"}});
    database->put(QStringLiteral("token"), QStringLiteral("first-token"));
    // This get is issued before the put of "50", so its answer must still hold "10". Each answer
    // reflects the store at the point where its call stands in the queue.
    database->get(QStringLiteral("playlistssync"), this, [&](Result<Database::Value> v) {
      answers << QStringLiteral("sync=") + v.value()->toObject().value("1").toString();
    });
    database->put(QStringLiteral("playlistssync"), QJsonObject{{"1", "50"}});
    database->get(QStringLiteral("token"), this, [&](Result<Database::Value> v) {
      answers << QStringLiteral("token=") + v.value()->toString();
    });
    // deleteStore is queued after the first two gets and before the last, so only the last get
    // sees the emptied store.
    database->deleteStore();
    database->get(QStringLiteral("playlistssync"), this, [&](Result<Database::Value> v) {
      answers << QStringLiteral("after delete=") +
                     (v.value() ? QStringLiteral("present") : QStringLiteral("absent"));
    });
    // The lambdas capture answers by reference. Waiting here until all three have appended keeps
    // answers alive long enough.
    QTRY_COMPARE(answers.size(), 3);
    QCOMPARE(answers, (QStringList{QStringLiteral("sync=10"), QStringLiteral("token=first-token"),
                                   QStringLiteral("after delete=absent")}));
  }

  void deleteStoreEmptiesEveryKey() {
    auto database = test_support::makeDatabase(QStringLiteral("logout.db"));
    const QStringList keys{"token",  "urlname",   "avatar",       "icon",
                           "format", "playlists", "playlistssync"};
    // These puts have no callbacks. The getNow that follows is queued after all seven, so its
    // answer means they have been applied.
    for (const QString& key : keys) database->put(key, QStringLiteral("value of ") + key);
    QCOMPARE(getNow(*database, QStringLiteral("format"), this),
             QJsonValue(QStringLiteral("value of format")));
    Answer<Status> deleted;
    database->deleteStore(this, deleted.callback());
    QTRY_VERIFY(deleted.result.has_value());
    QVERIFY(deleted.result->ok());
    for (const QString& key : keys) {
      QCOMPARE(getNow(*database, key, this), QJsonValue(QJsonValue::Undefined));
    }
    // The Database is destroyed so that the raw store below opens the file on its own.
    database.reset();
    // SqlStore with DB::mainStore reads the stored rows directly, so this checks that the rows are
    // gone from the file and not just hidden by Database.
    SqlStore raw(QDir::current().filePath(QStringLiteral("logout.db")), DB::mainStore);
    for (const QString& key : keys) {
      Result<std::optional<QByteArray>> row = raw.get(key);
      QVERIFY(row.ok());
      QVERIFY(!row.value().has_value());
    }
  }

  // Log-out's last step: the file goes, with whatever its free pages still held, and
  // the next operation starts a fresh, empty one.
  void removeFileDeletesTheFileAndAFreshOneFollows() {
    const QString path = QDir::current().filePath(QStringLiteral("removed.db"));
    auto database = test_support::makeDatabase(QStringLiteral("removed.db"));
    database->put(QStringLiteral("urlname"), QStringLiteral("dj-anna"));
    QCOMPARE(getNow(*database, QStringLiteral("urlname"), this), QJsonValue("dj-anna"));
    Answer<Status> removed;
    // removeFile deletes the file itself, and the same Database object stays usable afterwards.
    database->removeFile(this, removed.callback());
    QTRY_VERIFY(removed.result.has_value());
    QVERIFY(removed.result->ok());
    QVERIFY(!QFileInfo::exists(path));
    // A get after the removal reads as absent rather than failing.
    QCOMPARE(getNow(*database, QStringLiteral("urlname"), this), QJsonValue(QJsonValue::Undefined));
    // The next write creates a new file at the same path.
    database->put(QStringLiteral("format"), QStringLiteral("FLAC"));
    QCOMPARE(getNow(*database, QStringLiteral("format"), this), QJsonValue("FLAC"));
    QVERIFY(QFileInfo::exists(path));
  }

  void tokenIsNeverInTheClear() {
    const QString path = QDir::current().filePath(QStringLiteral("token.db"));
    const QString token = QStringLiteral("tok-5f2b9c71e0d44a8e");
    {
      // The inner scope closes this Database before the file bytes are read below.
      Database database(path, test_support::keyFileProtection());
      Answer<Status> put;
      database.put(QStringLiteral("token"), token, this, put.callback());
      QTRY_VERIFY(put.result.has_value());
      QVERIFY(put.result->ok());
      QCOMPARE(getNow(database, QStringLiteral("token"), this), QJsonValue(token));
    }
    // Neither the main file nor its write-ahead log may hold the token's bytes.
    QVERIFY(!fileBytes(path).contains(token.toUtf8()));
    QVERIFY(!fileBytes(path + QStringLiteral("-wal")).contains(token.toUtf8()));
    // The raw row must hold the value in a form that leaves out the token's text and contains the
    // text "sealed".
    SqlStore raw(path, DB::mainStore);
    Result<std::optional<QByteArray>> row = raw.get(QStringLiteral("token"));
    QVERIFY(row.ok() && row.value().has_value());
    QVERIFY(!row.value()->contains(token.toUtf8()));
    QVERIFY(row.value()->contains("sealed"));
  }

  void plainTokenIsAcceptedAndProtectedOnNextWrite() {
    const QString path = QDir::current().filePath(QStringLiteral("plain.db"));
    {
      SqlStore raw(path, DB::mainStore);
      // Writes the row straight through SqlStore, skipping token protection. The bytes are the
      // JSON text of a one-element array that holds the token.
      QVERIFY(raw.put(QStringLiteral("token"), QByteArrayLiteral("[\"plain-token-1\"]")).ok());
    }
    Database database(path, test_support::keyFileProtection());
    // Database is expected to read this unprotected row and return the bare string from inside the
    // array.
    QCOMPARE(getNow(database, QStringLiteral("token"), this),
             QJsonValue(QStringLiteral("plain-token-1")));
    // Writing the token again through Database must store it protected, so its text no longer
    // appears in the file.
    database.put(QStringLiteral("token"), QStringLiteral("plain-token-2"));
    QCOMPARE(getNow(database, QStringLiteral("token"), this),
             QJsonValue(QStringLiteral("plain-token-2")));
    QVERIFY(!fileBytes(path).contains("plain-token-2"));
  }

  void tokenOfAnotherKeyIsAnError() {
    const QString path = QDir::current().filePath(QStringLiteral("foreign.db"));
    {
      Database database(path, test_support::keyFileProtection());
      database.put(QStringLiteral("token"), QStringLiteral("someone-elses"));
      QCOMPARE(getNow(database, QStringLiteral("token"), this),
               QJsonValue(QStringLiteral("someone-elses")));
    }
    // Another user's (or machine's) key: a different key file.
    const QString otherHome = QDir::current().filePath(QStringLiteral("other-user"));
    // A different folder gives keyFileProtection a different key file, so the token stored above
    // cannot be opened with it.
    Database database(path, test_support::keyFileProtection(otherHome));
    Answer<Result<Database::Value>> answer;
    database.get(QStringLiteral("token"), this, answer.callback());
    QTRY_VERIFY(answer.result.has_value());
    // The answer must be an error, not an absent value, and its message must not carry the token's
    // text.
    QVERIFY(!answer.result->ok());
    QVERIFY(!answer.result->error().message.contains(QStringLiteral("someone-elses")));
  }

  void answerIsDroppedWhenItsContextIsGone() {
    auto database = test_support::makeDatabase(QStringLiteral("context.db"));
    bool answered = false;
    // screen serves only as a context object. Deleting it before the answer is delivered must drop
    // the callback.
    auto* screen = new QObject;
    database->put(QStringLiteral("format"), QStringLiteral("MP3"), screen,
                  [&](Status) { answered = true; });
    delete screen;
    // The put is still applied.
    QCOMPARE(getNow(*database, QStringLiteral("format"), this), QJsonValue(QStringLiteral("MP3")));
    // answered is captured by reference and stays false because the callback never ran.
    QVERIFY(!answered);
  }

  void unopenableFileFailsEveryOperation() {
    // The folder does not exist, so the file cannot be opened.
    Database database(QDir::current().filePath(QStringLiteral("no/such/folder/zornet.db")),
                      test_support::keyFileProtection());
    Answer<Status> opened;
    database.open(this, opened.callback());
    Answer<Status> put;
    database.put(QStringLiteral("urlname"), QStringLiteral("x"), this, put.callback());
    Answer<Result<Database::Value>> got;
    database.get(QStringLiteral("urlname"), this, got.callback());
    // Only the last answer is waited for. Answers arrive in issue order, so opened and put already
    // hold theirs once got has one.
    QTRY_VERIFY(got.result.has_value());
    QVERIFY(!opened.result->ok());
    QVERIFY(!put.result->ok());
    QVERIFY(!got.result->ok());
  }
};

// Builds main() for this class, running it in a fresh temporary working directory.
ZORNET_TEST_MAIN(StoreTest)
#include "StoreTest.moc"
