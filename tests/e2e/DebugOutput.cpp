/*
 * Keeps every Qt message in one string behind a mutex, appended by a handler chained in front of
 * the previous one.
 */
#include "DebugOutput.h"

#include <QMutex>
#include <QMutexLocker>
#include <QtGlobal>

namespace debug_output {
namespace {

QMutex mutex;
QString messages;  // guarded by mutex
QtMessageHandler previous = nullptr;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  {
    QMutexLocker lock(&mutex);
    messages += message;
    messages += u'\n';
  }
  if (previous) previous(type, context, message);
}

}  // namespace

void install() {
  // The static initialiser runs once, so collect is never chained in front of itself.
  static const bool installed = [] {
    previous = qInstallMessageHandler(collect);
    return true;
  }();
  Q_UNUSED(installed);
}

void clear() {
  QMutexLocker lock(&mutex);
  messages.clear();
}

QString collected() {
  QMutexLocker lock(&mutex);
  return messages;
}

}  // namespace debug_output
