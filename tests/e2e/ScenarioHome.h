#pragma once

#include <QString>
#include <QTemporaryDir>

// One scenario's machine: a temporary folder holding the user's home with its cache
// and configuration folders, the front end's working folder and the drive's mount
// point. While it lives, the process's environment (HOME, XDG_CACHE_HOME,
// XDG_CONFIG_HOME, XDG_DATA_HOME, ZORN_DRIVE_MOUNT) and working directory point there, and the
// front end's store is opened afresh inside it. The destructor puts the working
// directory back and closes the store; it must outlive every program of the scenario.
class ScenarioHome {
 public:
  ScenarioHome();
  ~ScenarioHome();
  ScenarioHome(const ScenarioHome&) = delete;
  ScenarioHome& operator=(const ScenarioHome&) = delete;

  // False when a folder could not be made or entered.
  bool valid() const { return valid_; }

  QString home() const { return root_.filePath(QStringLiteral("home")); }
  QString cacheDir() const { return home() + QStringLiteral("/.cache"); }
  QString configDir() const { return home() + QStringLiteral("/.config"); }
  QString dataDir() const { return home() + QStringLiteral("/.local/share"); }
  QString workDir() const { return root_.filePath(QStringLiteral("work")); }
  QString mountPoint() const { return root_.filePath(QStringLiteral("drive")); }

  // The drive service's storage folder and its files.
  QString storageDir() const { return cacheDir() + QStringLiteral("/ZornDrive"); }
  QString stateFile() const { return storageDir() + QStringLiteral("/playlists.json"); }
  QString driveLog() const;
  // The front end's store and the key file that seals its token without a keyring.
  QString storeFolder() const { return dataDir() + QStringLiteral("/zornet"); }
  QString storeFile() const { return storeFolder() + QStringLiteral("/zornet.db"); }
  QString keyFile() const { return configDir() + QStringLiteral("/zornet/token.key"); }

 private:
  QTemporaryDir root_;
  QString previousDirectory_;
  bool valid_ = false;
};

namespace scenario_files {

// The whole content of path; empty when it cannot be read.
QByteArray read(const QString& path);
// True while something is mounted at path (an absolute path without spaces).
bool isMounted(const QString& path);
// Lazily detaches a mount left behind; harmless when nothing is mounted.
void unmount(const QString& path);
// The names in folder, sorted, without "." and "..".
QStringList entries(const QString& folder);

}  // namespace scenario_files
