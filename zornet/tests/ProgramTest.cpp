#include <signal.h>

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include "TestMain.h"

namespace {

// One user's desktop session for the real program: its own home, runtime, data and
// configuration folders, the offscreen platform, no session bus, and a service that
// does not answer (nothing here needs it).
QProcessEnvironment sessionEnvironment(const QString& root) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/run"));
  environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
  environment.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zornet.*.info=true"));
  environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                     QStringLiteral("unix:path=/nonexistent/zornet-program-bus"));
  environment.insert(QStringLiteral("ZORN_API_HOST"), QStringLiteral("https://127.0.0.1:9"));
  environment.insert(QStringLiteral("ZORN_WEB_HOST"), QStringLiteral("https://127.0.0.1:9"));
  return environment;
}

// The program started in its own working folder; killed, if still running, at the end.
struct Program {
  QProcess process;
  Program(const QString& root, const QString& workingFolder, const QStringList& arguments,
          const QString& platform = QStringLiteral("offscreen")) {
    QDir().mkpath(workingFolder);
    QDir().mkpath(root + QStringLiteral("/run"));
    QFile::setPermissions(root + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = sessionEnvironment(root);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workingFolder);
    process.start(QStringLiteral(ZORNET_PROGRAM), arguments);
  }
  ~Program() {
    if (process.state() == QProcess::NotRunning) return;
    process.kill();
    process.waitForFinished(5000);
  }
  QString errors() { return QString::fromUtf8(process.readAllStandardError()); }
};

}  // namespace

// The real zornet program: its command line and the one instance per user.
class ProgramTest : public QObject {
  Q_OBJECT

  // A fresh session for each test: no lock or socket of an earlier one.
  std::unique_ptr<QTemporaryDir> session_;
  QString root() const { return session_->path(); }
  QString folder(const char* name) const { return session_->filePath(QString::fromLatin1(name)); }
  QString socket() const { return folder("run/zornet.socket"); }

 private Q_SLOTS:
  void init() { session_ = std::make_unique<QTemporaryDir>(); }

  void versionAndHelp_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("expected");
    QTest::newRow("version") << "--version"
                             << "zornet 0.4";
    QTest::newRow("help") << "--help"
                          << "--background";
  }

  // Answered in a terminal without any display too.
  void versionAndHelp() {
    QFETCH(QString, option);
    QFETCH(QString, expected);
    Program program(root(), folder("work"), {option}, QStringLiteral("xcb"));
    QVERIFY(program.process.waitForFinished(20000));
    QCOMPARE(program.process.exitCode(), 0);
    QVERIFY2(QString::fromUtf8(program.process.readAllStandardOutput()).contains(expected),
             qPrintable(program.errors()));
  }

  void unknownOptionFails() {
    Program program(root(), folder("work"), {"--bogus"});
    QVERIFY(program.process.waitForFinished(20000));
    QCOMPARE(program.process.exitCode(), 1);
  }

  // A second start, from another folder, shows the first one's window and ends with 0;
  // a second start in the background asks for nothing. The first one runs on.
  void secondStartRaisesTheFirstAndEnds() {
    Program first(root(), folder("first"), {"--background"});
    QVERIFY(first.process.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket()), 20000);

    Program second(root(), folder("elsewhere"), {});
    QVERIFY(second.process.waitForFinished(20000));
    QCOMPARE(second.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.process.exitCode(), 0);
    QByteArray firstErrors;
    QTRY_VERIFY_WITH_TIMEOUT((firstErrors += first.process.readAllStandardError())
                                 .contains("another start asked for the window"),
                             10000);

    Program background(root(), folder("third"), {"--background"});
    QVERIFY(background.process.waitForFinished(20000));
    QCOMPARE(background.process.exitCode(), 0);
    QTest::qWait(200);
    firstErrors += first.process.readAllStandardError();
    QCOMPARE(firstErrors.count("another start asked for the window"), 1);
    QCOMPARE(first.process.state(), QProcess::Running);
    // Its store lies in the data folder, not in any working folder.
    QVERIFY(!QFileInfo::exists(folder("elsewhere/zornet.db")));
  }

  // A first instance that crashed leaves its lock and socket behind; the next start
  // takes them over instead of waiting for an answer that never comes.
  void crashedFirstIsTakenOver() {
    {
      Program crashed(root(), folder("first"), {"--background"});
      QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket()), 20000);
      ::kill(pid_t(crashed.process.processId()), SIGKILL);
      QVERIFY(crashed.process.waitForFinished(10000));
    }
    QVERIFY(QFileInfo::exists(socket()));
    Program next(root(), folder("next"), {"--background"});
    // It takes the lock and listens on a socket of its own; a later start reaches it.
    QByteArray nextErrors;
    QTRY_VERIFY_WITH_TIMEOUT(
        (nextErrors += next.process.readAllStandardError()).contains("first start: listening"),
        20000);
    Program later(root(), folder("later"), {});
    QVERIFY(later.process.waitForFinished(20000));
    QCOMPARE(later.process.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT((nextErrors += next.process.readAllStandardError())
                                 .contains("another start asked for the window"),
                             10000);
  }
};

ZORNET_TEST_MAIN(ProgramTest)
#include "ProgramTest.moc"
