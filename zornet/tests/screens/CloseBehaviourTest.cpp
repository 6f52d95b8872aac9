#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>

#include "ScreensSupport.h"
#include "app/CloseBehaviour.h"
#include "app/DesktopSettings.h"
#include "app/StatusIcon.h"
#include "drive/DriveSession.h"
#include "drive/SyncPause.h"
#include "network/Connectivity.h"

using screens_support::FakeProcess;

// Takes the file addresses handed to the file manager.
class FileUrlCatcher : public QObject {
  Q_OBJECT
 public:
  FileUrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
  ~FileUrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
  QList<QUrl> opened_;
 public Q_SLOTS:
  void open(const QUrl& url) { opened_ << url; }
};
using desktop_settings::CloseChoice;

// Closing the window, quitting and the status icon, with the drive service played by
// a fake child.
class CloseBehaviourTest : public QObject {
  Q_OBJECT

  QList<FakeProcess*> children_;
  SettableConnectivityMonitor* monitor_ = nullptr;
  int asked_ = 0;

  // Starts a session whose child runs; false when it does not.
  bool startSession() {
    if (!DriveSession::instance().start(QStringLiteral("tok"))) return false;
    return QTest::qWaitFor(
        [] { return DriveSession::instance().state() == DriveSession::State::Running; }, 5000);
  }
  void answerWith(CloseChoice answer) {
    CloseBehaviour::setAsk([this, answer](QWidget*) {
      ++asked_;
      return answer;
    });
  }

 private Q_SLOTS:
  void initTestCase() { monitor_ = &connectivity::useSettableMonitor(Connectivity::Some); }
  void init() {
    DriveSession::instance().abandon();
    children_.clear();
    asked_ = 0;
    drive_process::setFactory([this] {
      auto* child = new FakeProcess;
      children_ << child;
      return child;
    });
    desktop_settings::setCloseChoice(CloseChoice::Ask);
  }
  void cleanup() {
    CloseBehaviour::setAsk({});
    DriveSession::instance().abandon();
    drive_process::setFactory({});
  }

  // Signed out there is nothing to keep: closing ends the program.
  void signedOutCloseQuits() {
    QWidget window;
    CloseBehaviour closing(&window, nullptr);
    QSignalSpy quitReady(&closing, &CloseBehaviour::quitReady);
    window.show();
    window.close();
    QTRY_COMPARE(quitReady.count(), 1);
    QCOMPARE(asked_, 0);
  }

  // Without a status area the first close asks; the answer is kept and not asked again.
  void withoutStatusAreaTheFirstCloseAsksOnce() {
    QVERIFY(startSession());
    answerWith(CloseChoice::KeepRunning);
    QWidget window;
    CloseBehaviour closing(&window, nullptr);
    QSignalSpy quitReady(&closing, &CloseBehaviour::quitReady);
    for (int close = 0; close < 2; ++close) {
      window.show();
      QVERIFY(!window.close());
      QVERIFY(window.isHidden());
    }
    QCOMPARE(asked_, 1);
    QCOMPARE(desktop_settings::closeChoice(), CloseChoice::KeepRunning);
    QCOMPARE(DriveSession::instance().state(), DriveSession::State::Running);
    QVERIFY(!children_.first()->inputClosed_);
    QTest::qWait(50);
    QCOMPARE(quitReady.count(), 0);
  }

  // Quit ends the drive as a closing front end does: its input ends, so it saves its
  // state and removes its mount; nothing is removed, the session stays stored, and its
  // end is no crash to restart from.
  void quitEndsTheDriveWithoutLoggingOut() {
    QVERIFY(startSession());
    answerWith(CloseChoice::Quit);
    QWidget window;
    CloseBehaviour closing(&window, nullptr);
    QSignalSpy quitReady(&closing, &CloseBehaviour::quitReady);
    QSignalSpy unexpected(&DriveSession::instance(), &DriveSession::stoppedUnexpectedly);
    window.show();
    window.close();
    FakeProcess* child = children_.first();
    QVERIFY(child->inputClosed_);
    QVERIFY(!child->written_.contains("remove_all"));
    QCOMPARE(DriveSession::instance().state(), DriveSession::State::Idle);
    QTest::qWait(50);
    QCOMPARE(quitReady.count(), 0);  // not before the service has ended
    child->end(1, false);
    QTRY_COMPARE(quitReady.count(), 1);
    QCOMPARE(unexpected.count(), 0);
    QCOMPARE(children_.size(), 1);  // not started again
  }

