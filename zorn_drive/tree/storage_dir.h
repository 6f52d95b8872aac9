// The storage folder: private to the user who runs the service.
//
// It holds paid tracks, the listening log and the state file, so no other local user may
// read it, and nobody else may place anything in it (a symbolic link named like a cache
// file would make the service write or read elsewhere).
#pragma once

#include <string>

#include "base/status.h"

namespace zorn {

// Creates `path` (one level, mode 0700) when it is missing, then checks it: it must be a
// folder (not a symbolic link), owned by the process's user, and writable by nobody else;
// otherwise the error says which of these fails. A folder that passes is tightened to 0700
// and every regular file of the user's in it to 0600 (earlier versions left them readable
// by everyone). `mkdirErr` receives the errno of the creation (0 when it was created).
Status PrepareStorageDir(const std::string& path, int* mkdirErr);

}  // namespace zorn
