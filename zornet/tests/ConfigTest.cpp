/*
 * Checks `config::launchInBrowser`, the leading-status notifier and the service addresses read
 * from the environment. For the whole test case, `QDesktopServices` hands http and https addresses
 * to `BrowserStandIn`, so no real browser opens and the test can count each hand-over. `launch`
 * turns the asynchronous callback into an optional by spinning the event loop for at most five
 * seconds. Tests that set an opener program reset it to the empty string afterwards, so later
 * tests go through Qt again.
 */
#include <QDesktopServices>
#include <QSignalSpy>
#include <QUrl>

#include "ServiceAddresses.h"
#include "TestMain.h"
#include "config.h"

// Stands in for the user's browser: Qt hands every opened https address to it.
class BrowserStandIn : public QObject {
  Q_OBJECT
 public:
  // Addresses in the order they were handed over; `init` clears it so each test counts from zero.
  QList<QUrl> opened;
 public Q_SLOTS:
  // Must be a slot, because `setUrlHandler` calls it by the name "open".
  void open(const QUrl& url) { opened << url; }
};

class ConfigTest : public QObject {
  Q_OBJECT

 private:
  // A member, so it outlives every test; the URL handlers hold a pointer to it.
  BrowserStandIn browser_;

  // Gives `nullopt` when the callback has not come within 5000 ms. The test object is the
  // callback's context.
  std::optional<Status> launch(const QString& address) {
    std::optional<Status> result;
    config::launchInBrowser(address, this, [&](Status status) { result = status; });
    (void)QTest::qWaitFor([&] { return result.has_value(); }, 5000);
    return result;
  }

 private Q_SLOTS:
  void initTestCase() {
    config::setBrowserOpener(QString());  // through Qt, to the stand-in
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser_, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser_, "open");
  }
  void cleanupTestCase() {
    // Unregistered so Qt keeps no handler pointing at `browser_` once the test object is gone.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
  }
  void init() { browser_.opened.clear(); }

  void launchOpensTheAddressOncePerCall() {
    const QString address = QStringLiteral("https://localhost:8443/support/add");
    // Each call hands the address over again: after the second call, `opened` holds two entries.
    for (int press = 1; press <= 2; ++press) {
      auto result = launch(address);
      QVERIFY(result.has_value());
      QVERIFY(result->ok());
      QCOMPARE(browser_.opened.size(), press);
      QCOMPARE(browser_.opened.last(), QUrl(address));
    }
  }

  void launchRefusesWhatABrowserCannotOpen_data() {
    QTest::addColumn<QString>("address");
    QTest::newRow("not an address") << QStringLiteral("::not a url");
    QTest::newRow("no host") << QStringLiteral("https://");
    // Parses as a URL, but the file scheme is refused all the same.
    QTest::newRow("a local program") << QStringLiteral("file:///usr/bin/xterm");
    QTest::newRow("empty") << QString();
  }
  void launchRefusesWhatABrowserCannotOpen() {
    QFETCH(QString, address);
    auto result = launch(address);
    QVERIFY(result.has_value());
    QVERIFY(!result->ok());
    QCOMPARE(result->error().message, QStringLiteral("Could not launch ") + address);
    QVERIFY(browser_.opened.isEmpty());
  }

  void launchAnswerIsDroppedWithItsContext() {
    bool answered = false;
    // A plain context object; deleting it before the event loop runs drops the pending answer.
    auto* screen = new QObject;
    config::launchInBrowser(QStringLiteral("https://localhost/auth/desktop/ab"), screen,
                            [&](Status) { answered = true; });
    delete screen;
    // Gives a queued answer the chance to arrive; none should.
    QTest::qWait(50);
    QVERIFY(!answered);
    QCOMPARE(browser_.opened.size(), 1);  // handed over all the same
  }

  // The opener program is watched: one that fails or cannot start is reported, one
  // that ends well or keeps running has handed the address over.
  void openerProgramIsWatched_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("opened");
    QTest::newRow("ends with an error") << "/bin/false" << false;
    QTest::newRow("missing") << "/nonexistent/xdg-open" << false;
    QTest::newRow("ends well") << "/bin/true" << true;
  }
  void openerProgramIsWatched() {
    QFETCH(QString, program);
    QFETCH(bool, opened);
    config::setBrowserOpener(program);
    const QString address = QStringLiteral("https://localhost:8443/auth/desktop/ab");
    auto result = launch(address);
    // Reset before any check, because a failed `QVERIFY` returns from the test and would leave the
    // program set for later tests.
    config::setBrowserOpener(QString());
    QVERIFY(result.has_value());
    QCOMPARE(result->ok(), opened);
    if (!opened) QCOMPARE(result->error().message, QStringLiteral("Could not launch ") + address);
    QVERIFY(browser_.opened.isEmpty());  // the program had it, not Qt
  }

  void leadingStatusAnnouncesChanges() {
    // Starts from Absent so the first set below is a change; the spy is created afterwards so this
    // set is not counted. Absent to OfflineLabel and OfflineLabel to Empty give the two signals.
    config::setLeadingStatus(config::LeadingStatus::Absent);
    QSignalSpy changes(&config::notifier(), &config::Notifier::leadingStatusChanged);
    config::setLeadingStatus(config::LeadingStatus::OfflineLabel);
    config::setLeadingStatus(config::LeadingStatus::OfflineLabel);  // no change
    config::setLeadingStatus(config::LeadingStatus::Empty);
    QCOMPARE(changes.count(), 2);
    QCOMPARE(config::leadingStatus(), config::LeadingStatus::Empty);
  }

  void addressesFollowTheEnvironment() {
    // The trailing slash is dropped: the expected API host has none.
    qputenv("ZORN_API_HOST", "https://api.test.localhost:4443/");
    qputenv("ZORN_WEB_HOST", "https://web.test.localhost:4443");
    qputenv("ZORN_CA_FILE", "/tmp/ca.pem");
    QCOMPARE(service_addresses::apiHost(), QUrl(QStringLiteral("https://api.test.localhost:4443")));
    QCOMPARE(service_addresses::webHost(), QUrl(QStringLiteral("https://web.test.localhost:4443")));
    QCOMPARE(service_addresses::caFile(), QStringLiteral("/tmp/ca.pem"));
    QCOMPARE(service_addresses::webPage(QStringLiteral("/support/add")),
             QStringLiteral("https://web.test.localhost:4443/support/add"));
    // Unset so other tests see the build defaults. The checks below show the values are read again
    // on each call.
    qunsetenv("ZORN_API_HOST");
    qunsetenv("ZORN_WEB_HOST");
    qunsetenv("ZORN_CA_FILE");
    // Without them, the build's defaults.
    QCOMPARE(service_addresses::apiHost(), QUrl(QStringLiteral(ZORN_DEFAULT_API_HOST)));
    QCOMPARE(service_addresses::webHost(), QUrl(QStringLiteral(ZORN_DEFAULT_WEB_HOST)));
    QVERIFY(service_addresses::caFile().isEmpty());
  }
};

ZORNET_TEST_MAIN(ConfigTest)
#include "ConfigTest.moc"
