// Network faults against every call the front end makes, as one table: the form
// sign-in, the browser sign-in poll, the user's details, the drive settings of a
// sign-in, the playlist list, the format refresh of the drive control and the
// pictures, each against no connection, a body cut short, slow heads and bodies, an
// error page, garbage, wrong-typed JSON, a huge body, no Content-Length and an
// error status with a good body. Each row checks the result the caller gets, what
// the store holds afterwards (nothing from an answer that was not whole and good)
// and the debug line that says what happened.
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTimer>

#include "Emulator.h"
#include "NetworkFaultCases.h"
#include "TestMain.h"
#include "TestSupport.h"
#include "api/ApiMethods.h"
#include "drive/DriveControl.h"
#include "network/Connectivity.h"
#include "widgets/RemoteImage.h"

namespace {

using namespace network_faults;

// Debug output of the front end, kept so a row can show the line that says what happened.
QStringList& debugLines() {
  static QStringList lines;
  return lines;
}

QtMessageHandler previousHandler = nullptr;

void keepDebugLine(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  debugLines() << message;
  if (previousHandler) previousHandler(type, context, message);
}

// Runs the event loop until start's callback has been called or ms have passed. An
// event loop of its own, not a polling wait: a body of several MiB moves in many small
// steps, and a pause after each would make it crawl.
template <typename R>
std::optional<R> waitFor(std::function<void(std::function<void(R)>)> start, int ms = 20000) {
  std::optional<R> result;
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  start([&](R value) {
    result = std::move(value);
    loop.quit();
  });
  if (!result) loop.exec();
  return result;
}

QString textOf(const Result<std::optional<QString>>& result) {
  if (!result.ok()) return QStringLiteral("failure: ") + result.error().message;
  return result.value() ? *result.value() : QStringLiteral("<absent>");
}

}  // namespace

Q_DECLARE_METATYPE(network_faults::Call)
Q_DECLARE_METATYPE(network_faults::Fault)

class NetworkFaultsTest : public QObject {
  Q_OBJECT

 private:
  Emulator emulator_;
  QNetworkAccessManager network_;
  std::unique_ptr<SettableConnectivityMonitor> monitor_;
  std::unique_ptr<Database> database_;
  QJsonObject demo_;       // the demo user of the emulator's data set
  QStringList catalogue_;  // the demo user's playlist ids, in order
  const QJsonArray storedList_{QJsonObject{{"id", "cached"}, {"name", "From the store"}}};
  int round_ = 0;

