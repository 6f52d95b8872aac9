// The three programs together, driven through the front end's widgets: the emulator
// as the service, the front end in this process on the offscreen platform and the
// real drive service on a real FUSE mount. Each test function is one scenario with a
// machine of its own (see Scenario).
#include <fcntl.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSslCertificate>
#include <QTest>
#include <QUrlQuery>

#include "AudioProbe.h"
#include "E2eMain.h"
#include "MyHomePage.h"
#include "PlaylistRow.h"
#include "Playlists.h"
#include "RestartWidget.h"
#include "Scenario.h"
#include "ScreensSupport.h"
#include "config.h"
#include "network/Connectivity.h"

using scenario_files::entries;

namespace {

// The number of records in the front end's store "_main", read from its file; -1
// when the file cannot be read.
int recordsInMainStore(const QString& storeFile) {
  int records = -1;
  {
    QSqlDatabase file =
        QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("e2e-store-check"));
    file.setDatabaseName(storeFile);
    file.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (file.open()) {
      QSqlQuery query(file);
      if (query.exec(QStringLiteral("SELECT COUNT(*) FROM \"_main\"")) && query.next()) {
        records = query.value(0).toInt();
      }
    }
  }
  QSqlDatabase::removeDatabase(QStringLiteral("e2e-store-check"));
  return records;
}

// Reads bytes from the open file, in the pieces a player asks for.
qint64 readLikeAPlayer(QFile& file, qint64 bytes) {
  qint64 total = 0;
  while (total < bytes) {
    const QByteArray piece = file.read(qMin<qint64>(64 * 1024, bytes - total));
    if (piece.isEmpty()) break;
    total += piece.size();
  }
  return total;
}

struct Expected {
  QString container;
  QString codec;
  int bitRate;     // 0: not fixed by the format
  QString mixTag;  // the tag the mix is under: ID3v2 TIT3, Vorbis VERSION, RIFF INFO ISBJ
};

// What the decoders must find in a file the media host sent in each requested format.
Expected expectedAudio(const QString& requested) {
  if (requested == u"flac")
    return {QStringLiteral("flac"), QStringLiteral("flac"), 0, QStringLiteral("version")};
  if (requested == u"wav")
    return {QStringLiteral("wav"), QStringLiteral("pcm_s16le"), 1411200, QStringLiteral("isbj")};
  if (requested == u"mp3low")
    return {QStringLiteral("mp3"), QStringLiteral("mp3"), 128000, QStringLiteral("tit3")};
  return {QStringLiteral("mp3"), QStringLiteral("mp3"), 320000, QStringLiteral("tit3")};
}

}  // namespace

class EndToEndTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<Scenario> s_;

  bool startScenario(const QString& timing = QString()) {
    QString error;
    if (s_->start(timing, &error)) return true;
    qWarning().noquote() << "scenario not started:" << error;
    return false;
  }

  // The browser's part of the sign-in: it opens the page, and the person confirms the
  // form as it came, filled in with the demo user's login and password.
  bool confirmInBrowser(const QUrl& page) {
    QNetworkAccessManager browser;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(s_->emulator.caFile(), QSsl::Pem));
    auto fetch = [&](QNetworkReply* reply) {
      const bool answered = QTest::qWaitFor([reply] { return reply->isFinished(); }, 15000);
      const QByteArray body =
          answered && reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
      reply->deleteLater();
      return QString::fromUtf8(body);
    };
    QNetworkRequest get(page);
    get.setSslConfiguration(tls);
    const QString html = fetch(browser.get(get));
    const QRegularExpression formTag(QStringLiteral("<form[^>]*action=\"([^\"]+)\""));
    const QRegularExpressionMatch action = formTag.match(html);
    if (!action.hasMatch()) return false;
    QUrlQuery form;
    const QRegularExpression field(
        QStringLiteral("<(?:input|button)[^>]*name=\"([^\"]+)\"[^>]*value=\"([^\"]*)\""));
    for (const QRegularExpressionMatch& match : field.globalMatch(html)) {
      form.addQueryItem(match.captured(1), match.captured(2));
    }
    QNetworkRequest post(page.resolved(QUrl(action.captured(1))));
    post.setSslConfiguration(tls);
    post.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    return fetch(browser.post(post, form.toString(QUrl::FullyEncoded).toUtf8()))
        .contains(QStringLiteral("You are signed in"));
  }

 private Q_SLOTS:
  void init() { s_ = std::make_unique<Scenario>(); }
  void cleanup() { s_.reset(); }

  // Sign-in with the form; a count of 20 picked for a playlist moves its row from
  // "Starting" through percentages to "Synced"; the drive shows the folder and its
  // files by their display names and sizes, and every file reads exactly as the media
  // host serves it.
  void formSignInSyncsAPlaylistOntoTheDrive() {
    // Progress lines often enough, and media hosts slow enough, that the progress shows.
    QVERIFY(startScenario(QStringLiteral("progressTick=100")));
    QVERIFY(
        s_->emulator.addRule(QJsonObject{{"path", "/download/*"}, {"bytes_per_second", 3000000}}));
    FrontEnd& front = s_->startFrontEnd();
    QVERIFY(front.waitSettled());
    QVERIFY(front.fillSignIn(s_->login(), s_->password()));
    screens_support::savePicture(front.window(), QStringLiteral("e2e-sign-in-form.png"));
    QElapsedTimer sinceSubmit;
    sinceSubmit.start();
    QVERIFY(front.submit());
    QVERIFY(front.waitForPlaylists());
    // Measured and printed, not asserted: the goal is under a second.
    qInfo("from Submit to the playlists list: %lld ms (goal: under 1000 ms)",
          sinceSubmit.elapsed());
    QVERIFY2(s_->waitForMount(), qPrintable(s_->details()));
    QCOMPARE(s_->drives.count(), 1);

    const QString id = QStringLiteral("1001");
    StatusHistory history(front, id);
    bool pictured = false;
    QVERIFY(front.pick(id, QStringLiteral("20")));
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                   if (!pictured && front.status(id).endsWith(u'%')) {
                     screens_support::savePicture(front.window(),
                                                  QStringLiteral("e2e-syncing.png"));
                     pictured = true;
                   }
                   return front.status(id) == u"Synced";
                 },
                 90000),
             qPrintable(history.seen().join(" | ") + s_->details()));
    screens_support::savePicture(front.window(), QStringLiteral("e2e-synced.png"));
    const QStringList seen = history.seen();
    const qsizetype starting = seen.indexOf(QStringLiteral("Starting"));
    const auto percentage = std::find_if(seen.begin(), seen.end(),
                                         [](const QString& text) { return text.endsWith(u'%'); });
    QVERIFY2(starting >= 0 && percentage != seen.end() && starting < percentage - seen.begin() &&
                 seen.last() == u"Synced",
             qPrintable(seen.join(" | ")));

    // The media hosts at full speed again, for the test's own downloads below.
    QVERIFY(s_->emulator.control("DELETE", QStringLiteral("/_control/rules")).isObject());
    // The folder and its files, named and sized as the service's data says.
    const QString folder = s_->playlistFolder(id);
    QVERIFY(!folder.isEmpty());
    QVERIFY2(entries(s_->home.mountPoint()).contains(QFileInfo(folder).fileName()),
             qPrintable(entries(s_->home.mountPoint()).join(" | ")));
    const QJsonArray tracks = s_->tracks(id, 20);
    QCOMPARE(tracks.size(), 20);
    const QStringList names = s_->trackNames(tracks);
    QStringList sortedNames = names;
    sortedNames.sort();
    QStringList listed = entries(folder);
    // Beside the tracks, the folder's playlist file.
    QCOMPARE(listed.removeAll(QFileInfo(folder).fileName() + QStringLiteral(".m3u8")), 1);
    listed.sort();
    QCOMPARE(listed, sortedNames);

    const QJsonObject settings = s_->settings();
    const QString format = settings.value(QStringLiteral("format")).toString();
    const int uid = settings.value(QStringLiteral("uid")).toInt();
    for (int i = 0; i < tracks.size(); ++i) {
      const QJsonObject track = tracks.at(i).toObject();
      const QString path = folder + u'/' + names.at(i);
      const auto choice =
          drive_names::audioChoice(format, track.value(QStringLiteral("file_format")).toString());
      const QByteArray served = s_->service.download(track, uid, choice.format, s_->token());
      QVERIFY2(!served.isEmpty(), qPrintable("the media host sent nothing for " + names.at(i)));
      const QByteArray read = scenario_files::read(path);
      QCOMPARE(QFileInfo(path).size(), qint64(served.size()));
      QVERIFY2(read == served, qPrintable(names.at(i) + " reads differently from the media host"));
    }
  }

  // Each format the user's settings ask for reaches the drive as real audio of that
  // kind: the files read through the drive decode whole, in the container, codec and
  // bit rate of the format the drive asked for, as long as the service lists the track.
  void tracksDecodeAsTheFormatAsked_data() {
    QTest::addColumn<QString>("settingsFormat");
    QTest::addColumn<QStringList>("requested");
    // The demo playlist mixes FLAC, WAV and 320 tracks.
    QTest::newRow("flac") << QStringLiteral("flac") << QStringList{"flac", "mp3", "wav"};
    QTest::newRow("320") << QStringLiteral("320") << QStringList{"mp3"};
    QTest::newRow("128") << QStringLiteral("128") << QStringList{"mp3low"};
  }
  void tracksDecodeAsTheFormatAsked() {
    QFETCH(QString, settingsFormat);
    QFETCH(QStringList, requested);
    QVERIFY(startScenario());
    const QJsonValue changed =
        s_->emulator.control("POST", QStringLiteral("/_control/users/") + s_->login(),
                             QJsonObject{{"format", settingsFormat}});
    QCOMPARE(changed.toObject().value("status"), QJsonValue("ok"));
    QVERIFY(s_->signInWithForm());
    QVERIFY2(s_->waitForMount(), qPrintable(s_->details()));
    const QString id = QStringLiteral("1001");
    QVERIFY2(s_->syncPlaylist(id, QStringLiteral("10")), qPrintable(s_->details()));

    const QString folder = s_->playlistFolder(id);
    const QJsonArray tracks = s_->tracks(id, 10);
    const QStringList names = s_->trackNames(tracks);
    QStringList seen;
    for (int i = 0; i < tracks.size(); ++i) {
      const QJsonObject track = tracks.at(i).toObject();
      const QString path = folder + u'/' + names.at(i);
      const QString format =
          drive_names::audioChoice(settingsFormat, track.value("file_format").toString()).format;
      if (seen.contains(format)) continue;
      seen << format;
      const AudioProbe probe = AudioProbe::of(path);
      QVERIFY2(probe.error.isEmpty(), qPrintable(path + ": " + probe.error));
      const Expected expected = expectedAudio(format);
      QCOMPARE(probe.container, expected.container);
      QCOMPARE(probe.codec, expected.codec);
      QCOMPARE(probe.sampleRate, 44100);
      QCOMPARE(probe.channels, 2);
      if (expected.bitRate != 0) QCOMPARE(probe.bitRate, expected.bitRate);
      const double seconds = track.value("duration").toVariant().toDouble();
      QVERIFY2(seconds > 0 && qAbs(probe.seconds - seconds) < 0.25,
               qPrintable(QStringLiteral("%1: %2 s decoded, %3 s listed")
                              .arg(path)
                              .arg(probe.seconds)
                              .arg(seconds)));
      const QString complaints = AudioProbe::decodeErrors(path);
      QVERIFY2(complaints.isEmpty(), qPrintable(path + ": " + complaints));
      // The service's tags name the track, whatever its file name says.
      QCOMPARE(probe.tags.value(QStringLiteral("artist")), track.value("artist").toString());
      QCOMPARE(probe.tags.value(QStringLiteral("title")), track.value("title").toString());
      QCOMPARE(probe.tags.value(expected.mixTag), track.value("post").toString());
    }
    seen.sort();
    QCOMPARE(seen, requested);
  }

  // A player's reads: a little under 30 % of a track at first, and once the listening
  // span has passed, the rest. Only then is the track a listen, and the service
  // receives a report of it with its track id.
  void playerLikeReadIsReportedAsListening() {
    // Report cycles every quarter second; a listen needs two seconds of span.
    const int span = 2000;
    QVERIFY(startScenario(
        QStringLiteral("reportPeriod=250,reportDeadline=5000,saveDelay=200,listenSpan=%1")
            .arg(span)));
    QVERIFY(s_->signInWithForm());
    QVERIFY2(s_->waitForMount(), qPrintable(s_->details()));
    const QString id = QStringLiteral("1003");
    QVERIFY2(s_->syncPlaylist(id, QStringLiteral("10")), qPrintable(s_->details()));

    const QJsonArray tracks = s_->tracks(id, 10);
    QVERIFY(!tracks.isEmpty());
    const QString trackId = tracks.at(0).toObject().value(QStringLiteral("id")).toString();
    QFile file(s_->playlistFolder(id) + u'/' + s_->trackNames(tracks).at(0));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const qint64 size = file.size();
    QVERIFY(size > 0);
    auto reportsOfTrack = [&] {
      QJsonArray found;
      for (const QJsonValue& report : s_->service.reports()) {
        if (report.toObject().value(QStringLiteral("track")).toVariant().toString() == trackId) {
          found << report;
        }
      }
      return found;
    };

    QCOMPARE(readLikeAPlayer(file, size / 10), size / 10);
    // The span passes over several cycles while under 30 % has been read: no listen yet.
    QTest::qWait(span + 1000);
    QVERIFY2(reportsOfTrack().isEmpty(), qPrintable(s_->details()));
    QCOMPARE(readLikeAPlayer(file, size), size - size / 10);
    QVERIFY2(QTest::qWaitFor([&] { return !reportsOfTrack().isEmpty(); }, 20000),
             qPrintable(s_->details()));
    const QJsonObject report = reportsOfTrack().at(0).toObject();
    QCOMPARE(report.value(QStringLiteral("login")).toString(), s_->login());
    QCOMPARE(report.value(QStringLiteral("playlist")).toString(), QStringLiteral("zorn_drive_win"));
    QCOMPARE(report.value(QStringLiteral("commit")).toVariant().toString(), QStringLiteral("true"));
    QVERIFY(QTest::qWaitFor(
        [&] {
          return s_->home.driveLog().contains(QStringLiteral("chunk %1 sent ok").arg(trackId));
        },
        10000));
  }

  // Picking 0: the row says "Playlist removed", the folder leaves the drive and the
  // playlist's cache files are deleted; the service's answer then marks it "Removed".
  void pickingZeroRemovesThePlaylist() {
    QVERIFY(startScenario());
    QVERIFY(s_->signInWithForm());
    QVERIFY2(s_->waitForMount(), qPrintable(s_->details()));
    const QString id = QStringLiteral("1003");
    QVERIFY2(s_->syncPlaylist(id, QStringLiteral("10")), qPrintable(s_->details()));
    const QString folder = QFileInfo(s_->playlistFolder(id)).fileName();
    QVERIFY(entries(s_->home.mountPoint()).contains(folder));
    QStringList cacheFiles;
    for (const QJsonValue& track : s_->tracks(id, 10)) {
      cacheFiles << s_->home.storageDir() + u'/' + track.toObject().value("id").toString();
    }
    QCOMPARE(cacheFiles.size(), 10);
    for (const QString& file : cacheFiles) QVERIFY2(QFileInfo::exists(file), qPrintable(file));

    FrontEnd& front = *s_->front;
    StatusHistory history(front, id);
    QVERIFY(front.pick(id, QStringLiteral("0")));
    QVERIFY2(history.seen().contains(QStringLiteral("Playlist removed")),
             qPrintable(history.seen().join(" | ")));
    screens_support::savePicture(front.window(), QStringLiteral("e2e-playlist-removed.png"));
    QVERIFY2(
        QTest::qWaitFor([&] { return !entries(s_->home.mountPoint()).contains(folder); }, 20000),
        qPrintable(entries(s_->home.mountPoint()).join(" | ")));
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                   return std::none_of(cacheFiles.begin(), cacheFiles.end(),
                                       [](const QString& file) { return QFileInfo::exists(file); });
                 },
                 20000),
             qPrintable(entries(s_->home.storageDir()).join(" | ")));
    QTRY_COMPARE_WITH_TIMEOUT(front.status(id), QStringLiteral("Removed"), 20000);
    QCOMPARE(screens_support::storedValue("playlistssync").toObject().value(id), QJsonValue("0"));
    // The drive itself stays.
    QVERIFY(s_->mounted());
    QVERIFY(s_->drives.running(0));
  }

  // Log-out: the service removes everything and exits, its mount goes, the state file
  // is deleted, the store is emptied and its file deleted, and the sign-in page shows; the next
  // sign-in starts a new service.
  void logOutEndsTheServiceAndTheNextSignInStartsANewOne() {
    QVERIFY(startScenario());
    QVERIFY(s_->signInWithForm());
    QVERIFY2(s_->waitForMount(), qPrintable(s_->details()));
    const QString id = QStringLiteral("1003");
    QVERIFY2(s_->syncPlaylist(id, QStringLiteral("10")), qPrintable(s_->details()));
    QVERIFY(recordsInMainStore(s_->home.storeFile()) > 0);
    const qint64 firstService = s_->drives.pid(0);

    QVERIFY(s_->front->logOut());
    QVERIFY2(s_->drives.waitForExit(0, std::chrono::seconds(30)), qPrintable(s_->details()));
    QVERIFY2(s_->waitForNoMount(), qPrintable(s_->details()));
    QVERIFY(!QFileInfo::exists(s_->home.stateFile()));
    QVERIFY(QTest::qWaitFor([&] { return s_->front->currentPage() == u"signInPage"; }, 20000));
    // Log-out deletes the store's file; the sign-in screen may have opened a fresh, empty one.
    QVERIFY(!QFileInfo::exists(s_->home.storeFile()) ||
            recordsInMainStore(s_->home.storeFile()) == 0);
    // The cache files went with the playlists, the log with them.
    QVERIFY2(entries(s_->home.storageDir()).isEmpty(),
             qPrintable(entries(s_->home.storageDir()).join(" | ")));
    screens_support::savePicture(s_->front->window(), QStringLiteral("e2e-logged-out.png"));

    QVERIFY(s_->front->fillSignIn(s_->login(), s_->password()));
    QVERIFY(s_->front->submit());
    QVERIFY(s_->front->waitForPlaylists());
    QVERIFY(
        QTest::qWaitFor([&] { return s_->drives.count() == 2 && s_->drives.running(1); }, 20000));
    QVERIFY(s_->drives.pid(1) != firstService);
    QVERIFY2(s_->waitForMount(), qPrintable(s_->details()));
  }

  // Log-out leaves nothing on the disk that names the account: the drive's log went
  // after its last line, with the state file and the cache; no file under the home
  // (its cache and configuration folders included) holds the login name, a track id
  // that was read or the token.
  void logOutLeavesNothingThatNamesTheAccount() {
    QVERIFY(startScenario());
    QVERIFY(s_->signInWithForm());
    QVERIFY2(s_->waitForMount(), qPrintable(s_->details()));
    const QString id = QStringLiteral("1003");
    QVERIFY2(s_->syncPlaylist(id, QStringLiteral("10")), qPrintable(s_->details()));
    const QJsonArray tracks = s_->tracks(id, 10);
    QVERIFY(!tracks.isEmpty());
    QStringList needles = {s_->login(), s_->token()};
    for (const auto& track : tracks) needles << track.toObject().value("id").toString();
    // A read through the drive, so the listening table and the log name a track.
    QFile file(s_->playlistFolder(id) + u'/' + s_->trackNames(tracks).at(0));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.read(65536).isEmpty());
    file.close();
    QVERIFY(QTest::qWaitFor([&] { return s_->home.driveLog().contains(needles.at(2)); }, 20000));

    QVERIFY(s_->front->logOut());
    QVERIFY2(s_->drives.waitForExit(0, std::chrono::seconds(30)), qPrintable(s_->details()));
    QVERIFY2(s_->waitForNoMount(), qPrintable(s_->details()));
    QVERIFY(!QFileInfo::exists(s_->home.storageDir() + QStringLiteral("/drive.log")));
    QVERIFY(!QFileInfo::exists(s_->home.storageDir() + QStringLiteral("/drive.log.1")));
    QStringList naming;
    QDirIterator it(s_->home.home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      const QByteArray content = scenario_files::read(path);
      for (const QString& needle : needles) {
        if (path.contains(needle) || content.contains(needle.toUtf8()))
          naming << path + QStringLiteral(": ") + needle;
      }
    }
    QVERIFY2(naming.isEmpty(), qPrintable(naming.join(QStringLiteral(" | "))));
  }

  // Sign-in through the browser: the front end opens the service's page, the browser
  // confirms it over HTTPS, and the front end, polling, gets the session and starts
  // the drive.
  void browserSignInStartsTheDrive() {
    QVERIFY(startScenario());
    screens_support::UrlCatcher browser;
    FrontEnd& front = s_->startFrontEnd();
    QVERIFY(front.waitSettled());
    QVERIFY(front.loginInBrowser());
    QVERIFY(QTest::qWaitFor([&] { return browser.opened_.size() == 1; }, 10000));
    const QUrl page = browser.opened_.first();
    QVERIFY2(page.toString().startsWith(s_->emulator.webHost() + "/auth/desktop/"),
             qPrintable(page.toString()));
    screens_support::savePicture(front.window(), QStringLiteral("e2e-browser-sign-in.png"));

    QVERIFY(confirmInBrowser(page));
    QVERIFY(front.waitForPlaylists());
    QCOMPARE(screens_support::storedValue("token"), QJsonValue(s_->token()));
    QVERIFY2(s_->waitForMount(), qPrintable(s_->details()));
    QCOMPARE(s_->drives.count(), 1);
    QVERIFY(front.row(QStringLiteral("1001")));
  }

  // A second start of the front end with the network down: the stored list shows with
  // "Offline mode", the drive service mounts from its stored settings and the synced
  // tracks read as before.
  void offlineStartServesTheStoredTracks() {
    QVERIFY(startScenario(QStringLiteral("saveDelay=100,reportPeriod=250")));
    QVERIFY(s_->signInWithForm());
    QVERIFY2(s_->waitForMount(), qPrintable(s_->details()));
    const QString id = QStringLiteral("1003");
    QVERIFY2(s_->syncPlaylist(id, QStringLiteral("10")), qPrintable(s_->details()));
    const QString folder = s_->playlistFolder(id);
    const QJsonArray tracks = s_->tracks(id, 10);
    const QStringList names = s_->trackNames(tracks);
    QMap<QString, QByteArray> online;
    for (const QString& name : names)
      online.insert(name, scenario_files::read(folder + u'/' + name));
    // The service's periodic save holds the settings and the kept playlist.
    const QString lastTrack = tracks.last().toObject().value(QStringLiteral("id")).toString();
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                   const QByteArray state = scenario_files::read(s_->home.stateFile());
                   return state.contains("\"uid\": 1015") && state.contains(lastTrack.toUtf8());
                 },
                 20000),
             qPrintable(scenario_files::read(s_->home.stateFile()).left(2000)));
    QVERIFY(screens_support::storedValue("playlists").isArray());

    // The front end ends: its window goes, its drive session with it, and its service
    // sees the end of its input.
    s_->front.reset();
    config::setProcess(nullptr);
    s_->drives.closeInputs();
    QVERIFY2(s_->drives.waitForExit(0, std::chrono::seconds(30)), qPrintable(s_->details()));
    QVERIFY2(s_->waitForNoMount(), qPrintable(s_->details()));
    // The network goes down.
    QVERIFY(s_->emulator.stop());
    s_->network->setState(Connectivity::None);
    config::setProcess(nullptr);
    config::setLeadingStatus(config::LeadingStatus::Absent);

    FrontEnd& front = s_->startFrontEnd();
    QVERIFY(front.waitForPlaylists());
    QVERIFY(front.row(id));
    QVERIFY(front.row(QStringLiteral("1001")));
    // The list came from the store: the load found no network.
    QCOMPARE(config::connectivityResult(), std::optional(Connectivity::None));
    QVERIFY(QTest::qWaitFor([&] { return s_->drives.count() == 2; }, 20000));
    QVERIFY2(s_->waitForMount(), qPrintable(s_->details()));
    QVERIFY(s_->home.driveLog().contains(QStringLiteral("Offline mode")));
    // The app bar says so from the start, without waiting for a change.
    QVERIFY(front.showsOfflineLabel());
    // The kept playlist's row shows what the service reports, or the plain offline
    // state; never an endless "Starting".
    QVERIFY(front.showRow(id));
    QVERIFY2(
        QTest::qWaitFor(
            [&] { return front.status(id) == u"Synced" || front.status(id) == u"Offline"; }, 20000),
        qPrintable(front.status(id)));
    screens_support::savePicture(front.window(), QStringLiteral("e2e-offline.png"));
    QStringList listed = entries(folder);
    QCOMPARE(listed.removeAll(QFileInfo(folder).fileName() + QStringLiteral(".m3u8")), 1);
    listed.sort();
    QStringList expected = names;
    expected.sort();
    QCOMPARE(listed, expected);
    for (const QString& name : names) {
      QVERIFY2(scenario_files::read(folder + u'/' + name) == online.value(name), qPrintable(name));
    }
  }

  // "Pause sync": the real service stops; through the mount a cached track reads as
  // ever and a track whose bytes are not on the computer fails at once with EIO. The
  // pause stays across a restart of the front end and of the service, and "Resume sync"
  // brings the missing track again.
  void aPausedDriveServesCachedTracksAndStaysPausedAcrossARestart() {
    QVERIFY(startScenario(QStringLiteral("saveDelay=100,reportPeriod=250")));
    QVERIFY(s_->signInWithForm());
    QVERIFY2(s_->waitForMount(), qPrintable(s_->details()));
    const QString id = QStringLiteral("1003");
    QVERIFY2(s_->syncPlaylist(id, QStringLiteral("10")), qPrintable(s_->details()));
    const QString folder = s_->playlistFolder(id);
    const QJsonArray tracks = s_->tracks(id, 10);
    const QStringList names = s_->trackNames(tracks);
    const QString goneId = tracks.at(1).toObject().value(QStringLiteral("id")).toString();
    const QString gone = folder + u'/' + names.at(1);
    // Not read before it goes: the service would hold its cache file open.
    const QString goneCache = s_->home.storageDir() + u'/' + goneId;
    const QByteArray goneBytes = scenario_files::read(goneCache);
    QVERIFY(!goneBytes.isEmpty());

    auto pauseButton = [&]() -> QAbstractButton* {
      Playlists* screen = s_->front->playlists();
      return screen ? screen->findChild<QAbstractButton*>(QStringLiteral("pauseSyncButton"))
                    : nullptr;
    };
    QVERIFY(pauseButton());
    pauseButton()->click();
    QVERIFY2(
        QTest::qWaitFor(
            [&] { return s_->home.driveLog().contains(QStringLiteral("sync paused by the user")); },
            20000),
        qPrintable(s_->details()));
    QCOMPARE(s_->front->status(id), QStringLiteral("Paused"));
    // Saved with the command, not only by the next periodic save.
    QVERIFY(QTest::qWaitFor(
        [&] { return scenario_files::read(s_->home.stateFile()).contains("\"paused\": true"); },
        10000));
    // A cache file lost behind the service's back: its bytes are not on the computer.
    QVERIFY(QFile::remove(goneCache));
    auto readFails = [&] {
      const int fd = ::open(QFile::encodeName(gone).constData(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return -1;
      char buf[4096];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      const int err = n < 0 ? errno : 0;
      ::close(fd);
      return err;
    };
    QCOMPARE(readFails(), EIO);
    QCOMPARE(scenario_files::read(folder + u'/' + names.at(0)).isEmpty(), false);
    screens_support::savePicture(s_->front->window(), QStringLiteral("e2e-paused.png"));

    // The front end ends, its service with it; both start again, still paused.
    s_->front.reset();
    config::setProcess(nullptr);
    s_->drives.closeInputs();
    QVERIFY2(s_->drives.waitForExit(0, std::chrono::seconds(30)), qPrintable(s_->details()));
    QVERIFY2(s_->waitForNoMount(), qPrintable(s_->details()));
    FrontEnd& front = s_->startFrontEnd();
    QVERIFY(front.waitForPlaylists());
    QVERIFY(QTest::qWaitFor([&] { return s_->drives.count() == 2; }, 20000));
    QVERIFY2(s_->waitForMount(), qPrintable(s_->details()));
    QTRY_COMPARE_WITH_TIMEOUT(pauseButton()->text(), QStringLiteral("Resume sync"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(front.status(id), QStringLiteral("Paused"), 10000);
    QCOMPARE(readFails(), EIO);

    pauseButton()->click();
    QCOMPARE(pauseButton()->text(), QStringLiteral("Pause sync"));
    QVERIFY2(QTest::qWaitFor([&] { return scenario_files::read(gone) == goneBytes; }, 30000),
             qPrintable(s_->details()));
  }
};

E2E_TEST_MAIN(EndToEndTest)
#include "EndToEndTest.moc"
