// After a full run of the three programs (sign-in with the form, a synced playlist, a
// track read through the drive and reported as listening), neither the session token
// nor the password is found in any trace the programs leave: the drive's log and state
// file, its output lines, its command line and environment as the process list shows
// them, the front end's debug output and its store. The key that seals the stored token
// is readable by its user alone.
#include <sys/stat.h>

#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTest>

#include "DebugOutput.h"
#include "E2eMain.h"
#include "Scenario.h"
#include "ScreensSupport.h"

namespace {

// The forms a secret may take when something writes it out: as it is, in base64 (a
// header, a JSON value), hex-encoded and percent-encoded (a request address).
QList<QByteArray> spellings(const QString& secret) {
  const QByteArray raw = secret.toUtf8();
  return {raw, raw.toBase64(), raw.toHex(), QUrl::toPercentEncoding(secret)};
}

// The names of the traces that hold secret in any of its spellings.
QStringList tracesHolding(const QString& secret, const QMap<QString, QByteArray>& traces) {
  QStringList found;
  for (auto it = traces.cbegin(); it != traces.cend(); ++it) {
    for (const QByteArray& spelling : spellings(secret)) {
      if (it.value().contains(spelling)) {
        found << it.key();
        break;
      }
    }
  }
  return found;
}

}  // namespace

class SecretsTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<Scenario> s_;

  // Sign-in, a playlist of 20 synced, and the time it took, as a person sees it.
  void signInAndSync(const QString& id) {
    FrontEnd& front = s_->startFrontEnd();
    QVERIFY(front.waitSettled());
    QVERIFY(front.fillSignIn(s_->login(), s_->password()));
    QElapsedTimer sinceSignIn;
    sinceSignIn.start();
    QVERIFY(front.submit());
    QVERIFY(front.waitForPlaylists());
    // The service takes commands for the playlists of its catalogue, which it has
    // once the drive is mounted.
    QVERIFY2(s_->waitForMount(), qPrintable(s_->details()));
    QElapsedTimer sincePick;
    sincePick.start();
    QVERIFY2(s_->syncPlaylist(id, QStringLiteral("20")), qPrintable(s_->details()));
    // A figure for the record, not a limit.
    qInfo(
        "time from sign-in to the first \"Synced\" row (20 tracks): %lld ms, of which from "
        "the pick: %lld ms",
        sinceSignIn.elapsed(), sincePick.elapsed());
  }

  // A track read as a player reads it, until the service has the listening report.
  void listenToFirstTrack(const QString& id) {
    const QJsonArray tracks = s_->tracks(id, 20);
    QVERIFY(!tracks.isEmpty());
    QFile file(s_->playlistFolder(id) + u'/' + s_->trackNames(tracks).at(0));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    QVERIFY(file.read(file.size() / 10).size() > 0);
    QTest::qWait(1500);  // past the listening span, under 30 % read
    QVERIFY(!file.readAll().isEmpty());
    QVERIFY2(QTest::qWaitFor([&] { return !s_->service.reports().isEmpty(); }, 20000),
             qPrintable(s_->details()));
    // The service's answer reached the drive service, which logs the report as sent.
    QVERIFY2(QTest::qWaitFor(
                 [&] { return s_->home.driveLog().contains(QStringLiteral("sent ok")); }, 20000),
             qPrintable(s_->details()));
  }

  // Every trace a secret must not reach, each shown to hold what it should, so that
  // an empty or wrong trace cannot pass the search.
  QMap<QString, QByteArray> gatherTraces() {
    QMap<QString, QByteArray> traces;
    traces.insert("drive.log", s_->home.driveLog().toUtf8());
    traces.insert("playlists.json", scenario_files::read(s_->home.stateFile()));
    traces.insert("drive output", s_->drives.output());
    traces.insert("drive errors", s_->drives.errors());
    const QString proc = QStringLiteral("/proc/%1/").arg(s_->drives.pid(0));
    traces.insert("drive cmdline", scenario_files::read(proc + "cmdline"));
    traces.insert("drive environment", scenario_files::read(proc + "environ"));
    traces.insert("front-end debug output", debug_output::collected().toUtf8());
    for (const QString& folder : {s_->home.workDir(), s_->home.storeFolder()}) {
      for (const QString& name : scenario_files::entries(folder)) {
        if (name.startsWith(QStringLiteral("zornet.db"))) {
          traces.insert(name, scenario_files::read(folder + u'/' + name));
        }
      }
    }
    return traces;
  }

 private Q_SLOTS:
  void initTestCase() {
    // Every diagnostic of the front end is looked at, the debug ones included.
    QLoggingCategory::setFilterRules(QStringLiteral("zornet.*.debug=true"));
    debug_output::install();
  }
  void init() {
    s_ = std::make_unique<Scenario>();
    debug_output::clear();
  }
  void cleanup() { s_.reset(); }

  void tokenAndPasswordStayOutOfEveryTrace() {
    QString error;
    QVERIFY2(s_->start(QStringLiteral("reportPeriod=250,reportDeadline=5000,saveDelay=200,"
                                      "listenSpan=1000"),
                       &error),
             qPrintable(error));
    const QString id = QStringLiteral("1001");
    signInAndSync(id);
    if (QTest::currentTestFailed()) return;
    listenToFirstTrack(id);
    if (QTest::currentTestFailed()) return;
    QVERIFY(s_->drives.running(0));

    const QMap<QString, QByteArray> traces = gatherTraces();
    QVERIFY(traces.value("drive.log").contains("loaded"));
    QVERIFY(traces.value("playlists.json").contains("\"settings\""));
    QVERIFY(traces.value("drive output").contains("\"playlist\":\"" + id.toUtf8() + '"'));
    // The token travels in the service's environment, not on its command line.
    QVERIFY(!traces.value("drive cmdline").isEmpty());
    QVERIFY(!traces.value("drive cmdline").contains("-token"));
    QVERIFY(traces.value("drive environment").contains("ZORN_API_HOST="));
    QVERIFY(traces.value("front-end debug output").contains("\"playlist\":\"" + id.toUtf8() + '"'));
    QVERIFY(traces.contains("zornet.db"));
    // The store holds the session, sealed: it gives the token back, its file does not show it.
    QCOMPARE(screens_support::storedValue("token"), QJsonValue(s_->token()));

    QVERIFY2(tracesHolding(s_->token(), traces).isEmpty(),
             qPrintable("the token is in: " + tracesHolding(s_->token(), traces).join(", ")));
    QVERIFY2(tracesHolding(s_->password(), traces).isEmpty(),
             qPrintable("the password is in: " + tracesHolding(s_->password(), traces).join(", ")));

    // Without a keyring the key is in a file of the user's alone.
    struct stat keyFile {};
    QVERIFY2(::stat(QFile::encodeName(s_->home.keyFile()).constData(), &keyFile) == 0,
             qPrintable(s_->home.keyFile()));
    QCOMPARE(keyFile.st_mode & 0777, mode_t(0600));
    QCOMPARE(keyFile.st_uid, ::getuid());
  }
};

E2E_TEST_MAIN(SecretsTest)
#include "SecretsTest.moc"
