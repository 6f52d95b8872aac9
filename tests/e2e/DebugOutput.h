#pragma once

#include <QString>

// Everything the program writes through Qt's message handler (qDebug, qInfo, qWarning,
// qCritical), from any thread, kept so a test can search the front end's debug output.
// Messages still reach the console as before.
namespace debug_output {

// Installs the collecting handler in front of the current one, which still receives
// every message. Qt Test puts its own handler in place when a run begins, so call this
// from initTestCase. A second call changes nothing.
void install();
// Forgets what was collected so far.
void clear();
// What was collected since the last clear, one message a line.
QString collected();

}  // namespace debug_output
