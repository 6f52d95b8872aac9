#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QString>

class Emulator;

// What the service says, asked of the emulator over HTTPS the way its clients ask,
// and what the drive must make of it. The tests compare the drive against this, so
// it is written from the service's side and shares nothing with the drive service.
class ServiceData {
 public:
  explicit ServiceData(Emulator& emulator) : emulator_(emulator) {}

  // The user's catalogue as the drive service fetches it, in order.
  QJsonArray catalogue(const QString& token);
  // The first count tracks of a playlist (all of them when count is 0).
  QJsonArray tracks(const QString& playlistId, const QString& token, int count = 0);
  // The listening reports the service received so far.
  QJsonArray reports();
  // The bytes a media host sends for track in the requested format; empty on failure.
  // The request goes to the track's first server by name, as the drive's does.
  QByteArray download(const QJsonObject& track, int uid, const QString& format,
                      const QString& token);

 private:
  Emulator& emulator_;
  QNetworkAccessManager network_;
};

namespace drive_names {

// The format asked of the media host and the file extension for a track, by the
// user's settings format and the track's "file_format".
struct AudioChoice {
  QString format;
  QString extension;
};
AudioChoice audioChoice(const QString& settingsFormat, const QString& fileFormat);

// The folder of the playlist at catalogue position: "NN. name".
QString folderName(int position, const QString& name);
// The file of the track at list position: "NNN. artist - title (post).ext", with
// every character outside the allowed set dropped.
QString trackName(int position, const QJsonObject& track, const QString& settingsFormat);

}  // namespace drive_names
