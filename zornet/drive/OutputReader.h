#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "Result.h"

// Cuts the drive service's output into lines. The bytes of every line must be
// well-formed UTF-8: a malformed sequence is an error, not a replacement
// character, and it ends the reading for good (the service never sends one, so
// what follows cannot be trusted). A line cut off at the end of a chunk waits for
// the rest in the next chunk.
class OutputReader {
 public:
  // The complete, non-empty lines of chunk (with any carried-over start), in
  // order; the error when a line is malformed. Lines before the malformed one are
  // lost with it, as the whole chunk is refused.
  Result<QStringList> feed(const QByteArray& chunk);

  bool stopped() const { return stopped_; }
  // Bytes of an incomplete line waiting for the next chunk.
  const QByteArray& pending() const { return pending_; }

  // Decodes bytes as strict UTF-8.
  static Result<QString> decodeStrict(const QByteArray& bytes);

 private:
  QByteArray pending_;
  bool stopped_ = false;
};
