// The platform's user-mode file-system library (version 1.x), loaded when the drive is
// mounted rather than linked: the service starts, and says why it cannot mount, on a
// machine where the library is not installed.
//
// Only the system folder is searched, never the program's folder or the current one, so a
// library of the same name put beside the program is not loaded in its place.
#pragma once

#include <windows.h>

#include <cstdint>
#include <utility>

#include "base/status.h"

namespace zorn::binding::dokan {

// The library's file name, and the oldest version it may report that the drive does not
// accept (DokanVersion(): 100 times the major version plus the minor one, so 120 is 1.2.0).
inline constexpr wchar_t kLibraryName[] = L"dokan1.dll";
inline constexpr uint32_t kVersionAbove = 120;

class Library {
 public:
  // Loads the library from the system folder and checks the version it reports. An error
  // names the library and says what is missing or too old.
  static Result<Library> Load();

  Library() = default;
  Library(Library&& o) noexcept
      : module_(std::exchange(o.module_, nullptr)), version_(o.version_) {}
  Library& operator=(Library&& o) noexcept {
    if (this != &o) {
      Free();
      module_ = std::exchange(o.module_, nullptr);
      version_ = o.version_;
    }
    return *this;
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() { Free(); }

  // The version the library reported.
  uint32_t version() const { return version_; }
  // The address of an exported function, or nullptr.
  FARPROC Function(const char* name) const;

 private:
  Library(HMODULE module, uint32_t version) : module_(module), version_(version) {}
  void Free() {
    if (module_) ::FreeLibrary(module_);
    module_ = nullptr;
  }

  HMODULE module_ = nullptr;
  uint32_t version_ = 0;
};

}  // namespace zorn::binding::dokan
