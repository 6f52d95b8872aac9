/*
 * Drives ApiMethods against a local HTTPS service emulator and checks two things: what the client
 * sends, read back from the emulator's request log, and what it leaves in the database. The
 * emulator starts once for the whole run and is reset before each test. Each test also gets a
 * fresh database file, connectivity monitor and ApiMethods built on them. Emulator rules, added
 * per test and mostly limited to one use with "times", bend single answers with delayed heads or
 * bodies, odd bodies or dropped connections. Every asynchronous call is made blocking by waitFor,
 * which runs the Qt event loop until the callback fires.
 */
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <map>

#include "Emulator.h"
#include "MyApp.h"
#include "RawHttpsServer.h"
#include "RestartWidget.h"
#include "TestMain.h"
#include "TestSupport.h"
#include "api/ApiMethods.h"
#include "config.h"
#include "connect_proxy.h"
#include "network/Connectivity.h"
#include "network/Network.h"

using emulator_requests::form;
using emulator_requests::header;

namespace {

// The User-Agent value the tests compare against. The user-details request must carry exactly
// this, while the sign-in, drive-settings and playlist requests must not.
const QJsonValue kUserAgent(QStringLiteral("ZornetDrive/1.0 (Windows)"));

// Starts an asynchronous call with a callback that stores its answer, then runs the event loop
// until the answer arrives or ms pass. An empty optional means no answer came in time, so each
// caller checks has_value before reading.
template <typename R>
std::optional<R> waitFor(std::function<void(std::function<void(R)>)> start, int ms = 15000) {
  std::optional<R> result;
  start([&](R value) { result = std::move(value); });
  (void)QTest::qWaitFor([&] { return result.has_value(); }, ms);
  return result;
}

// Lower-case hex MD5 of the UTF-8 bytes, as QByteArray::toHex writes it; used to build the keys of
// the browser sign-in.
QString md5Hex(const QString& text) {
  return QString::fromLatin1(
      QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// Flattens a sign-in result into one comparable text: "failure: " plus the error message, the
// status the service sent, or "<absent>" when the answer had none.
QString textOf(const Result<std::optional<QString>>& result) {
  if (!result.ok()) return QStringLiteral("failure: ") + result.error().message;
  return result.value() ? *result.value() : QStringLiteral("<absent>");
}

}  // namespace

class ApiMethodsTest : public QObject {
  Q_OBJECT

 private:
  // Shared by all tests. It is started once in initTestCase and reset in init, so rules and
  // recorded requests never carry over from one test to the next.
  Emulator emulator_;
  QNetworkAccessManager network_;
  std::unique_ptr<SettableConnectivityMonitor> monitor_;
  std::unique_ptr<Database> database_;
  std::unique_ptr<ApiMethods> api_;
  // Numbers the database file of each test, so every test starts with an empty store.
  int round_ = 0;

  // The API host by address and the web host by name, so the recorded Host header
  // tells which of the two a request went to.
  QString apiHostName() const { return QStringLiteral("127.0.0.1:%1").arg(emulator_.port()); }
  QString webHostName() const { return QStringLiteral("localhost:%1").arg(emulator_.port()); }

  // These wrappers run one call on api_ with this test object as its context and wait for the
  // answer.
  std::optional<Result<std::optional<QString>>> emailLogin(const QString& login,
                                                           const QString& pass) {
    return waitFor<Result<std::optional<QString>>>(
        [&](auto done) { api_->emailLogin(login, pass, this, done); });
  }
  std::optional<Result<std::optional<QString>>> zornetLogin(const QString& hash) {
    return waitFor<Result<std::optional<QString>>>(
        [&](auto done) { api_->zornetLogin(hash, this, done); });
  }
  std::optional<QJsonValue> playlistsList(const QString& urlname, const QString& token) {
    return waitFor<QJsonValue>([&](auto done) { api_->playlistsList(urlname, token, this, done); });
  }
  // Reads a key back from the test's database. A missing key, a failed read and a read with no
  // answer in time all come back as Undefined, which is what the tests compare against.
  QJsonValue stored(const QString& key) {
    auto value =
        waitFor<Result<Database::Value>>([&](auto done) { database_->get(key, this, done); });
    if (!value || !value->ok() || !value->value()) return QJsonValue::Undefined;
    return *value->value();
  }
  // Goes through api_ as the product does, so besides returning the list it also stores it. Tests
  // use this to seed the stored list before turning the service against the client.
  QJsonArray emulatorPlaylists() {
    // What the service holds for the demo user, straight from the emulator.
    auto list = playlistsList(emulator_.demoLogin(), emulator_.demoToken());
    return list ? list->toArray() : QJsonArray();
  }

  // Holds the next sign-in answer far longer than any test waits, so that its request is
  // still open when its context goes.
  bool holdNextSignIn() {
    // The rule applies once, so a later sign-in in the same test is answered at once.
    return emulator_.addRule(
        QJsonObject{{"path", "/api2/auth/"}, {"head_delay_ms", 60000}, {"times", 1}});
  }
  // True once the emulator has the sign-in request (it logs a request before holding it).
  bool signInArrived() { return emulator_.requests(QStringLiteral("/api2/auth/")).size() == 1; }

 private Q_SLOTS:
  void initTestCase() {
    // The debug lines this test expects are off by default.
    QLoggingCategory::setFilterRules(QStringLiteral("zornet.*.debug=true"));
    // Every test needs the emulator, so a failed start stops the run with the emulator's own
    // error.
    QVERIFY2(emulator_.start(), qPrintable(emulator_.error()));
  }

  // Connectivity starts as Some, so requests are sent unless a test lowers it.
  void init() {
    QVERIFY(emulator_.reset());
    monitor_ = std::make_unique<SettableConnectivityMonitor>(Connectivity::Some);
    database_ = test_support::makeDatabase(QStringLiteral("api%1.db").arg(++round_));
    // The API host is given by address and the web host by name, so the Host header tells them
    // apart; both trust the emulator's CA file.
    ServiceHosts hosts{QUrl(QStringLiteral("https://") + apiHostName()),
                       QUrl(QStringLiteral("https://") + webHostName()), emulator_.caFile()};
    api_ = std::make_unique<ApiMethods>(hosts, network_, database_.get(), monitor_.get());
  }

  // api_ was handed database_.get(), so it is destroyed first.
  void cleanup() {
    api_.reset();
    database_.reset();
  }

  // With the system's proxy in use, the API calls go through the tunnels of the proxy that
  // https_proxy names; TLS still checks the emulator's certificate through it. Qt reaches
  // loopback addresses and "localhost" directly whatever the settings, so the API is named
  // here by a host under the emulator's site domain, which only the proxy resolves.
  void apiCallsGoThroughTheSystemProxy() {
    zorn::testing::ConnectProxy proxy;
    QVERIFY(proxy.listening());
    qputenv("https_proxy", QByteArray::fromStdString(proxy.url()));
    network::useSystemProxy();
    // The guard turns system proxy use off and clears https_proxy even when a check fails and
    // returns early, so later tests connect directly again.
    const auto restore = qScopeGuard([] {
      QNetworkProxyFactory::setUseSystemConfiguration(false);
      qunsetenv("https_proxy");
    });
    const QString apiHost = QStringLiteral("api.zornet.localhost:%1").arg(emulator_.port());
    ApiMethods api(ServiceHosts{QUrl(QStringLiteral("https://") + apiHost),
                                QUrl(QStringLiteral("https://") + apiHost), emulator_.caFile()},
                   network_, database_.get(), monitor_.get());
    // Uses the local api, not api_, so the request goes to the host name that only the proxy
    // resolves.
    auto list = waitFor<QJsonValue>([&](auto done) {
      api.playlistsList(emulator_.demoLogin(), emulator_.demoToken(), this, done);
    });
    QVERIFY(list.has_value());
    QVERIFY(list->isArray());
    QVERIFY(!list->toArray().isEmpty());
    // connectsByHost counts the tunnels opened per target. Exactly one to the API host shows that
    // the request went through the proxy.
    const std::map<std::string, int> tunnels = proxy.connectsByHost();
    QVERIFY2(tunnels.count(apiHost.toStdString()) == 1, "no tunnel to the API host");
    QCOMPARE(emulator_.requests(QStringLiteral("/api2/playlists/index")).size(), 1);
  }

  void emailLoginStoresTheSession() {
    auto result = emailLogin(emulator_.demoLogin(), emulator_.demoPassword());
    QVERIFY(result.has_value());
    QCOMPARE(textOf(*result), QStringLiteral("ok"));

    // A successful sign-in sends three requests, in this order. The sign-in goes to the web host,
    // the user details to the web host, and the drive settings to the API host. The last two are
    // identified by the token from the first.
    const QJsonArray requests = emulator_.requests();
    QCOMPARE(requests.size(), 3);
    const QJsonObject auth = requests.at(0).toObject();
    QCOMPARE(auth.value("method").toString(), QStringLiteral("POST"));
    QCOMPARE(auth.value("host").toString(), webHostName());
    QCOMPARE(auth.value("path").toString(), QStringLiteral("/api2/auth/"));
    QCOMPARE(form(auth), (QStringList{"login=" + emulator_.demoLogin(),
                                      "pass=" + emulator_.demoPassword(), "device_type=windows"}));
    // A plain boundary, no quotes; and no User-Agent of ours.
    const QString contentType = auth.value("content_type").toString();
    QVERIFY2(contentType.startsWith(QStringLiteral("multipart/form-data; boundary=")) &&
                 !contentType.contains(u'"'),
             qPrintable(contentType));
    QVERIFY(header(auth, QStringLiteral("User-Agent")) != kUserAgent);

    const QJsonObject info = requests.at(1).toObject();
    QCOMPARE(info.value("host").toString(), webHostName());
    QCOMPARE(info.value("path").toString(), QStringLiteral("/api2/info/"));
    QCOMPARE(form(info), QStringList{"token=" + emulator_.demoToken()});
    // Of the three, only the user-details request carries the product's User-Agent.
    QCOMPARE(header(info, QStringLiteral("User-Agent")), kUserAgent);

    const QJsonObject settings = requests.at(2).toObject();
    QCOMPARE(settings.value("host").toString(), apiHostName());
    QCOMPARE(settings.value("path").toString(), QStringLiteral("/api2/zorn_drive_gui"));
    QCOMPARE(form(settings), QStringList{"token=" + emulator_.demoToken()});
    QVERIFY(header(settings, QStringLiteral("User-Agent")) != kUserAgent);

    // The session kept in the database has several parts. It holds the token, the login as
    // urlname, the avatar and status icon from the user details, and the drive format from the
    // settings, in upper case.
    QCOMPARE(stored("token"), QJsonValue(emulator_.demoToken()));
    QCOMPARE(stored("urlname"), QJsonValue(emulator_.demoLogin()));
    QVERIFY(stored("avatar").toString().startsWith(emulator_.webHost() + "/images/avatars/"));
    QVERIFY(stored("icon").toString().startsWith(emulator_.webHost() + "/images/status/"));
    const QString format = stored("format").toString();
    QVERIFY(!format.isEmpty());
    QCOMPARE(format, format.toUpper());
  }

  // A refused sign-in passes on the service's message and stops after the first request, storing
  // nothing.
  void refusedLoginGivesTheServiceMessage() {
    auto result = emailLogin(emulator_.demoLogin(), QStringLiteral("wrong"));
    QVERIFY(result.has_value());
    QCOMPARE(textOf(*result), QStringLiteral("Wrong login or password"));
    QCOMPARE(emulator_.requests().size(), 1);  // no user details asked for
    QCOMPARE(stored("token"), QJsonValue(QJsonValue::Undefined));
  }

  // Each row bends one answer of the three-request sign-in. expected is a prefix, since a failure
  // message may carry detail after it. sessionStored says whether token and format were written.
  void signInAnswersAreJudgedByTheirBody_data() {
    QTest::addColumn<QJsonObject>("rule");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("sessionStored");
    // The HTTP status is ignored when the body reports ok, so the sign-in completes and stores the
    // session.
    QTest::newRow("ok with an HTTP error status")
        << QJsonObject{{"path", "/api2/auth/"},
                       {"status", 500},
                       {"times", 1},
                       {"body", QJsonObject{{"status", "ok"},
                                            {"token", "d3m0t0k3n5a1f2e8c4b7a9d6e1f0c3b2"}}}}
        << "ok" << true;
    QTest::newRow("refused with a message")
        << QJsonObject{{"path", "/api2/auth/"},
                       {"times", 1},
                       {"body", QJsonObject{{"status", "error"}, {"message", "Account blocked"}}}}
        << "Account blocked" << false;
    QTest::newRow("refused without a message")
        << QJsonObject{{"path", "/api2/auth/"},
                       {"times", 1},
                       {"body", QJsonObject{{"status", "error"}}}}
        << "<absent>" << false;
    QTest::newRow("not JSON") << QJsonObject{{"path", "/api2/auth/"},
                                             {"times", 1},
                                             {"body", "<html>busy</html>"}}
                              << "failure: the answer is not JSON: " << false;
    // A fault in a later request fails the whole sign-in and leaves no session, though the token
    // answer itself was good.
    QTest::newRow("user details without user_info")
        << QJsonObject{{"path", "/api2/info/"},
                       {"times", 1},
                       {"body", QJsonObject{{"status", "ok"}}}}
        << "failure: the answer has no user_info" << false;
    QTest::newRow("drive settings not JSON")
        << QJsonObject{{"path", "/api2/zorn_drive_gui"}, {"times", 1}, {"body", "oops"}}
        << "failure: the answer is not JSON: " << false;
  }
  void signInAnswersAreJudgedByTheirBody() {
    QFETCH(QJsonObject, rule);
    QFETCH(QString, expected);
    QFETCH(bool, sessionStored);
    QVERIFY(emulator_.addRule(rule));
    auto result = emailLogin(emulator_.demoLogin(), emulator_.demoPassword());
    QVERIFY(result.has_value());
    QVERIFY2(textOf(*result).startsWith(expected), qPrintable(textOf(*result)));
    // Checking token as well as format shows that a sign-in failing at its last request leaves no
    // token behind either.
    QCOMPARE(stored("token").isString(), sessionStored);
    QCOMPARE(stored("format").isString(), sessionStored);
  }

  // The backend key is the MD5 hex of a fixed text. The desktop key the browser page confirms is
  // the MD5 hex of the backend key's first 16 characters.
  void browserSignInPollsUntilConfirmed() {
    const QString keyBackend = md5Hex(QStringLiteral("Xy3kP9qLm2Zr8TbW4vNc7HsD1fGj6AeQ"));
    // The first poll comes before any confirmation, so the service answers "wait" and nothing is
    // stored.
    auto waiting = zornetLogin(keyBackend);
    QVERIFY(waiting.has_value());
    QCOMPARE(textOf(*waiting), QStringLiteral("wait"));  // the status as the service sent it
    QCOMPARE(stored("token"), QJsonValue(QJsonValue::Undefined));

    // The only request so far is that first poll, and it goes to the API host. The backend key
    // travels in its path, and only the device type goes in its form.
    const QJsonObject poll = emulator_.requests().at(0).toObject();
    QCOMPARE(poll.value("host").toString(), apiHostName());
    QCOMPARE(poll.value("path").toString(), QStringLiteral("/api2/authByHash/") + keyBackend);
    QCOMPARE(form(poll), QStringList{"device_type=windows"});

    // The browser page confirms the desktop key.
    const QString keyDesktop = md5Hex(keyBackend.left(16));
    // Plays the browser page through the emulator's control endpoint.
    QCOMPARE(emulator_.control("POST", "/_control/confirm/" + keyDesktop, QJsonObject{})
                 .toObject()
                 .value("status"),
             QJsonValue("ok"));
    // The same poll after confirmation gives "ok" and stores the session as an email sign-in does.
    auto confirmed = zornetLogin(keyBackend);
    QVERIFY(confirmed.has_value());
    QCOMPARE(textOf(*confirmed), QStringLiteral("ok"));
    QCOMPARE(stored("token"), QJsonValue(emulator_.demoToken()));
    QCOMPARE(stored("urlname"), QJsonValue(emulator_.demoLogin()));
  }

  void browserSignInWithoutStatusGivesAbsent() {
    // The rule has no "times", so every poll for this key gets a body without a status.
    QVERIFY(
        emulator_.addRule(QJsonObject{{"path", "/api2/authByHash/0123456789abcdef0123456789abcdef"},
                                      {"body", QJsonObject{{"message", "x"}}}}));
    auto result = zornetLogin(QStringLiteral("0123456789abcdef0123456789abcdef"));
    QVERIFY(result.has_value());
    QCOMPARE(textOf(*result), QStringLiteral("<absent>"));
  }

  // The answer handed in has no token, so userInfo fails before sending anything.
  void userInfoNeedsATokenInTheAnswer() {
    auto result = waitFor<Status>(
        [&](auto done) { api_->userInfo(QStringLiteral("{\"status\":\"ok\"}"), this, done); });
    QVERIFY(result.has_value());
    QVERIFY(!result->ok());
    QVERIFY(emulator_.requests().isEmpty());
  }

  void playlistListIsFetchedAndStored() {
    // The debug line is enabled by the filter set in initTestCase. ignoreMessage makes the test
    // expect it and keeps it out of the log.
    QTest::ignoreMessage(QtDebugMsg, "playlists added");
    auto list = playlistsList(emulator_.demoLogin(), emulator_.demoToken());
    QVERIFY(list.has_value());
    QVERIFY(list->isArray());
    QVERIFY(!list->toArray().isEmpty());
    QCOMPARE(stored("playlists"), *list);
    // The connectivity seen for the fetch is kept in config and reads back as Some.
    QCOMPARE(config::connectivityResult(), std::optional<Connectivity>(Connectivity::Some));

    const QJsonObject request = emulator_.requests().at(0).toObject();
    QCOMPARE(request.value("host").toString(), webHostName());
    QCOMPARE(request.value("path").toString(), QStringLiteral("/api2/playlists/index"));
    // The login travels in the query as urlname, and the token travels in the form body.
    QCOMPARE(request.value("query").toString(), "urlname=" + emulator_.demoLogin());
    QCOMPARE(form(request), QStringList{"token=" + emulator_.demoToken()});
    QVERIFY(header(request, QStringLiteral("User-Agent")) != kUserAgent);
  }

  void secondFetchReplacesTheStoredList() {
    const QJsonArray first = emulatorPlaylists();
    // At least two playlists are needed, so that dropping all but one is a visible change.
    QVERIFY(first.size() >= 2);
    // The service drops every playlist but one.
    const QJsonObject kept = first.at(0).toObject();
    QVERIFY(emulator_
                .control("POST", "/_control/users/" + emulator_.demoLogin(),
                         QJsonObject{{"playlists", QJsonArray{QJsonObject{
                                                       {"id", kept.value("id")},
                                                       {"category", kept.value("category")}}}}})
                .toObject()
                .value("status") == QJsonValue("ok"));
    QTest::ignoreMessage(QtDebugMsg, "playlists removed and updated");
    auto second = playlistsList(emulator_.demoLogin(), emulator_.demoToken());
    QVERIFY(second.has_value());
    // The new answer replaces the stored list whole rather than being merged with the first one.
    QCOMPARE(second->toArray().size(), 1);
    QCOMPARE(stored("playlists"), QJsonValue(QJsonArray{kept}));
  }

  void offlineSendsNothingAndGivesTheStoredList() {
    const QJsonArray cached = emulatorPlaylists();
    // Counted after the seeding fetch, so any request sent while offline would raise it.
    const int recorded = emulator_.requests().size();
    // With connectivity None, the stored list comes back with no request at all, and None is what
    // config records.
    monitor_->setState(Connectivity::None);
    auto list = playlistsList(emulator_.demoLogin(), emulator_.demoToken());
    QVERIFY(list.has_value());
    QCOMPARE(*list, QJsonValue(cached));
    QCOMPARE(emulator_.requests().size(), recorded);
    QCOMPARE(config::connectivityResult(), std::optional<Connectivity>(Connectivity::None));
  }

  // Nothing is stored and nothing may be sent, so the answer is Undefined.
  void offlineWithoutStoredListGivesAbsent() {
    monitor_->setState(Connectivity::None);
    auto list = playlistsList(emulator_.demoLogin(), emulator_.demoToken());
    QVERIFY(list.has_value());
    QVERIFY(list->isUndefined());
    QVERIFY(emulator_.requests().isEmpty());
  }

  void lateAnswerHeadGivesTheStoredList() {
    const QJsonArray cached = emulatorPlaylists();
    QVERIFY(!cached.isEmpty());
    // The service's list is emptied. Getting the cached list back, rather than an empty one, then
    // shows that the late answer was not used.
    QVERIFY(emulator_
                .control("POST", "/_control/users/" + emulator_.demoLogin(),
                         QJsonObject{{"playlists", QJsonArray{}}})
                .toObject()
                .value("status") == QJsonValue("ok"));
    // The product's own 2-second limit against a head 2.5 seconds late.
    QVERIFY(emulator_.addRule(
        QJsonObject{{"path", "/api2/playlists/index"}, {"head_delay_ms", 2500}, {"times", 1}}));
    auto list = playlistsList(emulator_.demoLogin(), emulator_.demoToken());
    QVERIFY(list.has_value());
    QCOMPARE(*list, QJsonValue(cached));  // not the service's new empty list
    // The late answer also leaves the stored list as it was.
    QCOMPARE(stored("playlists"), QJsonValue(cached));
  }

  void lateAnswerHeadWithoutStoredListGivesAbsent() {
    // Lowers the head limit, so a delay of 1.5 seconds is enough to pass it.
    api_->setHeadTimeLimit(std::chrono::milliseconds(300));
    QVERIFY(emulator_.addRule(
        QJsonObject{{"path", "/api2/playlists/index"}, {"head_delay_ms", 1500}, {"times", 1}}));
    auto list = playlistsList(emulator_.demoLogin(), emulator_.demoToken());
    QVERIFY(list.has_value());
    // With nothing stored to fall back on, a late head gives Undefined rather than an error.
    QVERIFY(list->isUndefined());
  }

  void slowBodyAfterAnHeadInTimeIsAccepted() {
    // The limit is on the head alone: a body later than 2 seconds is still read.
    QVERIFY(emulator_.addRule(
        QJsonObject{{"path", "/api2/playlists/index"}, {"body_delay_ms", 2500}, {"times", 1}}));
    // The head arrives in time, so the slow body is waited for and its list is used.
    auto list = playlistsList(emulator_.demoLogin(), emulator_.demoToken());
    QVERIFY(list.has_value());
    QVERIFY(list->isArray() && !list->toArray().isEmpty());
  }

  void refusedListGivesErrorAndKeepsTheStoredOne() {
    const QJsonArray cached = emulatorPlaylists();
    QVERIFY(emulator_.addRule(
        QJsonObject{{"path", "/api2/playlists/index"},
                    {"times", 1},
                    {"body", QJsonObject{{"status", "error"}, {"playlists", QJsonArray{}}}}}));
    auto list = playlistsList(emulator_.demoLogin(), emulator_.demoToken());
    QVERIFY(list.has_value());
    // A refusal hands the text "error" to the caller instead of falling back, and the stored list
    // is kept.
    QCOMPARE(*list, QJsonValue(QStringLiteral("error")));
    QCOMPARE(stored("playlists"), QJsonValue(cached));
  }

  // Answers that cannot be read as a list: a body that is not JSON, playlists that are not a list,
  // and a connection closed after five bytes.
  void unusableListAnswerFallsBack_data() {
    QTest::addColumn<QJsonObject>("rule");
    QTest::newRow("not JSON") << QJsonObject{
        {"path", "/api2/playlists/index"}, {"times", 1}, {"body", "<html>"}};
    QTest::newRow("playlists not a list")
        << QJsonObject{{"path", "/api2/playlists/index"},
                       {"times", 1},
                       {"body", QJsonObject{{"status", "ok"}, {"playlists", "none"}}}};
    QTest::newRow("connection dropped")
        << QJsonObject{{"path", "/api2/playlists/index"}, {"times", 1}, {"drop_after_bytes", 5}};
  }
  void unusableListAnswerFallsBack() {
    QFETCH(QJsonObject, rule);
    const QJsonArray cached = emulatorPlaylists();
    QVERIFY(emulator_.addRule(rule));
    auto list = playlistsList(emulator_.demoLogin(), emulator_.demoToken());
    QVERIFY(list.has_value());
    // In each case the caller gets the list stored by the seeding fetch.
    QCOMPARE(*list, QJsonValue(cached));
  }

  void loginNameIsPercentEncodedInTheQuery() {
    // The name holds a space, "&", "=" and "#". Unencoded, these would end the value, start a new
    // query field or start a fragment.
    auto list = playlistsList(QStringLiteral("dj anna&x=1#f"), emulator_.demoToken());
    QVERIFY(list.has_value());
    const QJsonObject request = emulator_.requests().at(0).toObject();
    QCOMPARE(request.value("path").toString(), QStringLiteral("/api2/playlists/index"));
    QCOMPARE(request.value("query").toString(), QStringLiteral("urlname=dj%20anna%26x%3D1%23f"));
  }

  void answerForAGoneContextReachesNobody() {
    QVERIFY(holdNextSignIn());
    QSignalSpy dropped(api_.get(), &ApiMethods::answerDropped);
    bool answered = false;
    // A QPointer, so the context object can be deleted by hand while its request is open.
    QPointer<QObject> screen = new QObject;
    api_->emailLogin(emulator_.demoLogin(), emulator_.demoPassword(), screen,
                     [&](Result<std::optional<QString>>) { answered = true; });
    // The emulator must be holding the request before the context goes, or there would be no open
    // request to abort.
    QTRY_VERIFY_WITH_TIMEOUT(signInArrived(), 15000);
    QVERIFY(!answered);
    delete screen;
    // The open request was aborted with its context, and nothing of it was called back.
    QTRY_COMPARE(dropped.count(), 1);
    // answerDropped carries the URL of the dropped request as its first argument.
    QCOMPARE(dropped.at(0).at(0).toUrl().path(), QStringLiteral("/api2/auth/"));
    QVERIFY(!answered);
    QCOMPARE(stored("token"), QJsonValue(QJsonValue::Undefined));
    QVERIFY(!answered);
  }

  void answersThatAreNotUtf8AreRefused() {
    // Serves the emulator's own certificate and key, so the emulator's CA file verifies it for
    // localhost.
    RawHttpsServer raw;
    QVERIFY(raw.listen(emulator_.stateDir() + QStringLiteral("/server-cert.pem"),
                       emulator_.stateDir() + QStringLiteral("/server-key.pem")));
    const QUrl rawHost(QStringLiteral("https://localhost:%1").arg(raw.port()));
    // Both hosts point at the raw server, and this api shares the test's database with api_.
    ApiMethods api(ServiceHosts{rawHost, rawHost, emulator_.caFile()}, network_, database_.get(),
                   monitor_.get());
    // Well-formed JSON around a byte that cannot start a UTF-8 sequence.
    raw.setAnswerBody("{\"status\":\"ok\",\"token\":\"t\xff\"}");
    auto signIn = waitFor<Result<std::optional<QString>>>([&](auto done) {
      api.emailLogin(emulator_.demoLogin(), emulator_.demoPassword(), this, done);
    });
    QVERIFY(signIn.has_value());
    QCOMPARE(textOf(*signIn), QStringLiteral("failure: the answer is not valid UTF-8"));
    // Exactly one request shows that the sign-in stopped at its first answer.
    QCOMPARE(raw.requestCount(), 1);
    QCOMPARE(stored("token"), QJsonValue(QJsonValue::Undefined));

    // Seeded through api_, which still talks to the emulator, into the same database that the
    // raw-server api reads.
    const QJsonArray cached = emulatorPlaylists();
    raw.setAnswerBody("{\"status\":\"ok\",\"playlists\":[{\"name\":\"\xc3\x28\"}]}");
    auto list = waitFor<QJsonValue>([&](auto done) {
      api.playlistsList(emulator_.demoLogin(), emulator_.demoToken(), this, done);
    });
    QVERIFY(list.has_value());
    QCOMPARE(raw.requestCount(), 2);
    // The list answer that fails decoding still reaches the server, and leaves the caller with the
    // seeded list.
    QCOMPARE(*list, QJsonValue(cached));
  }

  void restartLeavesPendingSignInsWithoutEffect() {
    // RestartWidget builds a new MyApp on each restart, replacing the old screens under root.
    RestartWidget root([] { return new MyApp; });
    root.show();
    QWidget* oldHome = qobject_cast<MyApp*>(root.child())->home();
    // The held answer keeps the old sign-in open across the restart. Since the rule is then used
    // up, the fresh sign-in is answered at once.
    QVERIFY(holdNextSignIn());
    QSignalSpy dropped(api_.get(), &ApiMethods::answerDropped);
    bool oldAnswered = false;
    api_->emailLogin(emulator_.demoLogin(), emulator_.demoPassword(), oldHome,
                     [&](Result<std::optional<QString>>) { oldAnswered = true; });
    QTRY_VERIFY_WITH_TIMEOUT(signInArrived(), 15000);
    QSignalSpy restarted(&root, &RestartWidget::restarted);
    RestartWidget::restartApp(oldHome);
    QTRY_COMPARE(restarted.count(), 1);
    // The old screens took their open sign-in with them; its answer reaches nobody.
    QTRY_COMPARE(dropped.count(), 1);
    QCOMPARE(dropped.at(0).at(0).toUrl().path(), QStringLiteral("/api2/auth/"));
    QVERIFY(!oldAnswered);
    QCOMPARE(stored("token"), QJsonValue(QJsonValue::Undefined));
    QVERIFY(!oldAnswered);

    // The fresh screens sign in as usual.
    QWidget* freshHome = qobject_cast<MyApp*>(root.child())->home();
    std::optional<Result<std::optional<QString>>> fresh;
    api_->emailLogin(emulator_.demoLogin(), emulator_.demoPassword(), freshHome,
                     [&](Result<std::optional<QString>> r) { fresh = r; });
    QTRY_VERIFY_WITH_TIMEOUT(fresh.has_value(), 15000);
    QCOMPARE(textOf(*fresh), QStringLiteral("ok"));
  }

  void unreachableServiceFailsTheSignIn() {
    // Port 1 on loopback, where nothing is expected to listen, so the connection itself fails.
    ServiceHosts nowhere{QUrl(QStringLiteral("https://127.0.0.1:1")),
                         QUrl(QStringLiteral("https://127.0.0.1:1")), emulator_.caFile()};
    ApiMethods api(nowhere, network_, database_.get(), monitor_.get());
    auto result = waitFor<Result<std::optional<QString>>>(
        [&](auto done) { api.emailLogin(QStringLiteral("a"), QStringLiteral("b"), this, done); });
    QVERIFY(result.has_value());
    QVERIFY(!result->ok());
  }
};

ZORNET_TEST_MAIN(ApiMethodsTest)
#include "ApiMethodsTest.moc"
