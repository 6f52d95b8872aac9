/*
 * Keeps the desktop preferences in an INI file under the generic config folder. Each getter and
 * setter opens its own QSettings, so every call reads or writes the file afresh.
 */
#include "app/DesktopSettings.h"

#include <QSettings>
#include <QStandardPaths>

namespace desktop_settings {
namespace {

const QString kCloseChoice = QStringLiteral("window/closeChoice");
const QString kNoticeShown = QStringLiteral("window/backgroundNoticeShown");
const QString kDownloadLimit = QStringLiteral("network/downloadLimit");

// Returns a new settings object each time. A value set on the temporary object is written out when
// that object is destroyed.
QSettings settings() {
  return QSettings(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                       QStringLiteral("/zornet/desktop.conf"),
                   QSettings::IniFormat);
}

}  // namespace

CloseChoice closeChoice() {
  const QString stored = settings().value(kCloseChoice).toString();
  if (stored == u"keep-running") return CloseChoice::KeepRunning;
  if (stored == u"quit") return CloseChoice::Quit;
  // A missing or unrecognised value reads as Ask.
  return CloseChoice::Ask;
}

void setCloseChoice(CloseChoice choice) {
  QSettings stored = settings();
  switch (choice) {
    case CloseChoice::Ask:
      // Ask is stored by removing the key, so it reads the same as never having chosen.
      stored.remove(kCloseChoice);
      return;
    case CloseChoice::KeepRunning:
      stored.setValue(kCloseChoice, QStringLiteral("keep-running"));
      return;
    case CloseChoice::Quit:
      stored.setValue(kCloseChoice, QStringLiteral("quit"));
      return;
  }
}

qint64 downloadLimit() {
  bool ok = false;
  const qint64 stored = settings().value(kDownloadLimit).toLongLong(&ok);
  // Text that is not a number, zero, or a negative value all read as 0, which means off.
  return ok && stored > 0 ? stored : 0;
}

void setDownloadLimit(qint64 bytesPerSecond) {
  QSettings stored = settings();
  // Zero or a negative limit removes the key, so downloadLimit() reads it back as 0.
  if (bytesPerSecond > 0)
    stored.setValue(kDownloadLimit, bytesPerSecond);
  else
    stored.remove(kDownloadLimit);
}

bool backgroundNoticeShown() {
  return settings().value(kNoticeShown, false).toBool();
}

void setBackgroundNoticeShown() {
  settings().setValue(kNoticeShown, true);
}

}  // namespace desktop_settings