  // With a status icon the window only hides; the first time the icon says so.
  void withStatusIconTheWindowHides() {
    QVERIFY(startSession());
    answerWith(CloseChoice::Quit);
    StatusIcon icon;
    QWidget window;
    CloseBehaviour closing(&window, &icon);
    QVERIFY(!desktop_settings::backgroundNoticeShown());
    window.show();
    QVERIFY(!window.close());
    QVERIFY(window.isHidden());
    QVERIFY(desktop_settings::backgroundNoticeShown());
    QCOMPARE(asked_, 0);
    // "Open Zornet" brings it back, "Quit" ends the drive.
    icon.menu()->findChild<QAction*>(QStringLiteral("openZornetAction"))->trigger();
    QVERIFY(window.isVisible());
    QSignalSpy quitReady(&closing, &CloseBehaviour::quitReady);
    icon.menu()->findChild<QAction*>(QStringLiteral("quitAction"))->trigger();
    QVERIFY(children_.first()->inputClosed_);
    children_.first()->end(1, false);
    QTRY_COMPARE(quitReady.count(), 1);
  }

  // The icon follows the session and the service's lines by itself.
  void statusIconFollowsTheSession() {
    config::setPlaylistNames({{QStringLiteral("p1"), QStringLiteral("Warm-up")}});
    StatusIcon icon;
    QCOMPARE(icon.trayIcon()->toolTip(), QStringLiteral("Zornet: Signed out"));
    QVERIFY(startSession());
    QCOMPARE(icon.trayIcon()->toolTip(), QStringLiteral("Zornet: Synced"));
    children_.first()->print("{\"playlist\":\"p1\",\"count\":10,\"done\":4,\"total\":10}\n");
    QCOMPARE(icon.trayIcon()->toolTip(), QStringLiteral("Zornet: Syncing 40 %\nWarm-up: 40 %"));
    monitor_->setState(Connectivity::None);
    QCOMPARE(icon.trayIcon()->toolTip(), QStringLiteral("Zornet: Offline\nWarm-up: 40 %"));
    monitor_->setState(Connectivity::Some);
    children_.first()->print("{\"message\":\"Bye\",\"action\":\"close\"}\n");
    children_.first()->end(1, false);
    QCOMPARE(icon.trayIcon()->toolTip(), QStringLiteral("Zornet: Drive stopped"));
    const QStringList entries = [&] {
      QStringList texts;
      for (QAction* action : icon.menu()->actions()) {
        if (!action->isSeparator()) texts << action->text();
      }
      return texts;
    }();
    QCOMPARE(entries, (QStringList{"Open Zornet", "Open drive folder", "Pause sync", "Quit"}));
  }

  // "Pause sync" / "Resume sync" in the icon's menu: the service is told, and the icon
  // says why the sync stands still, the user's choice before the connection's cost.
  void statusMenuPausesAndResumesTheSync() {
    QVERIFY(startSession());
    SyncPauseControl& control = SyncPauseControl::instance();
    control.load(*monitor_);
    StatusIcon icon;
    auto* pause = icon.menu()->findChild<QAction*>(QStringLiteral("pauseSyncAction"));
    QVERIFY(pause);
    QCOMPARE(pause->text(), QStringLiteral("Pause sync"));
    FakeProcess* child = children_.first();
    child->written_.clear();

    pause->trigger();
    QCOMPARE(pause->text(), QStringLiteral("Resume sync"));
    QCOMPARE(child->written_, QByteArray("{\"pause\":true}\n"));
    QCOMPARE(icon.trayIcon()->toolTip(), QStringLiteral("Zornet: Paused"));
    monitor_->setMetered(true);
    QCOMPARE(icon.trayIcon()->toolTip(), QStringLiteral("Zornet: Paused"));

    pause->trigger();
    QCOMPARE(pause->text(), QStringLiteral("Pause sync"));
    QCOMPARE(child->written_,
             QByteArray("{\"pause\":true}\n{\"metered\":true}\n{\"pause\":false}\n"));
    QCOMPARE(icon.trayIcon()->toolTip(), QStringLiteral("Zornet: Paused (metered connection)"));
    monitor_->setMetered(false);
    QCOMPARE(icon.trayIcon()->toolTip(), QStringLiteral("Zornet: Synced"));
    QCOMPARE(child->written_.count("{\"metered\":false}\n"), 1);
  }

  // "Open drive folder" hands the mount point to the file manager.
  void openDriveFolderShowsTheMountPoint() {
    const QString mount = QDir::current().filePath(QStringLiteral("drive"));
    qputenv("ZORN_DRIVE_MOUNT", mount.toUtf8());
    FileUrlCatcher catcher;
    StatusIcon icon;
    icon.menu()->findChild<QAction*>(QStringLiteral("openDriveFolderAction"))->trigger();
    qunsetenv("ZORN_DRIVE_MOUNT");
    QCOMPARE(catcher.opened_, QList<QUrl>{QUrl::fromLocalFile(mount)});
  }
};

SCREENS_TEST_MAIN(CloseBehaviourTest)
#include "CloseBehaviourTest.moc"
