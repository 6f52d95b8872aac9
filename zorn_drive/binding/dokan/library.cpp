/*
 * Loads the platform's file-system library from the system folder alone and checks the version it
 * reports before the drive mounts. Load wraps the module in a Library right after loading, so
 * FreeLibrary runs on each error return after that point. It then finds DokanVersion through
 * Function and compares its answer with kVersionAbove.
 */
#include "binding/dokan/library.h"

#include <string>

namespace zorn::binding::dokan {
namespace {

// As the library's documentation declares it: ULONG DokanVersion(VOID).
using VersionFunction = ULONG(WINAPI*)();

// The narrow spelling of kLibraryName, used only in error text.
constexpr char kLibraryText[] = "dokan1.dll";

}  // namespace

Result<Library> Library::Load() {
  HMODULE module = ::LoadLibraryExW(kLibraryName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) {
    const DWORD error = ::GetLastError();
    // Only a missing library is NotFound; any other load failure is IoError with the system's
    // error number.
    if (error == ERROR_MOD_NOT_FOUND || error == ERROR_FILE_NOT_FOUND)
      return Status::NotFound(std::string("the file-system library ") + kLibraryText +
                              " is not installed in the system folder");
    return Status::IoError(std::string("the file-system library ") + kLibraryText +
                           " could not be loaded (error " + std::to_string(error) + ")");
  }
  Library library(module, 0);
  // Through void (*)(), the generic function type, as the compiler expects a cast between
  // function types to go.
  auto version = reinterpret_cast<VersionFunction>(
      reinterpret_cast<void (*)()>(library.Function("DokanVersion")));
  if (!version)
    return Status::IoError(std::string("the file-system library ") + kLibraryText +
                           " has no DokanVersion");
  library.version_ = version();
  // The bound is exclusive: a reported 120 is refused and 121 passes.
  if (library.version_ <= kVersionAbove)
    return Status::IoError(std::string("the file-system library ") + kLibraryText + " is version " +
                           std::to_string(library.version_) + "; a version above " +
                           std::to_string(kVersionAbove) + " is needed");
  return library;
}

FARPROC Library::Function(const char* name) const {
  // A default or moved-from Library has no module, so lookups on it yield nullptr without calling
  // GetProcAddress.
  return module_ ? ::GetProcAddress(module_, name) : nullptr;
}

}  // namespace zorn::binding::dokan
