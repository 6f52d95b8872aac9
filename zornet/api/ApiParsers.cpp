#include "api/ApiParsers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>
#include <cmath>
#include <limits>

namespace api_parsers {
namespace {

// n ÷ d (d > 0) rounded to the nearest whole number, halves away from zero.
__int128 divideRounded(__int128 n, __int128 d) {
  const __int128 quotient = n / d;
  const __int128 remainder = n % d;
  const __int128 twice = remainder < 0 ? -2 * remainder : 2 * remainder;
  if (twice < d) return quotient;
  return n < 0 ? quotient - 1 : quotient + 1;
}

QString decimal(__int128 value) {
  if (value == 0) return QStringLiteral("0");
  const bool negative = value < 0;
  QString digits;
  for (; value != 0; value /= 10) {
    const int digit = static_cast<int>(value % 10);
    digits.prepend(QChar(u'0' + (digit < 0 ? -digit : digit)));
  }
  if (negative) digits.prepend(u'-');
  return digits;
}

// The size of a playlist of this many seconds, in gigabytes as the estimate line
// shows it: 40 kB for every second of audio (320 kbit/s). The duration is already
// the whole playlist's, so the track count plays no part. Below 10 GB one decimal
// tells a 0.1 GB playlist from a 1.2 GB one; above, whole gigabytes are enough.
// Computed in tenths on 128 bits so every 64-bit duration is written exactly.
QString estimatedGigabytes(qint64 seconds) {
  const __int128 tenths = divideRounded(static_cast<__int128>(seconds), 2500);
  if (tenths > -100 && tenths < 100) {
    const __int128 magnitude = tenths < 0 ? -tenths : tenths;
    return (tenths < 0 ? QStringLiteral("-") : QString()) + decimal(magnitude / 10) +
           QStringLiteral(".") + decimal(magnitude % 10);
  }
  return decimal(divideRounded(static_cast<__int128>(seconds), 25000));
}

// One playlist's summary.
QJsonObject summarise(const QJsonObject& playlist) {
  QString tracks = QStringLiteral("unknown");
  QString size = QStringLiteral("unknown");
  qint64 seconds = 0;
  const QJsonValue count = playlist.value(QStringLiteral("count_track"));
  const QJsonValue duration = playlist.value(QStringLiteral("duration"));
  const auto missing = [](const QJsonValue& v) { return v.isUndefined() || v.isNull(); };
  if (!missing(count) && !missing(duration)) {
    const std::optional<qint64> c =
        count.isString() ? parseDecimal(count.toString()) : std::nullopt;
    const std::optional<qint64> s =
        duration.isString() ? parseDecimal(duration.toString()) : std::nullopt;
    if (c && s) {
      size = estimatedGigabytes(*s);
      tracks = count.toString();
      seconds = *s;
    }
    // Otherwise the playlist shows "No info", like one without the fields: one
    // odd element must not cost the user the whole list.
  }
  QJsonObject summary;
  summary.insert(QStringLiteral("id"), playlist.value(QStringLiteral("id")));
  summary.insert(QStringLiteral("name"), playlist.value(QStringLiteral("name")));
  summary.insert(QStringLiteral("cover"), playlist.value(QStringLiteral("cover")));
  summary.insert(QStringLiteral("tracks"), tracks);
  summary.insert(QStringLiteral("duration"),
                 roundHalfAwayFromZero(static_cast<double>(seconds) / 60));
  summary.insert(QStringLiteral("size"), size);
  return summary;
}

// The id as the key of "match": text as it stands, a number in decimal.
QString matchKey(const QJsonValue& id) {
  if (id.isString()) return id.toString();
  return id.toVariant().toString();
}

}  // namespace

Result<QJsonObject> parseAnswer(const QByteArray& body) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // Decoding happens when the result becomes a QString.
  const QString decoded = decoder.decode(body);
  Q_UNUSED(decoded);
  if (decoder.hasError()) {
    return failure(QStringLiteral("the answer is not valid UTF-8"));
  }
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError) {
    return failure(QStringLiteral("the answer is not JSON: ") + error.errorString());
  }
  if (!document.isObject()) return failure(QStringLiteral("the answer is not a JSON object"));
  return document.object();
}

std::optional<QString> textField(const QJsonObject& answer, const QString& name) {
  const QJsonValue value = answer.value(name);
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

Result<UserDetails> parseUserDetails(const QJsonObject& answer) {
  const QJsonValue userInfo = answer.value(QStringLiteral("user_info"));
  if (!userInfo.isObject()) return failure(QStringLiteral("the answer has no user_info"));
  const QJsonObject user = userInfo.toObject();
  const QJsonValue status = user.value(QStringLiteral("status_new"));
  if (!status.isObject()) return failure(QStringLiteral("the answer has no status_new"));
  const auto orNull = [](const QJsonValue& v) { return v.isUndefined() ? QJsonValue() : v; };
  return UserDetails{orNull(user.value(QStringLiteral("login"))),
                     orNull(user.value(QStringLiteral("avatar"))),
                     orNull(status.toObject().value(QStringLiteral("icon")))};
}

Result<QString> parseFormat(const QJsonObject& answer) {
  const std::optional<QString> format = textField(answer, QStringLiteral("format"));
  if (!format) return failure(QStringLiteral("the drive settings have no format"));
  return format->toUpper();
}

Result<QString> parseSessionToken(const QString& signInAnswer) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(signInAnswer.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    return failure(QStringLiteral("the sign-in answer is not a JSON object"));
  }
  const std::optional<QString> token = textField(document.object(), QStringLiteral("token"));
  if (!token) return failure(QStringLiteral("the sign-in answer has no token"));
  return *token;
}

Result<QJsonObject> gatherInfo(const QJsonValue& playlists) {
  if (!playlists.isArray()) return failure(QStringLiteral("there is no playlist list"));
  QJsonObject result;
  QJsonArray own;
  QJsonArray liked;
  QJsonObject match;
  for (const QJsonValue& element : playlists.toArray()) {
    if (!element.isObject()) {
      // Nothing of it can be shown; the others still can.
      result.insert(QStringLiteral("match"), match);
      continue;
    }
    const QJsonObject playlist = element.toObject();
    const QJsonObject summary = summarise(playlist);
    const QJsonValue id = playlist.value(QStringLiteral("id"));
    const QJsonValue category = playlist.value(QStringLiteral("category"));
    if (category == QJsonValue(QStringLiteral("own")) || id == QJsonValue(QStringLiteral("0"))) {
      match.insert(matchKey(id), QJsonArray{QStringLiteral("own"), own.size()});
      own.append(summary);
      result.insert(QStringLiteral("own"), own);
    } else if (category == QJsonValue(QStringLiteral("liked"))) {
      match.insert(matchKey(id), QJsonArray{QStringLiteral("liked"), liked.size()});
      liked.append(summary);
      result.insert(QStringLiteral("liked"), liked);
    }
    result.insert(QStringLiteral("match"), match);
  }
  return result;
}

std::optional<qint64> parseDecimal(const QString& text) {
  qsizetype at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) negative = text[at++] == u'-';
  if (at == text.size()) return std::nullopt;
  qint64 value = 0;
  for (; at < text.size(); ++at) {
    const char16_t ch = text[at].unicode();
    if (ch < u'0' || ch > u'9') return std::nullopt;
    const int digit = ch - u'0';
    if (value > (std::numeric_limits<qint64>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

qint64 roundHalfAwayFromZero(double value) {
  return static_cast<qint64>(std::round(value));
}

}  // namespace api_parsers
