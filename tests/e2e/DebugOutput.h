#pragma once

#include <QString>

// Everything the program writes through Qt's message handler (qDebug, qInfo, qWarning,
// qCritical), from any thread, kept so a test can search the front end's debug output.
// Messages still reach the console as before.
namespace debug_output {

// Installs the collecting handler; call once, before the application object exists.
void install();
// Forgets what was collected so far.
void clear();
// What was collected since the last clear, one message a line.
QString collected();

}  // namespace debug_output
