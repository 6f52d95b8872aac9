// The front end's summary of the service's playlist list (`gatherInfo`).
//
// The input is the list as the service may send it (any JSON; bytes that are not JSON
// give an undefined value). Checks, when a summary is made:
//   - it holds only "own", "liked" and "match";
//   - every "match" entry is [category, position] naming a summary that exists, and that
//     summary's id is the entry's key;
//   - every summary is an object whose "tracks" and "size" are texts and "duration" a
//     number.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>
#include <cstddef>
#include <cstdint>

#include "api/ApiParsers.h"
#include "fuzz_check.h"

namespace {

QString KeyOf(const QJsonValue& id) {
  return id.isString() ? id.toString() : id.toVariant().toString();
}

void CheckSummaries(const QJsonObject& result, const QString& category) {
  if (!result.contains(category)) return;
  FUZZ_CHECK(result.value(category).isArray());
  for (const QJsonValue& summary : result.value(category).toArray()) {
    FUZZ_CHECK(summary.isObject());
    const QJsonObject s = summary.toObject();
    FUZZ_CHECK(s.value(QStringLiteral("tracks")).isString());
    FUZZ_CHECK(s.value(QStringLiteral("size")).isString());
    FUZZ_CHECK(s.value(QStringLiteral("duration")).isDouble());
  }
}

void CheckMatch(const QJsonObject& result) {
  const QJsonObject match = result.value(QStringLiteral("match")).toObject();
  for (auto it = match.begin(); it != match.end(); ++it) {
    const QJsonArray pair = it.value().toArray();
    FUZZ_CHECK(pair.size() == 2);
    const QString category = pair.at(0).toString();
    FUZZ_CHECK(category == QLatin1String("own") || category == QLatin1String("liked"));
    const QJsonArray list = result.value(category).toArray();
    const qint64 position = pair.at(1).toInteger(-1);
    FUZZ_CHECK(position >= 0 && position < list.size());
    FUZZ_CHECK(KeyOf(list.at(position).toObject().value(QStringLiteral("id"))) == it.key());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QJsonDocument doc = QJsonDocument::fromJson(bytes);
  const QJsonValue playlists = doc.isArray()    ? QJsonValue(doc.array())
                               : doc.isObject() ? QJsonValue(doc.object())
                                                : QJsonValue(QJsonValue::Undefined);
  const Result<QJsonObject> info = api_parsers::gatherInfo(playlists);
  if (!info.ok()) return 0;
  const QJsonObject& result = info.value();
  for (const QString& key : result.keys())
    FUZZ_CHECK(key == QLatin1String("own") || key == QLatin1String("liked") ||
               key == QLatin1String("match"));
  CheckSummaries(result, QStringLiteral("own"));
  CheckSummaries(result, QStringLiteral("liked"));
  CheckMatch(result);
  return 0;
}
