/*
 * Computes, from the service side, what the drive should show and hold: it fetches the catalogue,
 * track lists and listening reports from the emulator, downloads media the way the drive does, and
 * derives folder and file names. catalogue() and tracks() feed folderName() and trackName(), which
 * Scenario joins into paths on the mount. Each query goes through the emulator's control call with
 * the token percent-encoded. download() is the one call that opens its own HTTPS connection,
 * through the held network manager, and waits for it by spinning the event loop.
 */
#include "ServiceData.h"

#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTest>
#include <QUrl>

#include "Emulator.h"

namespace {

// Percent-encodes so a token or id holding "&", "=" or "+" cannot split or change the query.
QString encoded(const QString& value) {
  return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

}  // namespace

QJsonArray ServiceData::catalogue(const QString& token) {
  // A missing "playlists" key yields an empty array.
  return emulator_.control("GET", QStringLiteral("/api2/playlists/?token=") + encoded(token))
      .toObject()
      .value(QStringLiteral("playlists"))
      .toArray();
}

QJsonArray ServiceData::tracks(const QString& playlistId, const QString& token, int count) {
  QString query = QStringLiteral("/api2/playlists/tracks/?id=%1&token=%2&GEO=RU")
                      .arg(encoded(playlistId), encoded(token));
  // Zero or a negative count adds no limit, so the whole list is asked for.
  if (count > 0) query += QStringLiteral("&count=%1").arg(count);
  return emulator_.control("GET", query).toArray();
}

QJsonArray ServiceData::reports() {
  return emulator_.control("GET", QStringLiteral("/_control/reports")).toArray();
}

QByteArray ServiceData::download(const QJsonObject& track, int uid, const QString& format,
                                 const QString& token) {
  // Only the first entry of a comma-separated list is used, e.g. "3,7" gives "3", so the host is
  // "n3.zornet.localhost".
  const QString server = track.value(QStringLiteral("srv")).toString().section(u',', 0, 0);
  // The media hosts are names under the site domain that resolve to loopback; the
  // request is sent to the loopback address and names its host as the drive's does.
  QUrl url(QStringLiteral("https://127.0.0.1:%1/download/%2?user=%3&format=%4&country-code=RU")
               .arg(emulator_.port())
               .arg(track.value(QStringLiteral("id")).toString())
               .arg(uid)
               .arg(format));
  QNetworkRequest request(url);
  const QString host = QStringLiteral("n%1.zornet.localhost").arg(server);
  request.setRawHeader("Host", QStringLiteral("%1:%2").arg(host).arg(emulator_.port()).toUtf8());
  request.setRawHeader("Cookie", "token=" + token.toUtf8());
  request.setPeerVerifyName(host);
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  // The emulator's CA is added to the default ones so its certificate is accepted.
  tls.addCaCertificates(QSslCertificate::fromPath(emulator_.caFile(), QSsl::Pem));
  request.setSslConfiguration(tls);
  QNetworkReply* reply = network_.get(request);
  // On timeout the abort makes error() non-zero, so the result below is empty.
  if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 30000)) reply->abort();
  const bool ok = reply->error() == QNetworkReply::NoError &&
                  reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
  const QByteArray body = reply->readAll();
  // Deferred, since the reply belongs to the network manager's event handling.
  reply->deleteLater();
  return ok ? body : QByteArray();
}

namespace drive_names {

AudioChoice audioChoice(const QString& settingsFormat, const QString& fileFormat) {
  // "128" wins over any file format; "flac" picks flac or wav only for a matching file format, and
  // every other case, "flac" with another format included, falls back to mp3.
  if (settingsFormat == u"128") return {QStringLiteral("mp3low"), QStringLiteral("mp3")};
  if (settingsFormat == u"flac" && fileFormat == u"FLAC") {
    return {QStringLiteral("flac"), QStringLiteral("flac")};
  }
  if (settingsFormat == u"flac" && fileFormat == u"WAV") {
    return {QStringLiteral("wav"), QStringLiteral("wav")};
  }
  return {QStringLiteral("mp3"), QStringLiteral("mp3")};
}

QString folderName(int position, const QString& name) {
  // The field width is a minimum: position 3 of "Jazz" gives "03. Jazz", position 120 gives "120.
  // Jazz".
  return QStringLiteral("%1. %2").arg(position, 2, 10, QLatin1Char('0')).arg(name);
}

QString trackName(int position, const QJsonObject& track, const QString& settingsFormat) {
  // Letters, marks and digits of every script stay, with a few signs; emoji variation
  // selectors go with their emoji.
  static const QRegularExpression dropped(
      QStringLiteral("(?:[^\\p{L}\\p{M}\\p{N}\\-().\\[\\]'&$ ]|[\\x{FE00}-\\x{FE0F}])+"));
  const QString extension =
      audioChoice(settingsFormat, track.value(QStringLiteral("file_format")).toString()).extension;
  // The multi-argument arg() fills %2 to %5 in one pass, so a "%1" inside a title is not
  // substituted again; e.g. position 5 gives "005. Artist - Title (post).mp3".
  QString name = QStringLiteral("%1. %2 - %3 (%4).%5")
                     .arg(position, 3, 10, QLatin1Char('0'))
                     .arg(track.value(QStringLiteral("artist")).toString(),
                          track.value(QStringLiteral("title")).toString(),
                          track.value(QStringLiteral("post")).toString(), extension);
  // Removal runs over the whole formatted name; the template's own dots, dashes, brackets and
  // spaces are in the allowed set and stay.
  return name.remove(dropped);
}

}  // namespace drive_names
