/*
 * Sets up and drives one end-to-end scenario: start() checks the folders, the drive service binary
 * and the emulator, then points the environment at the emulator and resets the front end's
 * process-wide values. Only after that may startFrontEnd() build a window, since the service
 * client reads the addresses when it is first made. The remaining helpers wait with bounded
 * event-loop spins, and the service-side data they compare against is fetched from the emulator
 * through ServiceData with the demo token.
 */
#include "Scenario.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include "api/ApiMethods.h"
#include "config.h"
#include "drive/ChildProcess.h"
#include "network/Connectivity.h"

namespace {

// 90 s for a pick to reach "Synced", 30 s for the mount to appear or go.
constexpr int kSyncWait = 90000;
constexpr int kMountWait = 30000;

}  // namespace

Scenario::Scenario() = default;

Scenario::~Scenario() {
  // Ends the front end first, while every other member still lives and before the process handle
  // is cleared.
  front.reset();
  // The held handle belongs to a service this scenario ends.
  config::setProcess(nullptr);
}

// Each failure writes error and returns false at once, leaving later steps undone; error is
// untouched on success.
bool Scenario::start(const QString& timing, QString* error) {
  if (!home.valid()) {
    *error = QStringLiteral("cannot make the scenario's folders");
    return false;
  }
  const QString program = drive_process::resolveProgram();
  if (!QFileInfo(program).isExecutable()) {
    *error = QStringLiteral("no drive service beside the test: ") + program;
    return false;
  }
  if (!emulator.start()) {
    *error = emulator.error();
    return false;
  }
  qputenv("ZORN_API_HOST", emulator.apiHost().toUtf8());
  qputenv("ZORN_WEB_HOST", emulator.webHost().toUtf8());
  qputenv("ZORN_CA_FILE", emulator.caFile().toUtf8());
  // The site domain carries the emulator's port, e.g. "zornet.localhost:8443" for port 8443.
  qputenv("ZORN_SITE_DOMAIN", QStringLiteral("zornet.localhost:%1").arg(emulator.port()).toUtf8());
  qputenv("ZORN_SITE_ADDRESS", "zornet.localhost");
  // Unset rather than left alone, so one scenario's periods never reach the next scenario's
  // service.
  if (timing.isEmpty()) {
    qunsetenv("ZORN_DRIVE_TEST_TIMING");
  } else {
    qputenv("ZORN_DRIVE_TEST_TIMING", timing.toUtf8());
  }
  // The front end's service client takes the addresses once per process; each
  // scenario is a fresh start of the program, so the previous scenario's client goes.
  delete &api_methods::client();
  network = &connectivity::useSettableMonitor(Connectivity::Some);
  config::setProcess(nullptr);
  config::setLeadingStatus(config::LeadingStatus::Absent);
  return true;
}

FrontEnd& Scenario::startFrontEnd() {
  // The old window is destroyed before the new one is built, so two front ends never coexist.
  front.reset();
  front = std::make_unique<FrontEnd>();
  return *front;
}

bool Scenario::signInWithForm() {
  FrontEnd& started = startFrontEnd();
  // Short-circuits, so it stops at the first step that times out.
  return started.waitSettled() && started.fillSignIn(login(), password()) && started.submit() &&
         started.waitForPlaylists();
}

bool Scenario::waitForMount() {
  return QTest::qWaitFor([this] { return mounted(); }, kMountWait);
}

bool Scenario::waitForNoMount() {
  return QTest::qWaitFor([this] { return !mounted(); }, kMountWait);
}

bool Scenario::syncPlaylist(const QString& playlistId, const QString& count) {
  // False without a front end; otherwise polls the row's text until it equals "Synced" or 90 s
  // pass.
  return front && front->pick(playlistId, count) &&
         QTest::qWaitFor([&] { return front->status(playlistId) == u"Synced"; }, kSyncWait);
}

QJsonObject Scenario::settings() {
  return emulator
      .control("GET", QStringLiteral("/api2/zorn_drive_win?token=%1&version=3").arg(token()))
      .toObject();
}

QString Scenario::playlistFolder(const QString& playlistId) {
  const QJsonArray catalogue = service.catalogue(token());
  for (int position = 0; position < catalogue.size(); ++position) {
    const QJsonObject playlist = catalogue.at(position).toObject();
    // The id goes through a variant to a string, so a numeric id 1001 still matches "1001".
    if (playlist.value(QStringLiteral("id")).toVariant().toString() != playlistId) continue;
    // The position is the playlist's catalogue index, e.g. index 0 named "Rock" gives "<mount>/00.
    // Rock"; without a match the result is empty.
    return home.mountPoint() + u'/' +
           drive_names::folderName(position, playlist.value(QStringLiteral("name")).toString());
  }
  return QString();
}

QJsonArray Scenario::tracks(const QString& playlistId, int count) {
  return service.tracks(playlistId, token(), count);
}

QStringList Scenario::trackNames(const QJsonArray& list) {
  // The format is fetched once per call and applies to every track in the list.
  const QString format = settings().value(QStringLiteral("format")).toString();
  QStringList names;
  for (int position = 0; position < list.size(); ++position) {
    names << drive_names::trackName(position, list.at(position).toObject(), format);
  }
  return names;
}

QString Scenario::details() const {
  QString text = QStringLiteral("\nmounted: %1, services started: %2\n")
                     .arg(mounted() ? "yes" : "no")
                     .arg(drives.count());
  // Only the last 3000 characters of the log, to keep failure messages short.
  text += QStringLiteral("drive.log (end):\n") + home.driveLog().right(3000);
  return text;
}
