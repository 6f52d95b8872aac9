#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

#include "Result.h"

// Pure functions over the service's answers: no network, no store, no widgets.
namespace api_parsers {

// An answer body as the front end judges it: strict UTF-8 (a malformed sequence is
// an error), then JSON, which must be an object.
Result<QJsonObject> parseAnswer(const QByteArray& body);

// A text field of an answer; absent when missing or not text.
std::optional<QString> textField(const QJsonObject& answer, const QString& name);

// What "/api2/info/" tells about the user. Values are kept as sent (possibly null).
struct UserDetails {
  QJsonValue login;
  QJsonValue avatar;
  QJsonValue icon;
};
// Fails when "user_info" or its "status_new" is not an object.
Result<UserDetails> parseUserDetails(const QJsonObject& answer);

// The user's audio format from "/api2/zorn_drive_gui", in upper case. Fails when
// "format" is not text.
Result<QString> parseFormat(const QJsonObject& answer);

// The session token of a sign-in answer given as text. Fails when the text is not
// a JSON object or "token" is not text.
Result<QString> parseSessionToken(const QString& signInAnswer);

// The summary of a playlist list for the playlists screen: "own" and "liked" lists
// of playlist summaries ("id", "name", "cover", "tracks", "duration", "size") and
// "match" from playlist id to [category, position]. Fails only when playlists is
// not a list: an element that is not an object is skipped, and one whose
// "count_track" or "duration" is not decimal text gets "unknown" tracks and size
// (its row shows "No info"), like one without them.
Result<QJsonObject> gatherInfo(const QJsonValue& playlists);

// A whole number written in decimal digits, with an optional sign; nothing else.
std::optional<qint64> parseDecimal(const QString& text);

// Rounds to the nearest whole number, halves away from zero (0.5 → 1, -0.5 → -1).
qint64 roundHalfAwayFromZero(double value);

}  // namespace api_parsers
