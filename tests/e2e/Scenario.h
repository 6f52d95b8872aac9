#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <memory>

#include "DriveServices.h"
#include "Emulator.h"
#include "FrontEnd.h"
#include "ScenarioHome.h"
#include "ServiceData.h"

class SettableConnectivityMonitor;

// One end-to-end scenario: a machine of its own, the emulator as the service, the real
// drive services the front end starts, and the front end in this process. Members end
// in reverse order: the front end first, then the services (input closed, mount
// cleared), then the emulator, then the folders, so a failed check mid-way still
// leaves no process and no mount behind.
class Scenario {
 public:
  Scenario();
  ~Scenario();

  // Starts the emulator, points both programs at it and resets the front end's
  // process-wide values as a fresh start of the program has them. timing holds
  // test-only periods of the drive service ("name=ms,..."), empty for the product's.
  bool start(const QString& timing, QString* error);

  ScenarioHome home;
  Emulator emulator;
  DriveServices drives{home.mountPoint()};
  ServiceData service{emulator};
  std::unique_ptr<FrontEnd> front;
  SettableConnectivityMonitor* network = nullptr;

  QString login() const { return emulator.demoLogin(); }
  QString password() const { return emulator.demoPassword(); }
  QString token() const { return emulator.demoToken(); }

  // Builds and shows a new front end window, as a start of the program does.
  FrontEnd& startFrontEnd();
  // Signs in through the form of a freshly started front end and waits for the list.
  bool signInWithForm();
  bool mounted() const { return scenario_files::isMounted(home.mountPoint()); }
  bool waitForMount();
  bool waitForNoMount();
  // Picks count for the playlist and waits until its row shows "Synced".
  bool syncPlaylist(const QString& playlistId, const QString& count);

  // The user's settings as the service gives them to the drive service.
  QJsonObject settings();
  // The playlist's folder on the drive, by its catalogue position and name.
  QString playlistFolder(const QString& playlistId);
  // The playlist's first count tracks and their file names on the drive, in list order.
  QJsonArray tracks(const QString& playlistId, int count);
  QStringList trackNames(const QJsonArray& tracks);

  // What a person needs to see when a check fails: the rows' states and the log tail.
  QString details() const;
};
