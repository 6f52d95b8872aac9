/*
 * Builds each command line by hand from literal JSON pieces. Only playlist ids pass through
 * jsonStringContent, which borrows Qt's JSON writer for the escaping. Numbers are written with
 * QByteArray::number, and the rate limit is clamped at zero first.
 */
#include "drive/DriveCommands.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace drive_commands {

QByteArray jsonStringContent(const QString& text) {
  // Qt's writer escapes exactly what JSON requires; take the string out of ["..."].
  const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  // The compact form of a one-string array is [" + content + "], so dropping two bytes at each end
  // leaves the content. For example, a"b gives ["a\"b"], 8 bytes, and mid(2, 4) gives a\"b.
  return array.mid(2, array.size() - 4);
}

QByteArray download(const QString& playlistId, int count) {
  return QByteArrayLiteral("{\"download\":\"") + jsonStringContent(playlistId) +
         QByteArrayLiteral("\",\"count\":") + QByteArray::number(count) + QByteArrayLiteral("}\n");
}

QByteArray remove(const QString& playlistId) {
  return QByteArrayLiteral("{\"remove\":\"") + jsonStringContent(playlistId) +
         QByteArrayLiteral("\"}\n");
}

QByteArray names(bool stable) {
  return stable ? QByteArrayLiteral("{\"names\":\"stable\"}\n")
                : QByteArrayLiteral("{\"names\":\"numbered\"}\n");
}

QByteArray pause(bool paused) {
  return paused ? QByteArrayLiteral("{\"pause\":true}\n")
                : QByteArrayLiteral("{\"pause\":false}\n");
}

QByteArray metered(bool hold) {
  return hold ? QByteArrayLiteral("{\"metered\":true}\n")
              : QByteArrayLiteral("{\"metered\":false}\n");
}

QByteArray limit(qint64 bytesPerSecond) {
  // A negative rate becomes 0, which means no limit: -5 gives {"limit":0}.
  return QByteArrayLiteral("{\"limit\":") + QByteArray::number(qMax<qint64>(0, bytesPerSecond)) +
         QByteArrayLiteral("}\n");
}

QByteArray removeAll() {
  return QByteArrayLiteral("{\"remove_all\": \"exit\"}\n");
}

}  // namespace drive_commands
