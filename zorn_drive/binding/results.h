// How the answers of the drive objects become the answers of the file-system library.
// One place decides, so every backend answers alike.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"
#include "binding/file_system.h"
#include "binding/ntstatus.h"

namespace zorn::binding {

// No error gives STATUS_SUCCESS, an NTSTATUS error passes unchanged, any other error gives
// STATUS_ACCESS_DENIED.
NtStatus ToNtStatus(const Status& status);

// As ToNtStatus, but the end of file on a read is success.
NtStatus ReadAnswer(const Status& status);

// The answer to an open. An open without error that did not create its object, asked with
// disposition supersede, open-if or overwrite-if, is answered STATUS_OBJECT_NAME_COLLISION,
// which the library takes as opening the existing object.
NtStatus CreateAnswer(const CreateData& data, const CreateResult& result);

// The error logged through FileSystem::ErrorPrint when a request arrives on an open that
// got no object: "INVALID FILE: " + operation + " " + the path quoted.
Status InvalidFileError(std::string_view operation, std::string_view path);

// `text` in double quotes with backslashes, quotes and control characters escaped.
std::string Quote(std::string_view text);

// The errno a POSIX caller sees for an answer (ACCESS_DENIED -> EACCES,
// OBJECT_PATH_NOT_FOUND -> ENOENT, OBJECT_NAME_COLLISION -> EEXIST, ...); 0 for success.
int ErrnoOf(NtStatus status);

}  // namespace zorn::binding