  QUrl apiHost() const {
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(emulator_.port()));
  }
  QUrl webHost() const {
    return QUrl(QStringLiteral("https://localhost:%1").arg(emulator_.port()));
  }

  // Adds an emulator rule, as the emulator helper does, but waits on an event loop of its
  // own: rules with several MiB of body take seconds through a polling wait.
  bool addRule(const QJsonObject& rule) {
    QNetworkRequest request(QUrl(emulator_.apiHost() + QStringLiteral("/_control/rules")));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(emulator_.caFile(), QSsl::Pem));
    request.setSslConfiguration(tls);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply* reply =
        network_.post(request, QJsonDocument(rule).toJson(QJsonDocument::Compact));
    auto answer = waitFor<QByteArray>([&](auto done) {
      connect(reply, &QNetworkReply::finished, this, [reply, done] { done(reply->readAll()); });
    });
    reply->deleteLater();
    return answer && QJsonDocument::fromJson(*answer).object().value("status") == QJsonValue("ok");
  }

  QJsonValue stored(Database& database, const QString& key) {
    auto value =
        waitFor<Result<Database::Value>>([&](auto done) { database.get(key, this, done); });
    if (!value || !value->ok() || !value->value()) return QJsonValue::Undefined;
    return *value->value();
  }
  bool put(Database& database, const QString& key, const QJsonValue& value) {
    auto done = waitFor<Status>([&](auto finished) { database.put(key, value, this, finished); });
    return done && done->ok();
  }

  // A good answer of the call padded with an unknown key of several MiB.
  QJsonObject hugeAnswer(Call call) const {
    const QString pad(kHugeSize, u'x');
    const QString token = emulator_.demoToken();
    switch (call) {
      case Call::EmailLogin:
        return {{"status", "ok"}, {"token", token}, {"pad", pad}};
      case Call::BrowserLogin:
        return {{"status", "success"}, {"token", token}, {"pad", pad}};
      case Call::UserDetails:
        return {{"status", "ok"},
                {"user_info", QJsonObject{{"login", demo_.value("login")},
                                          {"avatar", "https://localhost/a.png"},
                                          {"status_new", QJsonObject{{"icon", "i.png"}}}}},
                {"pad", pad}};
      case Call::DriveSettings:
      case Call::FormatRefresh:
        return {{"status", "ok"}, {"format", demo_.value("format")}, {"pad", pad}};
      case Call::PlaylistList: {
        QJsonArray playlists;
        for (const QString& id : catalogue_) {
          playlists.append(QJsonObject{{"id", id},
                                       {"name", "Huge " + id},
                                       {"category", "own"},
                                       {"count_track", "10"},
                                       {"duration", "600"}});
        }
        return {{"status", "ok"}, {"playlists", playlists}, {"pad", pad}};
      }
      case Call::Picture:
        break;
    }
    return {};
  }

  QJsonObject wrongTypedAnswer(Call call) const {
    switch (call) {
      case Call::EmailLogin:
        return {{"status", "ok"}, {"token", 5}};
      case Call::BrowserLogin:
        return {{"status", "success"}, {"token", QJsonArray{1, 2}}};
      case Call::UserDetails:
        return {{"status", "ok"}, {"user_info", "demo"}};
      case Call::DriveSettings:
      case Call::FormatRefresh:
        return {{"status", "ok"}, {"format", 5}};
      case Call::PlaylistList:
        return {{"status", "ok"}, {"playlists", "none"}};
      case Call::Picture:
        break;
    }
    return {};
  }

  QJsonObject ruleFor(Call call, Fault fault) const {
    QJsonObject rule{{"path", pathOf(call)}, {"times", 1}};
    switch (fault) {
      case Fault::Refused:
        break;
      case Fault::DroppedMidBody:
        rule["drop_after_bytes"] = 10;
        break;
      case Fault::DroppedWithoutLength:
        rule["drop_after_bytes"] = call == Call::Picture ? 100 : 10;
        rule["no_content_length"] = true;
        break;
      case Fault::SlowHead:
        rule["head_delay_ms"] = kSlowMs;
        break;
      case Fault::SlowBody:
        rule["body_delay_ms"] = kSlowMs;
        break;
      case Fault::HtmlErrorPage:
        rule["status"] = 502;
        rule["content_type"] = "text/html";
        rule["body"] =
            "<html><head><title>502 Bad Gateway</title></head>"
            "<body><center><h1>502 Bad Gateway</h1></center></body></html>";
        break;
      case Fault::HugeErrorPage:
        rule["status"] = 502;
        rule["content_type"] = "text/html";
        rule["body"] = QStringLiteral("<html><body><pre>") + QString(kHugeSize, u'#') +
                       QStringLiteral("</pre></body></html>");
        break;
      case Fault::Garbage:
        rule["body_base64"] = QString::fromLatin1(garbage().toBase64());
        rule["content_type"] = "application/octet-stream";
        break;
      case Fault::WrongTypedJson:
        rule["body"] = compact(wrongTypedAnswer(call));
        rule["content_type"] = "application/json";
        break;
      case Fault::HugeBody:
        if (call == Call::Picture) {
          rule["body_base64"] = QString::fromLatin1(hugePicture().toBase64());
          rule["content_type"] = "image/png";
        } else {
          rule["body"] = compact(hugeAnswer(call));
          rule["content_type"] = "application/json";
        }
        break;
      case Fault::NoContentLength:
        rule["no_content_length"] = true;
        break;
      case Fault::Status500ValidBody:
        rule["status"] = 500;
        break;
    }
    return rule;
  }

  // Runs a sign-in call (or the sign-in that asks for it) and checks what was stored.
  void signIn(Call call, const ServiceHosts& hosts, QString& seen) {
    ApiMethods api(hosts, network_, database_.get(), monitor_.get());
    std::optional<Result<std::optional<QString>>> result;
    if (call == Call::BrowserLogin) {
      result = waitFor<Result<std::optional<QString>>>(
          [&](auto done) { api.zornetLogin(kKeyBackend, this, done); });
    } else {
      result = waitFor<Result<std::optional<QString>>>([&](auto done) {
        api.emailLogin(emulator_.demoLogin(), emulator_.demoPassword(), this, done);
      });
    }
    if (!result) return void(seen = QStringLiteral("<no answer>"));
    seen = textOf(*result);
    if (seen == u"ok") {
      // The session as the service gave it, whole.
      QCOMPARE(stored(*database_, "token"), QJsonValue(emulator_.demoToken()));
      QCOMPARE(stored(*database_, "urlname"), demo_.value("login"));
      QCOMPARE(stored(*database_, "format"),
               QJsonValue(demo_.value("format").toString().toUpper()));
    } else {
      // Nothing of a sign-in that did not complete.
      for (const char* key : {"token", "urlname", "avatar", "icon", "format"})
        QCOMPARE(stored(*database_, key), QJsonValue(QJsonValue::Undefined));
    }
  }

  void playlistList(Fault fault, const ServiceHosts& hosts, QString& seen) {
    ApiMethods api(hosts, network_, database_.get(), monitor_.get());
    if (fault == Fault::SlowHead) api.setHeadTimeLimit(std::chrono::milliseconds(kListHeadLimitMs));
    auto list = waitFor<QJsonValue>([&](auto done) {
      api.playlistsList(emulator_.demoLogin(), emulator_.demoToken(), this, done);
    });
    if (!list) return void(seen = QStringLiteral("<no answer>"));
    if (*list == QJsonValue(storedList_)) {
      seen = QStringLiteral("stored");
      QCOMPARE(stored(*database_, "playlists"), QJsonValue(storedList_));
      return;
    }
    seen = QStringLiteral("fresh");
    QStringList ids;
    for (const QJsonValue& playlist : list->toArray()) ids << playlist["id"].toString();
    QCOMPARE(ids, catalogue_);
    QCOMPARE(stored(*database_, "playlists"), *list);  // the new list, whole
  }

  QString formatRefresh(const QUrl& apiHost) {
    // The drive control asks the process's store and the configured API host.
    qputenv("ZORN_API_HOST", apiHost.toString().toUtf8());
    Database& store = DB::open();
    if (!put(store, "format", "KEPT")) return QStringLiteral("<store failed>");
    QObject screen;
    drive_control::refreshFormat(emulator_.demoToken(), &screen);
    const bool settled = QTest::qWaitFor(
        [&] {
          return debugLines().join('\n').contains("format refresh failed") ||
                 stored(store, "format") != QJsonValue("KEPT");
        },
        20000);
    if (!settled) return QStringLiteral("<no answer>");
    const QJsonValue format = stored(store, "format");
    return format == QJsonValue("KEPT") ? QStringLiteral("kept") : format.toString();
  }

  QString picture(const QUrl& host) {
    RemoteImage image(64, 0xF0163);
    QSignalSpy settled(&image, &RemoteImage::settled);
    image.load(host.toString() + pathOf(Call::Picture));
    if (!settled.wait(20000)) return QStringLiteral("<no answer>");
    if (image.showsPicture() == image.showsFallback()) return QStringLiteral("<both or neither>");
    return image.showsPicture() ? QStringLiteral("picture") : QStringLiteral("fallback");
  }

 private Q_SLOTS:
  void initTestCase() {
    // The debug lines this test reads are off by default.
    QLoggingCategory::setFilterRules(QStringLiteral("zornet.*.debug=true"));
    previousHandler = qInstallMessageHandler(keepDebugLine);
    QVERIFY2(emulator_.start(), qPrintable(emulator_.error()));
    // Pictures and the format refresh trust the emulator's CA as the configured one.
    qputenv("ZORN_CA_FILE", emulator_.caFile().toUtf8());
    const QJsonObject data = emulator_.control("GET", "/_control/data").toObject();
    for (const QJsonValue& user : data.value("users").toArray()) {
      if (user["login"] == QJsonValue(emulator_.demoLogin())) demo_ = user.toObject();
    }
    for (const QJsonValue& playlist : demo_.value("playlists").toArray())
      catalogue_ << playlist["id"].toString();
    QVERIFY(!catalogue_.isEmpty());
  }

  void init() {
    QVERIFY(emulator_.reset());
    debugLines().clear();
    monitor_ = std::make_unique<SettableConnectivityMonitor>(Connectivity::Some);
    database_ = test_support::makeDatabase(QStringLiteral("faults%1.db").arg(++round_));
  }

  void cleanup() { database_.reset(); }

  void faultTable_data() {
    QTest::addColumn<Call>("call");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("expected");
    for (const Row& row : kTable) {
      QTest::addRow("%s/%s", callName(row.call), faultName(row.fault))
          << row.call << row.fault << QString::fromLatin1(row.expected);
    }
  }

  void faultTable() {
    QFETCH(Call, call);
    QFETCH(Fault, fault);
    QFETCH(QString, expected);
    RefusingPort refusing;
    ServiceHosts hosts{apiHost(), webHost(), emulator_.caFile()};
    QUrl pictureHost = webHost();
    QUrl formatHost = apiHost();
    if (fault == Fault::Refused) {
      // Only the call under test meets the closed port.
      switch (call) {
        case Call::BrowserLogin:
        case Call::DriveSettings:
          hosts.apiHost = refusing.url();
          break;
        case Call::FormatRefresh:
          formatHost = refusing.url();
          break;
        case Call::Picture:
          pictureHost = refusing.url();
          break;
        default:
          hosts.webHost = refusing.url();
          break;
      }
    } else {
      QVERIFY(addRule(ruleFor(call, fault)));
    }
    if (call == Call::BrowserLogin) {
      QCOMPARE(emulator_.control("POST", "/_control/confirm/" + kKeyDesktop, QJsonObject{})
                   .toObject()
                   .value("status"),
               QJsonValue("ok"));
    }
    QVERIFY(put(*database_, "playlists", storedList_));

    QString seen;
    switch (call) {
      case Call::EmailLogin:
      case Call::BrowserLogin:
      case Call::UserDetails:
      case Call::DriveSettings:
        signIn(call, hosts, seen);
        break;
      case Call::PlaylistList:
        playlistList(fault, hosts, seen);
        break;
      case Call::FormatRefresh:
        seen = formatRefresh(formatHost);
        break;
      case Call::Picture:
        seen = picture(pictureHost);
        break;
    }
    if (QTest::currentTestFailed()) return;
    QVERIFY2(
        seen.startsWith(expected),
        qPrintable(
            QStringLiteral("got \"%1\"; debug output:\n%2").arg(seen, debugLines().join('\n'))));
    // A failure says what happened in the debug output (sign-ins give it to the caller).
    const QString debug = debugLines().join('\n');
    if (expected == u"stored") QVERIFY2(debug.contains("playlist list"), qPrintable(debug));
    if (expected == u"kept") QVERIFY2(debug.contains("format refresh failed"), qPrintable(debug));
    if (expected == u"fallback") QVERIFY2(debug.contains("picture not loaded"), qPrintable(debug));
    // Every row reached the service it meant to: no row passes on a broken handshake.
    QVERIFY2(!debug.contains("SSL"), qPrintable(debug));
  }
};

ZORNET_TEST_MAIN(NetworkFaultsTest)
#include "NetworkFaultsTest.moc"
