#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

#include "Result.h"

class ChildProcess;

// The front end's side of the drive service's life: starting it once per run,
// writing commands to it, and the refresh of the stored audio format that goes
// with a start. Used on the UI thread only.
namespace drive_control {

// Starts the drive service with "-token" and token unless config::process is
// already held. started runs with the new process once it runs (after it is held
// in config::process); a failed start is logged and leaves process absent. Both
// are dropped when context is destroyed first. Returns false when a process was
// already held and nothing was started.
bool start(const QString& token, QObject* context, std::function<void(ChildProcess*)> started);

// Writes one command line to the held process. Fails when none is held, or when
// its standard input is not connected ("stdio is not connected").
Status writeCommand(const QByteArray& line);

// Asks the API host for the user's audio format ("/api2/zorn_drive_gui") and
// stores it upper-cased as "format". Failures end it silently (debug output only).
void refreshFormat(const QString& token, QObject* context);

}  // namespace drive_control
