#pragma once

#include <QString>

#include "Result.h"

// The folder where the drive service mounts the drive, as the service itself picks
// it: $ZORN_DRIVE_MOUNT, else ~/ZornDrive (Linux); the drive letter on Windows.
namespace drive_folder {

QString path();
// Shows the folder in the file manager. Fails when it cannot be handed over.
Status open();

}  // namespace drive_folder
