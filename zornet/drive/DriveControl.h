#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

#include "Result.h"

// The refresh of the stored audio format that goes with the start of the drive
// service (the service's own life is DriveSession's). Used on the UI thread only.
namespace drive_control {

// Asks the API host for the user's audio format ("/api2/zorn_drive_gui") and
// stores it upper-cased as "format". Failures end it silently (debug output only).
void refreshFormat(const QString& token, QObject* context);

}  // namespace drive_control
