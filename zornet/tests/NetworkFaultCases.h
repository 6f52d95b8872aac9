// The network-fault table of the front end's calls: which call meets which fault and
// what the caller must see, the emulator paths, and the bytes the faults send.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QString>
#include <QUrl>

namespace network_faults {

enum class Call {
  EmailLogin,
  BrowserLogin,
  UserDetails,
  DriveSettings,
  PlaylistList,
  FormatRefresh,
  Picture
};

enum class Fault {
  Refused,               // nothing listens on the port
  DroppedMidBody,        // the connection ends before the announced length
  DroppedWithoutLength,  // the same without a Content-Length: the cut looks like the end
  SlowHead,              // the head comes later than any limit the call has
  SlowBody,              // the body comes late (only heads have a limit)
  HtmlErrorPage,         // 502 with a proxy's HTML page
  HugeErrorPage,         // 502 with an HTML page of several MiB
  Garbage,               // bytes that are neither UTF-8 nor JSON
  WrongTypedJson,        // JSON whose fields have the wrong types
  HugeBody,              // a good answer of several MiB
  NoContentLength,       // a good answer that ends with the connection
  Status500ValidBody,    // status 500 with the usual body
};

struct Row {
  Call call;
  Fault fault;
  // Sign-in calls: "ok", "<absent>" or the start of "failure: ..."; the playlist list:
  // "fresh" or "stored"; the format refresh: "FLAC" or "kept"; pictures: "picture" or
  // "fallback".
  const char* expected;
};

constexpr int kHugeSize = 4 * 1024 * 1024;
constexpr int kSlowMs = 700;
constexpr int kListHeadLimitMs = 500;  // the list's 2-second head limit, shortened

// A browser sign-in key pair, made as the sign-in screen makes it.
inline const QString kKeyBackend = QString::fromLatin1(
    QCryptographicHash::hash("Xy3kP9qLm2Zr8TbW4vNc7HsD1fGj6AeQ", QCryptographicHash::Md5).toHex());
inline const QString kKeyDesktop = QString::fromLatin1(
    QCryptographicHash::hash(kKeyBackend.left(16).toUtf8(), QCryptographicHash::Md5).toHex());

inline const Row kTable[] = {
    // The form sign-in: no time limit; any answer that is not a whole good one fails it.
    {Call::EmailLogin, Fault::Refused, "failure: request to"},
    {Call::EmailLogin, Fault::DroppedMidBody, "failure: request to"},
    {Call::EmailLogin, Fault::DroppedWithoutLength, "failure: the answer is not JSON"},
    {Call::EmailLogin, Fault::SlowHead, "ok"},
    {Call::EmailLogin, Fault::SlowBody, "ok"},
    {Call::EmailLogin, Fault::HtmlErrorPage, "failure: the answer is not JSON"},
    {Call::EmailLogin, Fault::HugeErrorPage, "failure: the answer is not JSON"},
    {Call::EmailLogin, Fault::Garbage, "failure: the answer is not valid UTF-8"},
    {Call::EmailLogin, Fault::WrongTypedJson, "failure: "},
    {Call::EmailLogin, Fault::HugeBody, "ok"},
    {Call::EmailLogin, Fault::NoContentLength, "ok"},
    {Call::EmailLogin, Fault::Status500ValidBody, "ok"},
    // The browser sign-in poll, after the browser confirmed the key.
    {Call::BrowserLogin, Fault::Refused, "failure: request to"},
    {Call::BrowserLogin, Fault::DroppedMidBody, "failure: request to"},
    {Call::BrowserLogin, Fault::DroppedWithoutLength, "failure: the answer is not JSON"},
    {Call::BrowserLogin, Fault::SlowHead, "ok"},
    {Call::BrowserLogin, Fault::SlowBody, "ok"},
    {Call::BrowserLogin, Fault::HtmlErrorPage, "failure: the answer is not JSON"},
    {Call::BrowserLogin, Fault::HugeErrorPage, "failure: the answer is not JSON"},
    {Call::BrowserLogin, Fault::Garbage, "failure: the answer is not valid UTF-8"},
    {Call::BrowserLogin, Fault::WrongTypedJson, "failure: "},
    {Call::BrowserLogin, Fault::HugeBody, "ok"},
    {Call::BrowserLogin, Fault::NoContentLength, "ok"},
    {Call::BrowserLogin, Fault::Status500ValidBody, "ok"},
    // The user's details asked for by a sign-in (on the web host, as the sign-in itself,
    // so a closed port is the sign-in's row).
    {Call::UserDetails, Fault::DroppedMidBody, "failure: request to"},
    {Call::UserDetails, Fault::DroppedWithoutLength, "failure: the answer is not JSON"},
    {Call::UserDetails, Fault::SlowHead, "ok"},
    {Call::UserDetails, Fault::SlowBody, "ok"},
    {Call::UserDetails, Fault::HtmlErrorPage, "failure: the answer is not JSON"},
    {Call::UserDetails, Fault::HugeErrorPage, "failure: the answer is not JSON"},
    {Call::UserDetails, Fault::Garbage, "failure: the answer is not valid UTF-8"},
    {Call::UserDetails, Fault::WrongTypedJson, "failure: the answer has no user_info"},
    {Call::UserDetails, Fault::HugeBody, "ok"},
    {Call::UserDetails, Fault::NoContentLength, "ok"},
    {Call::UserDetails, Fault::Status500ValidBody, "ok"},
    // The drive settings asked for by a sign-in (on the API host).
    {Call::DriveSettings, Fault::Refused, "failure: request to"},
    {Call::DriveSettings, Fault::DroppedMidBody, "failure: request to"},
    {Call::DriveSettings, Fault::DroppedWithoutLength, "failure: the answer is not JSON"},
    {Call::DriveSettings, Fault::SlowHead, "ok"},
    {Call::DriveSettings, Fault::SlowBody, "ok"},
    {Call::DriveSettings, Fault::HtmlErrorPage, "failure: the answer is not JSON"},
    {Call::DriveSettings, Fault::HugeErrorPage, "failure: the answer is not JSON"},
    {Call::DriveSettings, Fault::Garbage, "failure: the answer is not valid UTF-8"},
    {Call::DriveSettings, Fault::WrongTypedJson, "failure: "},
    {Call::DriveSettings, Fault::HugeBody, "ok"},
    {Call::DriveSettings, Fault::NoContentLength, "ok"},
    {Call::DriveSettings, Fault::Status500ValidBody, "ok"},
    // The playlist list: the stored copy whenever the answer is not a whole good one.
    {Call::PlaylistList, Fault::Refused, "stored"},
    {Call::PlaylistList, Fault::DroppedMidBody, "stored"},
    {Call::PlaylistList, Fault::DroppedWithoutLength, "stored"},
    {Call::PlaylistList, Fault::SlowHead, "stored"},
    {Call::PlaylistList, Fault::SlowBody, "fresh"},
    {Call::PlaylistList, Fault::HtmlErrorPage, "stored"},
    {Call::PlaylistList, Fault::HugeErrorPage, "stored"},
    {Call::PlaylistList, Fault::Garbage, "stored"},
    {Call::PlaylistList, Fault::WrongTypedJson, "stored"},
    {Call::PlaylistList, Fault::HugeBody, "fresh"},
    {Call::PlaylistList, Fault::NoContentLength, "fresh"},
    {Call::PlaylistList, Fault::Status500ValidBody, "fresh"},
    // The format refresh after the drive service started: failures are silent.
    {Call::FormatRefresh, Fault::Refused, "kept"},
    {Call::FormatRefresh, Fault::DroppedMidBody, "kept"},
    {Call::FormatRefresh, Fault::DroppedWithoutLength, "kept"},
    {Call::FormatRefresh, Fault::SlowHead, "FLAC"},
    {Call::FormatRefresh, Fault::SlowBody, "FLAC"},
    {Call::FormatRefresh, Fault::HtmlErrorPage, "kept"},
    {Call::FormatRefresh, Fault::HugeErrorPage, "kept"},
    {Call::FormatRefresh, Fault::Garbage, "kept"},
    {Call::FormatRefresh, Fault::WrongTypedJson, "kept"},
    {Call::FormatRefresh, Fault::HugeBody, "FLAC"},
    {Call::FormatRefresh, Fault::NoContentLength, "FLAC"},
    {Call::FormatRefresh, Fault::Status500ValidBody, "FLAC"},
    // Pictures (covers, the user's): the fallback symbol whenever no whole picture came.
    {Call::Picture, Fault::Refused, "fallback"},
    {Call::Picture, Fault::DroppedMidBody, "fallback"},
    {Call::Picture, Fault::DroppedWithoutLength, "fallback"},
    {Call::Picture, Fault::SlowHead, "picture"},
    {Call::Picture, Fault::SlowBody, "picture"},
    {Call::Picture, Fault::HtmlErrorPage, "fallback"},
    {Call::Picture, Fault::HugeErrorPage, "fallback"},
    {Call::Picture, Fault::Garbage, "fallback"},
    {Call::Picture, Fault::HugeBody, "picture"},
    {Call::Picture, Fault::NoContentLength, "picture"},
    {Call::Picture, Fault::Status500ValidBody, "fallback"},
};

inline const char* callName(Call call) {
  switch (call) {
    case Call::EmailLogin:
      return "email_login";
    case Call::BrowserLogin:
      return "browser_login";
    case Call::UserDetails:
      return "user_details";
    case Call::DriveSettings:
      return "drive_settings";
    case Call::PlaylistList:
      return "playlist_list";
    case Call::FormatRefresh:
      return "format_refresh";
    case Call::Picture:
      return "picture";
  }
  return "?";
}

inline const char* faultName(Fault fault) {
  switch (fault) {
    case Fault::Refused:
      return "refused";
    case Fault::DroppedMidBody:
      return "dropped_mid_body";
    case Fault::DroppedWithoutLength:
      return "dropped_without_length";
    case Fault::SlowHead:
      return "slow_head";
    case Fault::SlowBody:
      return "slow_body";
    case Fault::HtmlErrorPage:
      return "html_error_page";
    case Fault::HugeErrorPage:
      return "huge_error_page";
    case Fault::Garbage:
      return "garbage";
    case Fault::WrongTypedJson:
      return "wrong_typed_json";
    case Fault::HugeBody:
      return "huge_body";
    case Fault::NoContentLength:
      return "no_content_length";
    case Fault::Status500ValidBody:
      return "status_500_valid_body";
  }
  return "?";
}

inline QString pathOf(Call call) {
  switch (call) {
    case Call::EmailLogin:
      return QStringLiteral("/api2/auth/");
    case Call::BrowserLogin:
      return QStringLiteral("/api2/authByHash/") + kKeyBackend;
    case Call::UserDetails:
      return QStringLiteral("/api2/info/");
    case Call::DriveSettings:
    case Call::FormatRefresh:
      return QStringLiteral("/api2/zorn_drive_gui");
    case Call::PlaylistList:
      return QStringLiteral("/api2/playlists/index");
    case Call::Picture:
      return QStringLiteral("/images/avatars/1015.png");
  }
  return QStringLiteral("/");
}

// A port that refuses connections: bound, so nobody else takes it, but not listening.
class RefusingPort {
 public:
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  QUrl url() const { return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port_)); }

 private:
  int fd_;
  int port_ = 0;
};

// Bytes that are neither UTF-8 nor JSON nor a picture.
inline QByteArray garbage() {
  QByteArray bytes(600, '\0');
  QRandomGenerator random(7);
  for (char& c : bytes) c = static_cast<char>(random.bounded(256));
  bytes[0] = '\xff';
  bytes[1] = '\0';
  return bytes;
}

// A PNG of noise, which does not compress: several MiB.
inline QByteArray hugePicture() {
  QImage image(1100, 1100, QImage::Format_RGB32);
  QRandomGenerator random(11);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) line[x] = random.generate() | 0xff000000u;
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

inline QString compact(const QJsonObject& object) {
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

}  // namespace network_faults
