#pragma once

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWidget>

#include "config.h"
#include "drive/ChildProcess.h"
#include "store/Database.h"

// Runs a screen test in a temporary working directory, with the data (the store
// "zornet.db"), configuration and cache folders inside it and no session bus, so the
// token key lands in a key file of the test's own and nothing touches $HOME.
#define SCREENS_TEST_MAIN(TestClass)                                                  \
  int main(int argc, char* argv[]) {                                                  \
    QTemporaryDir workingDirectory;                                                   \
    if (!workingDirectory.isValid()) return 2;                                        \
    const QByteArray home = workingDirectory.path().toUtf8();                         \
    qputenv("XDG_CONFIG_HOME", home + "/config");                                     \
    qputenv("XDG_CACHE_HOME", home + "/cache");                                       \
    qputenv("XDG_DATA_HOME", home + "/data");                                         \
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zornet-screens-bus"); \
    QApplication application(argc, argv);                                             \
    if (!QDir::setCurrent(workingDirectory.path())) return 2;                         \
    TestClass test;                                                                   \
    return QTest::qExec(&test, argc, argv);                                           \
  }

namespace screens_support {

// A drive service that runs in the test: it starts when asked, keeps every byte
// written to it, prints what the test gives it and ends when the test says so.
class FakeProcess : public ChildProcess {
  Q_OBJECT
 public:
  void start(const QString& program, const QStringList& arguments,
             const QProcessEnvironment& environment) override {
    program_ = program;
    arguments_ = arguments;
    environment_ = environment;
    QMetaObject::invokeMethod(
        this, [this] { inputOpen_ ? emit started() : emit failedToStart("refused"); },
        Qt::QueuedConnection);
  }
  Status write(const QByteArray& bytes) override {
    if (!inputOpen_) return failure(QStringLiteral("stdio is not connected"));
    written_ += bytes;
    return success();
  }
  void closeInput() override {
    inputOpen_ = false;
    inputClosed_ = true;
  }
  void print(const QByteArray& chunk) { emit standardOutput(chunk); }
  // The program ends: with status code, or killed by signal code.
  void end(int code, bool crashed) {
    inputOpen_ = false;
    emit exited(code, crashed);
  }
  void printError(const QByteArray& chunk) { emit standardError(chunk); }

  QString program_;
  QStringList arguments_;
  QProcessEnvironment environment_;
  QByteArray written_;
  bool inputOpen_ = true;
  bool inputClosed_ = false;
};

// Opens https addresses in the test instead of a browser.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  UrlCatcher() : opener_(config::browserOpener()) {
    config::setBrowserOpener(QString());  // through QDesktopServices, to the handler
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
  }
  ~UrlCatcher() override {
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    config::setBrowserOpener(opener_);
  }
  QList<QUrl> opened_;
  QString opener_;
 public Q_SLOTS:
  void open(const QUrl& url) { opened_ << url; }
};

// Puts values into the process's store and waits until they are written.
inline bool storeValues(const QJsonObject& values) {
  int pending = int(values.size());
  bool ok = true;
  for (auto it = values.begin(); it != values.end(); ++it) {
    DB::open().put(it.key(), it.value(), qApp, [&](Status status) {
      ok = ok && status.ok();
      --pending;
    });
  }
  return QTest::qWaitFor([&] { return pending == 0; }, 10000) && ok;
}

// The value under key in the process's store; undefined when absent or unreadable.
inline QJsonValue storedValue(const QString& key) {
  std::optional<Result<Database::Value>> answer;
  DB::open().get(key, qApp, [&](Result<Database::Value> value) { answer = value; });
  if (!QTest::qWaitFor([&] { return answer.has_value(); }, 10000)) return QJsonValue::Undefined;
  if (!answer->ok() || !answer->value()) return QJsonValue::Undefined;
  return *answer->value();
}

inline bool emptyStore() {
  bool done = false;
  bool ok = false;
  DB::open().deleteStore(qApp, [&](Status status) {
    ok = status.ok();
    done = true;
  });
  return QTest::qWaitFor([&] { return done; }, 10000) && ok;
}

// Saves a picture of widget into the build folder for a person to look at.
inline void savePicture(QWidget* widget, const QString& fileName) {
  QDir().mkpath(QStringLiteral(ZORNET_PICTURES_DIR));
  // Layouts settle on posted events; a picture taken before them shows half-laid rows.
  for (int pass = 0; pass < 3; ++pass) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  }
  widget->grab().save(QStringLiteral(ZORNET_PICTURES_DIR "/") + fileName);
}

}  // namespace screens_support
