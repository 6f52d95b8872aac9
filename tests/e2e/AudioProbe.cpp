/*
 * Runs ffprobe and ffmpeg as child processes and turns what they print into an AudioProbe. The
 * shared helper starts a program, waits within time limits, and returns its standard output, its
 * standard error and whether it exited normally with code zero. `of` reads ffprobe's JSON answer
 * into the struct's fields, and `decodeErrors` returns what ffmpeg reports while decoding the
 * whole file to a null output.
 */
#include "AudioProbe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace {

struct Run {
  bool ok = false;
  QByteArray out;
  QByteArray err;
};

Run run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  Run result;
  // A program that does not start within 10 seconds, or still runs after 60, gives ok false and
  // this fixed text in place of the tool's standard error.
  if (!process.waitForStarted(10000)) {
    result.err = program.toUtf8() + " cannot be started";
    return result;
  }
  if (!process.waitForFinished(60000)) {
    // The process is killed, then given up to 5 more seconds to end before this call returns.
    process.kill();
    process.waitForFinished(5000);
    result.err = program.toUtf8() + " did not finish";
    return result;
  }
  result.out = process.readAllStandardOutput();
  result.err = process.readAllStandardError();
  result.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
  return result;
}

}  // namespace

AudioProbe AudioProbe::of(const QString& path) {
  AudioProbe probe;
  const Run ran =
      run(QStringLiteral("ffprobe"),
          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
           QStringLiteral("format=format_name,duration:format_tags:stream=codec_name,"
                          "sample_rate,channels,bit_rate"),
           QStringLiteral("-of"), QStringLiteral("json"), path});
  if (!ran.ok) {
    probe.error = QString::fromUtf8(ran.err);
    return probe;
  }
  const QJsonObject answer = QJsonDocument::fromJson(ran.out).object();
  const QJsonObject format = answer.value(QStringLiteral("format")).toObject();
  const QJsonObject stream = answer.value(QStringLiteral("streams")).toArray().first().toObject();
  probe.container = format.value(QStringLiteral("format_name")).toString();
  // ffprobe writes the duration as a JSON string, so it is read as text and converted; a missing
  // one gives 0.
  probe.seconds = format.value(QStringLiteral("duration")).toString().toDouble();
  probe.codec = stream.value(QStringLiteral("codec_name")).toString();
  // sample_rate and bit_rate arrive as strings and channels as a number, hence the different
  // conversions; a missing field gives 0.
  probe.sampleRate = stream.value(QStringLiteral("sample_rate")).toString().toInt();
  probe.channels = stream.value(QStringLiteral("channels")).toInt();
  probe.bitRate = stream.value(QStringLiteral("bit_rate")).toString().toInt();
  const QJsonObject tags = format.value(QStringLiteral("tags")).toObject();
  // Keys are lowered so a test finds "TITLE" and "title" under "title"; when two keys differ only
  // in case, the one inserted later replaces the earlier.
  for (auto it = tags.begin(); it != tags.end(); ++it)
    probe.tags.insert(it.key().toLower(), it.value().toString());
  // A run that succeeds but names no container still counts as a failure, and the raw answer goes
  // into the error.
  if (probe.container.isEmpty()) probe.error = QStringLiteral("no format in ") + ran.out;
  return probe;
}

QString AudioProbe::decodeErrors(const QString& path) {
  const Run ran = run(QStringLiteral("ffmpeg"),
                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                       QStringLiteral("-i"), path, QStringLiteral("-f"), QStringLiteral("null"),
                       QStringLiteral("-")});
  // With "-v error" ffmpeg prints only errors, so an empty text means a clean decode; a failure
  // that printed nothing gets this fixed text instead.
  if (!ran.ok && ran.err.isEmpty()) return QStringLiteral("ffmpeg failed without a message");
  return QString::fromUtf8(ran.err).trimmed();
}
