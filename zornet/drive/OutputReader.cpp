/*
 * Splits chunks of service output at newlines, carries an unfinished tail over to the next chunk
 * and decodes each line as strict UTF-8, stopping for good at the first malformed one.
 */
#include "drive/OutputReader.h"

#include <QStringDecoder>

Result<QString> OutputReader::decodeStrict(const QByteArray& bytes) {
  QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  QString text = decoder(bytes);
  if (decoder.hasError()) return failure(QStringLiteral("malformed UTF-8 in the drive output"));
  return text;
}

Result<QStringList> OutputReader::feed(const QByteArray& chunk) {
  if (stopped_) return failure(QStringLiteral("the drive output is no longer read"));
  QByteArray bytes = pending_ + chunk;
  // With no newline lastEnd is -1, so the whole chunk waits and no line is read; after "x\ny" only
  // "y" waits.
  const qsizetype lastEnd = bytes.lastIndexOf('\n');
  pending_ = bytes.mid(lastEnd + 1);
  bytes.truncate(lastEnd + 1);

  QStringList lines;
  for (const QByteArray& part : bytes.split('\n')) {
    if (part.isEmpty()) continue;
    Result<QString> line = decodeStrict(part);
    if (!line.ok()) {
      stopped_ = true;
      pending_.clear();
      return line.error();
    }
    lines << line.value();
  }
  return lines;
}
