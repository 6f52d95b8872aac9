/*
 * Tests the app's sign-in screens against the emulator: the local login form, the offline page, a
 * stored session that opens the playlists at once, and the browser sign-in that opens a page and
 * then polls until the page is confirmed. Before each test, init resets the emulator, empties the
 * store and sets connectivity back to online. startApp then builds a fresh app inside a
 * RestartWidget, and cleanup destroys it. Connectivity comes from a settable monitor that tests
 * flip between online and offline. The drive service is replaced by FakeProcess, and the
 * emulator's per-path request counts show what the app sent and how often.
 */
#include <QAbstractButton>
#include <QAction>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QStackedWidget>
#include <QUrlQuery>

#include "Emulator.h"
#include "MessageBar.h"
#include "MyApp.h"
#include "MyHomePage.h"
#include "PlaylistRow.h"
#include "Playlists.h"
#include "RestartWidget.h"
#include "ScreensSupport.h"
#include "SignInKeys.h"
#include "TitleBar.h"
#include "config.h"
#include "network/Connectivity.h"
#include "widgets/Animations.h"
#include "widgets/RemoteImage.h"

using screens_support::FakeProcess;

class SignInTest : public QObject {
  Q_OBJECT

 private:
  Emulator emulator_;
  // Points at the monitor installed in initTestCase; it stays null until then.
  SettableConnectivityMonitor* monitor_ = nullptr;
  // Owns the whole window; resetting it in cleanup destroys the app, so no screen state carries
  // into the next test.
  std::unique_ptr<RestartWidget> root_;
  // A network manager separate from the app's, playing the user's browser when the sign-in page is
  // confirmed.
  QNetworkAccessManager browserNetwork_;

  // Null when the restart widget's child is not a MyApp, for example while it is being rebuilt.
  MyApp* app() const { return qobject_cast<MyApp*>(root_->child()); }
  // Dereferences app(), so call it only once an app exists.
  MyHomePage* home() const { return qobject_cast<MyHomePage*>(app()->home()); }
  // The visible page of the home's stack, told apart in tests by object name such as "signInPage"
  // or "offlinePage".
  QWidget* page() const { return home()->pages()->currentWidget(); }
  template <typename T>
  T* named(const QString& name) const {
    // Looks up a descendant of the home by object name; tests dereference the result directly, so
    // they rely on the names the screens set.
    return home()->findChild<T*>(name);
  }

