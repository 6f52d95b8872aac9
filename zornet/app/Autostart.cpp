#include "app/Autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace autostart {
namespace {

// An Exec argument as the desktop-entry format reads it: quoted when it holds
// anything but plain characters, with the four reserved ones escaped; a percent
// sign is doubled so it is not taken for a field code.
QString quotedArgument(QString argument) {
  argument.replace(u'%', QStringLiteral("%%"));
  static const QString plain =
      QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+%");
  bool needsQuotes = argument.isEmpty();
  for (QChar c : argument) needsQuotes = needsQuotes || !plain.contains(c);
  if (!needsQuotes) return argument;
  QString quoted;
  for (QChar c : argument) {
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
    quoted += c;
  }
  // In a desktop entry's value a backslash is itself escaped once more.
  quoted.replace(u'\\', QStringLiteral("\\\\"));
  return u'"' + quoted + u'"';
}

}  // namespace

QString entryPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/autostart/zornet.desktop");
}

bool isEnabled() {
  return QFileInfo::exists(entryPath());
}

QByteArray entryText(const QString& program) {
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Zornet\n"
             "Comment=Keeps your playlists on the drive\n"
             "Exec=%1 --background\n"
             "Icon=zornet\n"
             "Terminal=false\n"
             "X-GNOME-Autostart-enabled=true\n")
      .arg(quotedArgument(program))
      .toUtf8();
}

Status setEnabled(bool enabled, const QString& program) {
  const QString path = entryPath();
  if (!enabled) {
    if (!QFileInfo::exists(path) || QFile::remove(path)) return success();
    return failure(QStringLiteral("cannot remove ") + path);
  }
  if (!QDir().mkpath(QFileInfo(path).path())) {
    return failure(QStringLiteral("cannot make ") + QFileInfo(path).path());
  }
  QSaveFile file(path);
  const QString started = program.isEmpty() ? QCoreApplication::applicationFilePath() : program;
  if (!file.open(QIODevice::WriteOnly) || file.write(entryText(started)) < 0 || !file.commit()) {
    return failure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
  }
  return success();
}

}  // namespace autostart
