// NTSTATUS values spoken at the drive boundary.
//
// The drive objects answer in the terms of the Windows file-system library: an error that
// must reach the library unchanged is a zorn::Status::Nt(code); any other error is answered
// as access denied (see results.h). The FUSE backend turns the codes into errno values.
#pragma once

#include <cstdint>

namespace zorn::binding {

using NtStatus = uint32_t;

inline constexpr NtStatus STATUS_SUCCESS = 0x00000000;
inline constexpr NtStatus STATUS_NOT_IMPLEMENTED = 0xC0000002;
inline constexpr NtStatus STATUS_INVALID_PARAMETER = 0xC000000D;
inline constexpr NtStatus STATUS_END_OF_FILE = 0xC0000011;
inline constexpr NtStatus STATUS_NO_MEMORY = 0xC0000017;
inline constexpr NtStatus STATUS_ACCESS_DENIED = 0xC0000022;
inline constexpr NtStatus STATUS_OBJECT_NAME_NOT_FOUND = 0xC0000034;
inline constexpr NtStatus STATUS_OBJECT_NAME_COLLISION = 0xC0000035;
inline constexpr NtStatus STATUS_OBJECT_PATH_NOT_FOUND = 0xC000003A;
inline constexpr NtStatus STATUS_DISK_FULL = 0xC000007F;
inline constexpr NtStatus STATUS_MEDIA_WRITE_PROTECTED = 0xC00000A2;
inline constexpr NtStatus STATUS_FILE_IS_A_DIRECTORY = 0xC00000BA;
inline constexpr NtStatus STATUS_UNEXPECTED_IO_ERROR = 0xC00000E9;
inline constexpr NtStatus STATUS_NOT_SUPPORTED = 0xC00000BB;
inline constexpr NtStatus STATUS_DIRECTORY_NOT_EMPTY = 0xC0000101;
inline constexpr NtStatus STATUS_NOT_A_DIRECTORY = 0xC0000103;
inline constexpr NtStatus STATUS_CANCELLED = 0xC0000120;

}  // namespace zorn::binding