  MyHomePage* startApp() {
    root_ = std::make_unique<RestartWidget>([] { return new MyApp; });
    root_->resize(1000, 640);
    root_->show();
    // Waits up to 10 s for the home to exist and report settled; on timeout it returns null so the
    // caller's QVERIFY fails.
    if (!QTest::qWaitFor([this] { return home() && home()->settled(); }, 10000)) return nullptr;
    return home();
  }
  // Counts requests the emulator saw on exactly this path; init resets the emulator, so counts
  // start at zero in every test.
  int requestCount(const QString& path) { return int(emulator_.requests(path).size()); }
  // The browser's part: the confirmation form of the sign-in page, sent as a browser would.
  bool confirmInBrowser(const QUrl& page) {
    QNetworkRequest request(page);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Adds the emulator's CA file so the TLS handshake with its host succeeds.
    tls.addCaCertificates(QSslCertificate::fromPath(emulator_.caFile(), QSsl::Pem));
    request.setSslConfiguration(tls);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    QUrlQuery form;
    form.addQueryItem("login", emulator_.demoLogin());
    form.addQueryItem("password", emulator_.demoPassword());
    // Together with the demo credentials, this field is what makes the emulator treat the post as
    // a confirmation.
    form.addQueryItem("confirm", "1");
    QNetworkReply* reply =
        browserNetwork_.post(request, form.toString(QUrl::FullyEncoded).toUtf8());
    const bool answered = QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000);
    // Success needs three things: an answer within 10 s, no network error, and the confirmation
    // text in the body.
    const bool ok = answered && reply->error() == QNetworkReply::NoError &&
                    reply->readAll().contains("You are signed in");
    reply->deleteLater();
    return ok;
  }
  // True once Playlists is pushed as a second route above the home, which is how a fresh sign-in
  // shows it.
  bool playlistsOnTop() {
    return QTest::qWaitFor(
        [this] {
          return app()->routeCount() == 2 && qobject_cast<Playlists*>(app()->currentRoute());
        },
        10000);
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY2(emulator_.start(), qPrintable(emulator_.error()));
    qputenv("ZORN_API_HOST", emulator_.apiHost().toUtf8());
    qputenv("ZORN_WEB_HOST", emulator_.webHost().toUtf8());
    qputenv("ZORN_CA_FILE", emulator_.caFile().toUtf8());
    // Starts online; tests switch it with setState and the screens follow the change.
    monitor_ = &connectivity::useSettableMonitor(Connectivity::Some);
    // No drive service here; the playlists screen gets a stand-in.
    drive_process::setFactory([] { return new FakeProcess; });
    // A 50 ms poll interval lets "keeps asking" show within the default waits and makes 300–400 ms
    // pauses span several missed polls.
    MyHomePage::setPollInterval(std::chrono::milliseconds(50));
  }

  void init() {
    QVERIFY(emulator_.reset());
    QVERIFY(screens_support::emptyStore());
    monitor_->setState(Connectivity::Some);
    // Clears any drive process recorded by an earlier test.
    config::setProcess(nullptr);
    // Absent is a value no screen sets, so a later check of Empty or OfflineLabel proves the
    // screen set it.
    config::setLeadingStatus(config::LeadingStatus::Absent);
  }

  void cleanup() { root_.reset(); }

  void keysAreMd5HexPairs() {
    // The standard MD5 digest of "abc", in lowercase hex.
    QCOMPARE(sign_in_keys::generateMd5("abc"), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    // The digest is of the UTF-8 bytes.
    QCOMPARE(
        sign_in_keys::generateMd5(QStringLiteral("\u00fc")),
        QString::fromLatin1(QCryptographicHash::hash("\xc3\xbc", QCryptographicHash::Md5).toHex()));
    const QRegularExpression hex("^[0-9a-f]{32}$");
    QSet<QString> seen;
    for (int i = 0; i < 50; ++i) {
      sign_in_keys::generateMds();
      const QString backend = sign_in_keys::keyBackend();
      const QString desktop = sign_in_keys::keyDesktop();
      QVERIFY2(hex.match(backend).hasMatch(), qPrintable(backend));
      QVERIFY2(hex.match(desktop).hasMatch(), qPrintable(desktop));
      // The desktop key is derived from the backend key: the MD5 of its first 16 hex characters.
      QCOMPARE(desktop, sign_in_keys::generateMd5(backend.left(16)));
      seen.insert(backend);
    }
    // Fifty draws giving fifty distinct backend keys shows each call makes a new pair.
    QCOMPARE(seen.size(), 50);  // drawn afresh each time
  }

  void signInPageShowsItsParts() {
    QVERIFY(startApp());
    QCOMPARE(page()->objectName(), QStringLiteral("signInPage"));
    auto* browser = named<QAbstractButton>("loginWithZornet");
    QCOMPARE(browser->text(), QStringLiteral("Login with Zornet"));
    QCOMPARE(browser->height(), 50);
    QCOMPARE(named<QLabel>("loginFieldCaption")->text(), QStringLiteral("Login or email"));
    QCOMPARE(named<QLabel>("passwordFieldCaption")->text(), QStringLiteral("Password"));
    QCOMPARE(named<QLineEdit>("passwordField")->echoMode(), QLineEdit::Password);
    QCOMPARE(named<QAbstractButton>("submitButton")->text(), QStringLiteral("Submit"));
    QVERIFY(!named<QLabel>("loginFieldError")->isVisible());
    QCOMPARE(root_->minimumSize(), QSize(960, 540));
    // The button is about half as wide as the window.
    QVERIFY(qAbs(browser->width() - root_->width() / 2) < root_->width() / 10);
    screens_support::savePicture(root_.get(), QStringLiteral("sign-in.png"));
  }

  void noNetworkShowsNoInternetAndFollowsChanges() {
    // Offline before the app starts, so the first page shown is the offline one.
    monitor_->setState(Connectivity::None);
    QVERIFY(startApp());
    QCOMPARE(page()->objectName(), QStringLiteral("offlinePage"));
    auto* button = named<QAbstractButton>("noInternetButton");
    QCOMPARE(button->text(), QStringLiteral("NO INTERNET"));
    QCOMPARE(button->height(), 150);
    QCOMPARE(button->width(), root_->width());
    screens_support::savePicture(root_.get(), QStringLiteral("no-internet.png"));

    // Coming back online returns to the sign-in page in place and sets the leading status to
    // Empty.
    monitor_->setState(Connectivity::Some);
    QCOMPARE(page()->objectName(), QStringLiteral("signInPage"));
    QCOMPARE(config::leadingStatus(), config::LeadingStatus::Empty);
    // The typed text survives going offline and back, so the sign-in page is kept rather than
    // rebuilt.
    named<QLineEdit>("loginField")->setText("typed");
    monitor_->setState(Connectivity::None);
    QCOMPARE(page()->objectName(), QStringLiteral("offlinePage"));
    QCOMPARE(config::leadingStatus(), config::LeadingStatus::OfflineLabel);
    QVERIFY(home()->titleBar()->findChild<QLabel*>("offlineModeLabel")->isVisible());
    monitor_->setState(Connectivity::Some);
    QCOMPARE(named<QLineEdit>("loginField")->text(), QStringLiteral("typed"));
  }

  void storedTokenShowsPlaylistsInPlace_data() {
    QTest::addColumn<bool>("online");
    QTest::newRow("online") << true;
    QTest::newRow("offline") << false;
  }
  void storedTokenShowsPlaylistsInPlace() {
    QFETCH(bool, online);
    monitor_->setState(online ? Connectivity::Some : Connectivity::None);
    // A stored empty playlist array gives the offline case something to show without any request.
    QVERIFY(screens_support::storeValues({{"token", emulator_.demoToken()},
                                          {"urlname", emulator_.demoLogin()},
                                          {"playlists", QJsonArray()}}));
    QVERIFY(startApp());
    auto* playlists = home()->findChild<Playlists*>();
    QVERIFY(playlists);
    QVERIFY(playlists->isVisible());
    QVERIFY(!home()->pages()->isVisible());
    // The playlists replace the home's pages inside the home itself; no route is pushed.
    QCOMPARE(app()->routeCount(), 1);  // content of the home screen, not a route
    QTRY_VERIFY(playlists->playlistData().has_value());
    // The playlists screen raises the minimum size from the sign-in page's 960×540.
    QCOMPARE(root_->minimumSize(), QSize(900, 600));
    if (online) {
      // The list and the pictures come from the service.
      QVERIFY(!playlists->rows("own").isEmpty());
      auto* cover = playlists->rows("own").first()->findChild<RemoteImage*>("cover");
      QTRY_VERIFY(cover->showsPicture());
      screens_support::savePicture(root_.get(), QStringLiteral("playlists-online.png"));
      // With the service started, the stored format is refreshed from the API host.
      QTRY_COMPARE(requestCount("/api2/zorn_drive_gui"), 1);
      QCOMPARE(emulator_requests::form(emulator_.requests("/api2/zorn_drive_gui").at(0).toObject()),
               QStringList{"token=" + emulator_.demoToken()});
      QTRY_VERIFY(screens_support::storedValue("format").isString());
      const QString format = screens_support::storedValue("format").toString();
      QVERIFY(!format.isEmpty());
      // A non-empty value equal to its own upper-case form.
      QCOMPARE(format, format.toUpper());
    } else {
      QVERIFY(playlists->rows("own").isEmpty());  // the stored, empty list
      // While offline, the playlist index is never fetched.
      QCOMPARE(requestCount("/api2/playlists/index"), 0);
    }
  }

  void submitValidatesButEnterSendsOnce() {
    QVERIFY(startApp());
    auto* login = named<QLineEdit>("loginField");
    auto* password = named<QLineEdit>("passwordField");
    login->setText("someone");
    named<QAbstractButton>("submitButton")->click();
    QVERIFY(named<QLabel>("passwordFieldError")->isVisible());
    QCOMPARE(named<QLabel>("passwordFieldError")->text(), QStringLiteral("Please enter some text"));
    QVERIFY(!named<QLabel>("loginFieldError")->isVisible());
    screens_support::savePicture(root_.get(), QStringLiteral("sign-in-validation.png"));
    // The 200 ms pause gives a wrongly sent request time to reach the emulator before the count is
    // checked.
    QTest::qWait(200);
    QCOMPARE(requestCount("/api2/auth/"), 0);

    // Enter sends as typed, without the checks, once per press.
    password->setFocus();
    // Enter skips validation, so the empty password goes out as "pass=".
    QTest::keyClick(password, Qt::Key_Return);
    QTRY_COMPARE(requestCount("/api2/auth/"), 1);
    QTest::qWait(300);
    // Still one request after 300 ms: a single press sends a single request.
    QCOMPARE(requestCount("/api2/auth/"), 1);
    const QStringList fields =
        emulator_requests::form(emulator_.requests("/api2/auth/").at(0).toObject());
    QCOMPARE(fields, (QStringList{"login=someone", "pass=", "device_type=windows"}));
  }

  void refusedLoginShowsTheServiceText() {
    QVERIFY(startApp());
    named<QLineEdit>("loginField")->setText(emulator_.demoLogin());
    // A lone space passes the empty check, so the emulator answers and refuses the login.
    named<QLineEdit>("passwordField")->setText(" ");  // whitespace is text
    named<QAbstractButton>("submitButton")->click();
    QVERIFY(!named<QLabel>("passwordFieldError")->isVisible());
    MessageBar* bar = app()->messageBar();
    QTRY_VERIFY(bar->isVisible());
    QCOMPARE(bar->text(), QStringLiteral("Wrong login or password"));
    // After a refusal the typed password stays and no route is pushed.
    QCOMPARE(named<QLineEdit>("passwordField")->text(), QStringLiteral(" "));
    QCOMPARE(app()->routeCount(), 1);
  }

  void acceptedLoginOpensPlaylists() {
    QVERIFY(startApp());
    named<QLineEdit>("loginField")->setText(emulator_.demoLogin());
    named<QLineEdit>("passwordField")->setText(emulator_.demoPassword());
    named<QAbstractButton>("submitButton")->click();
    QVERIFY(playlistsOnTop());
    QCOMPARE(screens_support::storedValue("token"), QJsonValue(emulator_.demoToken()));
  }

  // Back never takes the user from a fresh sign-in's playlists back to the sign-in
  // page, and a sign-in works again after log-out.
  void backKeepsPlaylistsAndSignInWorksAgain() {
    QVERIFY(startApp());
    named<QLineEdit>("loginField")->setText(emulator_.demoLogin());
    named<QLineEdit>("passwordField")->setText(emulator_.demoPassword());
    named<QAbstractButton>("submitButton")->click();
    QVERIFY(playlistsOnTop());
    auto* back = app()->findChild<QAction*>("backAction");
    QVERIFY(back);
    // Back leaves both routes in place, so the sign-in page never returns above the playlists.
    back->trigger();
    QCOMPARE(app()->routeCount(), 2);
    QVERIFY(qobject_cast<Playlists*>(app()->currentRoute()));

    // Log-out rebuilds the app; waiting for a settled home with one route shows the sign-in page
    // is back.
    qobject_cast<Playlists*>(app()->currentRoute())->restartAppRemoveData();
    QVERIFY(QTest::qWaitFor(
        [this] { return app() && home() && home()->settled() && app()->routeCount() == 1; },
        10000));
    named<QLineEdit>("loginField")->setText(emulator_.demoLogin());
    named<QLineEdit>("passwordField")->setText(emulator_.demoPassword());
    named<QAbstractButton>("submitButton")->click();
    QVERIFY(playlistsOnTop());
  }

  // No browser to open: the user is told, and no spinner waits for nothing.
  void browserThatCannotOpenIsReported() {
    QVERIFY(startApp());
    // An opener that finds no browser.
    const QString opener = config::browserOpener();
    // /bin/false exits with failure, standing in for an opener that finds no browser.
    config::setBrowserOpener(QStringLiteral("/bin/false"));
    named<QAbstractButton>("loginWithZornet")->click();
    MessageBar* bar = app()->messageBar();
    QTRY_VERIFY(bar->isVisible());
    QVERIFY2(bar->text().startsWith("Could not launch " + emulator_.webHost() + "/auth/desktop/"),
             qPrintable(bar->text()));
    // After the failure the busy slot shows no BusyIndicator, so nothing spins.
    QVERIFY(!qobject_cast<BusyIndicator*>(named<QStackedWidget>("busySlot")->currentWidget()));
    config::setBrowserOpener(opener);
  }

  void browserSignInEndToEnd() {
    // Catches the https address the app opens, so the test sees it instead of a browser.
    screens_support::UrlCatcher browser;
    QVERIFY(startApp());
    auto* button = named<QAbstractButton>("loginWithZornet");
    button->click();
    QTRY_COMPARE(browser.opened_.size(), 1);
    // Read after the click because the click draws the key pair.
    const QString firstBackend = sign_in_keys::keyBackend();
    QCOMPARE(browser.opened_.first().toString(),
             emulator_.webHost() + "/auth/desktop/" + sign_in_keys::keyDesktop());
    auto* slot = named<QStackedWidget>("busySlot");
    QTRY_VERIFY(qobject_cast<BusyIndicator*>(slot->currentWidget()));
    QCOMPARE(qobject_cast<BusyIndicator*>(slot->currentWidget())->period(),
             std::chrono::milliseconds(2000));
    // At least two polls on the backend key show the app keeps asking at its interval.
    QTRY_VERIFY(requestCount("/api2/authByHash/" + firstBackend) >= 2);  // it keeps asking
    screens_support::savePicture(root_.get(), QStringLiteral("sign-in-waiting.png"));

    // A second press: a fresh pair, which the polling uses from now on.
    button->click();
    QTRY_COMPARE(browser.opened_.size(), 2);
    const QString backend = sign_in_keys::keyBackend();
    QVERIFY(backend != firstBackend);
    QTRY_VERIFY(requestCount("/api2/authByHash/" + backend) >= 1);
    const int oldPolls = requestCount("/api2/authByHash/" + firstBackend);
    QTest::qWait(300);
    // No new polls on the old key over 300 ms, about six intervals, so polling switched to the new
    // key.
    QCOMPARE(requestCount("/api2/authByHash/" + firstBackend), oldPolls);
    // The polls carry keyBackend, never keyDesktop.
    QCOMPARE(requestCount("/api2/authByHash/" + sign_in_keys::keyDesktop()), 0);

    // Confirms the most recently opened page, the one whose key is now being polled.
    QVERIFY(confirmInBrowser(browser.opened_.last()));
    QVERIFY(playlistsOnTop());
    QCOMPARE(screens_support::storedValue("token"), QJsonValue(emulator_.demoToken()));
    // Polling ended with the confirmation.
    const int polls = requestCount("/api2/authByHash/" + backend);
    QTest::qWait(300);
    // Same count after 300 ms: polling stopped once the token was received.
    QCOMPARE(requestCount("/api2/authByHash/" + backend), polls);
    QCOMPARE(app()->routeCount(), 2);
  }

  void failedPollStopsPolling() {
    screens_support::UrlCatcher browser;
    QVERIFY(startApp());
    // Any authByHash path now answers with a body that is not JSON.
    QVERIFY(emulator_.addRule(QJsonObject{{"path", "/api2/authByHash/*"}, {"body", "not json"}}));
    named<QAbstractButton>("loginWithZornet")->click();
    QTRY_COMPARE(requestCount("/api2/authByHash/" + sign_in_keys::keyBackend()), 1);
    QTest::qWait(400);
    // Still one poll after 400 ms: an unreadable answer ends polling rather than retrying.
    QCOMPARE(requestCount("/api2/authByHash/" + sign_in_keys::keyBackend()), 1);
  }
};

// Runs the tests with data, config and cache folders inside a temporary directory and no session
// bus.
SCREENS_TEST_MAIN(SignInTest)
#include "SignInTest.moc"
