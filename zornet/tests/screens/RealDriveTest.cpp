#include <signal.h>
#include <sys/statvfs.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include "Emulator.h"
#include "MyApp.h"
#include "MyHomePage.h"
#include "PlaylistRow.h"
#include "Playlists.h"
#include "RestartWidget.h"
#include "ScreensSupport.h"
#include "config.h"
#include "drive/DriveSession.h"
#include "network/Connectivity.h"
#include "widgets/NoticeBar.h"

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

  static QString storageDir() {
    return qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/ZornDrive");
  }

  static QString driveLog() {
    QFile log(storageDir() + QStringLiteral("/drive.log"));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
  }

  // What remove-all leaves: nothing. Its log goes last, after its final line, so an empty
  // storage folder means the service went through the whole log-out.
  static bool storageIsEmpty() {
    return QDir(storageDir())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
        .isEmpty();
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

  void init() {
    // Short pauses between restarts; the limit and its window as in the product.
    DriveSession::setSupervision({3, std::chrono::minutes(5), std::chrono::milliseconds(10)});
  }

  void cleanup() {
    root_.reset();
    // A service killed for good leaves its mount behind.
    if (mounted()) QProcess::execute("fusermount3", {"-u", "-z", mount_.path()});
    config::setProcess(nullptr);
  }

  // Signs in with the stored session, waits for the mount and syncs playlist "0"
  // with 20 tracks; gives that row.
  PlaylistRow* syncedRow() {
    if (!screens_support::storeValues(
            {{"token", emulator_.demoToken()}, {"urlname", emulator_.demoLogin()}})) {
      return nullptr;
    }
    root_ = std::make_unique<RestartWidget>([] { return new MyApp; });
    root_->resize(1000, 700);
    root_->show();
    if (!QTest::qWaitFor([this] { return screen() && screen()->playlistData(); }, 15000) ||
        !QTest::qWaitFor([] { return config::process() != nullptr; }, 15000) ||
        !QTest::qWaitFor([this] { return mountAnswers(); }, 30000)) {
      return nullptr;
    }
    for (PlaylistRow* candidate : screen()->rows("own")) {
      if (candidate->playlistId() != u"0") continue;
      auto* selector = candidate->findChild<QComboBox*>("countSelector");
      selector->setCurrentIndex(selector->findText("20"));
      emit selector->activated(selector->currentIndex());
      if (!QTest::qWaitFor([&] { return statusOf(candidate) == u"Synced"; }, 60000)) return nullptr;
      return candidate;
    }
    return nullptr;
  }
  static QString statusOf(PlaylistRow* row) { return row->status(); }
  // The mount is there and answers (a stale one fails with "not connected").
  bool mountAnswers() const {
    struct statvfs volume {};
    return mounted() && ::statvfs(QFile::encodeName(mount_.path()).constData(), &volume) == 0;
  }
  static qint64 drivePid() { return config::process() ? config::process()->processId() : 0; }
  QString noticeText() const {
    auto* bar = screen()->findChild<NoticeBar*>("noticeBar");
    return bar && bar->isVisible() ? bar->findChild<QLabel*>("noticeText")->text() : QString();
  }
  // Kills the running service with SIGKILL and waits for the one that replaces it.
  bool killAndWaitForNext() {
    const qint64 killed = drivePid();
    if (killed <= 0 || ::kill(pid_t(killed), SIGKILL) != 0) return false;
    return QTest::qWaitFor([killed] { return drivePid() > 0 && drivePid() != killed; }, 15000);
  }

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
    QStringList seen;
    connect(playlists, &Playlists::redrawn, this, [&] {
      if (seen.isEmpty() || seen.last() != row->status()) seen << row->status();
    });
    auto* selector = row->findChild<QComboBox*>("countSelector");
    selector->setCurrentIndex(selector->findText("20"));
    emit selector->activated(selector->currentIndex());

    QVERIFY2(
        QTest::qWaitFor([&] { return row->status() == u"Synced"; }, 60000),
        qPrintable(seen.join(" | ") + " state: " + playlists->syncState().syncStatus.value("0")));
    QVERIFY2(
        seen.contains("Starting") ||
            std::any_of(seen.begin(), seen.end(), [](const QString& s) { return s.endsWith('%'); }),
        qPrintable(seen.join(" | ")));
    // The playlist holds 12 tracks: the pick stays, the total is the track note.
    QCOMPARE(playlists->syncState().syncTotals.value("0"), 12);
    QCOMPARE(selector->currentText(), QStringLiteral("20"));
    QCOMPARE(row->findChild<QLabel*>("tracksNote")->text(), QStringLiteral("12 tracks"));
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
    // The service removed what it kept, its log last, and ended by itself.
    QVERIFY2(QTest::qWaitFor([] { return storageIsEmpty(); }, 30000),
             qPrintable(QDir(storageDir()).entryList().join(", ")));
  }

  // Quit (the status icon's, or closing the window without a status area): the
  // service's input ends, so it saves its state and removes its mount; the session is
  // kept, and a pick made just before quitting is in the saved state.
  void quitEndsTheServiceWithItsStateSaved() {
    PlaylistRow* row = syncedRow();
    QVERIFY2(row, qPrintable(driveLog().right(2000)));
    const QList<PlaylistRow*> own = screen()->rows("own");
    QVERIFY(own.size() > 1);
    const QString lastPick = own.at(1)->playlistId();
    QVERIFY(DriveSession::instance().pick(lastPick, 10).ok());
    bool ended = false;
    DriveSession::instance().endService(std::chrono::seconds(30), [&] { ended = true; });
    QVERIFY(QTest::qWaitFor([&] { return ended; }, 35000));
    QVERIFY2(driveLog().contains("message scan err: EOF"), qPrintable(driveLog().right(2000)));
    QVERIFY(!mounted());
    QFile state(storageDir() + QStringLiteral("/playlists.json"));
    QVERIFY(state.open(QIODevice::ReadOnly));
    const QJsonArray saved = QJsonDocument::fromJson(state.readAll())
                                 .object()
                                 .value("Playlists")
                                 .toObject()
                                 .value("playlists")
                                 .toArray();
    QMap<QString, QJsonObject> byId;
    for (const QJsonValue& playlist : saved)
      byId.insert(playlist["id"].toString(), playlist.toObject());
    QCOMPARE(byId.value("0").value("Count"), QJsonValue(20));
    QCOMPARE(byId.value(lastPick).value("Count"), QJsonValue(10));
    QCOMPARE(byId.value(lastPick).value("Download"), QJsonValue(true));
    QCOMPARE(screens_support::storedValue("token"), QJsonValue(emulator_.demoToken()));
  }

  // kill -9 of the service: the user is told, a new service runs, the mount is
  // back and the row reaches "Synced" again.
  void killedServiceIsRestarted() {
    PlaylistRow* row = syncedRow();
    QVERIFY2(row, qPrintable(driveLog().right(2000)));
    const qint64 first = drivePid();
    QVERIFY(killAndWaitForNext());
    QVERIFY2(
        QTest::qWaitFor(
            [this] { return noticeText().startsWith("The drive restarted. Reload the tracks"); },
            15000),
        qPrintable(noticeText()));
    QCOMPARE(screen()->findChild<QLabel*>("noticeText")->toolTip(),
             QStringLiteral("The drive service ended: killed by signal 9"));
    QVERIFY(drivePid() != first);
    QVERIFY2(QTest::qWaitFor([this] { return mountAnswers(); }, 30000),
             qPrintable(driveLog().right(2000)));
    QVERIFY2(QTest::qWaitFor([&] { return statusOf(row) == u"Synced"; }, 60000),
             qPrintable(statusOf(row)));
    screens_support::savePicture(root_.get(), QStringLiteral("playlists-drive-restarted.png"));
    screen()->restartAppRemoveData();
    QVERIFY2(QTest::qWaitFor([] { return storageIsEmpty(); }, 30000),
             qPrintable(QDir(storageDir()).entryList().join(", ")));
  }

  // Four kills in a row: three restarts, then the notice stays and nothing more
  // is started.
  void fourKillsInARowStopTheRestarts() {
    PlaylistRow* row = syncedRow();
    QVERIFY2(row, qPrintable(driveLog().right(2000)));
    for (int i = 0; i < 3; ++i) QVERIFY2(killAndWaitForNext(), qPrintable(QString::number(i)));
    const qint64 last = drivePid();
    QVERIFY(::kill(pid_t(last), SIGKILL) == 0);
    QVERIFY(QTest::qWaitFor(
        [] { return DriveSession::instance().state() == DriveSession::State::Stopped; }, 15000));
    QTest::qWait(500);
    QCOMPARE(drivePid(), 0);
    QVERIFY2(noticeText().contains("not restarted"), qPrintable(noticeText()));
    QCOMPARE(statusOf(row), QStringLiteral("Drive stopped"));
  }
};

SCREENS_TEST_MAIN(RealDriveTest)
#include "RealDriveTest.moc"
