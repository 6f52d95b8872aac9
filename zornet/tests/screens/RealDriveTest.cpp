#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include "Emulator.h"
#include "MyApp.h"
#include "MyHomePage.h"
#include "PlaylistRow.h"
#include "Playlists.h"
#include "RestartWidget.h"
#include "ScreensSupport.h"
#include "config.h"
#include "network/Connectivity.h"

// The front end with the real drive service beside it, against the emulator: a
// count picked on the screen reaches the service, and its progress comes back.
class RealDriveTest : public QObject {
  Q_OBJECT

 private:
  Emulator emulator_;
  QTemporaryDir mount_;
  std::unique_ptr<RestartWidget> root_;

  Playlists* screen() const { return root_->findChild<Playlists*>(); }

  bool mounted() const {
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    if (!mounts.open(QIODevice::ReadOnly)) return false;
    return QString::fromUtf8(mounts.readAll()).contains(u' ' + mount_.path() + u' ');
  }

  static QString driveLog() {
    QFile log(qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/ZornDrive/drive.log"));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY2(emulator_.start(), qPrintable(emulator_.error()));
    qputenv("ZORN_API_HOST", emulator_.apiHost().toUtf8());
    qputenv("ZORN_WEB_HOST", emulator_.webHost().toUtf8());
    qputenv("ZORN_CA_FILE", emulator_.caFile().toUtf8());
    qputenv("ZORN_SITE_DOMAIN",
            QStringLiteral("zornet.localhost:%1").arg(emulator_.port()).toUtf8());
    qputenv("ZORN_SITE_ADDRESS", "zornet.localhost");
    qputenv("ZORN_DRIVE_MOUNT", mount_.path().toUtf8());
    // The user's cache folder exists on a real machine; the service makes only its own folder in
    // it.
    QVERIFY(QDir().mkpath(qEnvironmentVariable("XDG_CACHE_HOME")));
    connectivity::useSettableMonitor(Connectivity::Some);
    const QString program = drive_process::resolveProgram();
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable("no drive service at " + program));
  }

  void cleanup() { root_.reset(); }

  void pickedCountSyncsAndLogOutEndsTheService() {
    QVERIFY(screens_support::storeValues(
        {{"token", emulator_.demoToken()}, {"urlname", emulator_.demoLogin()}}));
    root_ = std::make_unique<RestartWidget>([] { return new MyApp; });
    root_->resize(1000, 700);
    root_->show();
    QVERIFY(QTest::qWaitFor([this] { return screen() && screen()->playlistData(); }, 15000));
    Playlists* playlists = screen();
    QVERIFY(QTest::qWaitFor([] { return config::process() != nullptr; }, 15000));

    // The service takes commands for the playlists of its catalogue; it mounts the
    // drive once the catalogue is in, so the mount says it is ready.
    QVERIFY2(QTest::qWaitFor([this] { return mounted(); }, 30000), qPrintable(driveLog()));

    PlaylistRow* row = nullptr;
    for (PlaylistRow* candidate : playlists->rows("own")) {
      if (candidate->playlistId() == u"0") row = candidate;
    }
    QVERIFY(row);
    auto* status = row->findChild<QLabel*>("statusText");
    QStringList seen;
    connect(playlists, &Playlists::redrawn, this, [&] {
      if (seen.isEmpty() || seen.last() != status->text()) seen << status->text();
    });
    auto* selector = row->findChild<QComboBox*>("countSelector");
    selector->setCurrentIndex(selector->findText("20"));
    emit selector->activated(selector->currentIndex());

    QVERIFY2(
        QTest::qWaitFor([&] { return status->text() == u"Synced"; }, 60000),
        qPrintable(seen.join(" | ") + " state: " + playlists->syncState().syncStatus.value("0")));
    QVERIFY2(
        seen.contains("Starting") ||
            std::any_of(seen.begin(), seen.end(), [](const QString& s) { return s.endsWith('%'); }),
        qPrintable(seen.join(" | ")));
    // The playlist holds 12 tracks: the service's total shows as the next choice up.
    QCOMPARE(playlists->syncState().syncCounts.value("0"), QJsonValue(12));
    QCOMPARE(selector->currentText(), QStringLiteral("20"));
    QCOMPARE(screens_support::storedValue("playlistssync").toObject().value("0"), QJsonValue("20"));
    screens_support::savePicture(root_.get(), QStringLiteral("playlists-synced.png"));

    playlists->restartAppRemoveData();
    QVERIFY(QTest::qWaitFor(
        [this] {
          auto* app = qobject_cast<MyApp*>(root_->child());
          auto* home = app ? qobject_cast<MyHomePage*>(app->home()) : nullptr;
          return home && home->settled() && !screen();
        },
        15000));
    QCOMPARE(screens_support::storedValue("token"), QJsonValue(QJsonValue::Undefined));
    // The service removed what it kept and ended by itself.
    QVERIFY2(QTest::qWaitFor([] { return driveLog().contains("Exited"); }, 30000),
             qPrintable(driveLog().right(2000)));
  }
};

SCREENS_TEST_MAIN(RealDriveTest)
#include "RealDriveTest.moc"
