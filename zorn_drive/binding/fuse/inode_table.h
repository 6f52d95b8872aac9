// Inode numbers for the drive paths the kernel holds, and the translation of names
// between the kernel's "/" world and the drive's "\"-separated paths.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "binding/types.h"

namespace zorn::binding {

// Maps inode numbers to "\" paths while the kernel remembers them (each successful lookup
// adds a reference, each forget drops some). Numbers are never reused, so an inode the
// kernel still holds can never come to mean another path. Thread-safe.
class InodeTable {
 public:
  static constexpr uint64_t kRoot = 1;

  InodeTable();

  // Adds one kernel reference to `path` and returns its inode number.
  uint64_t Remember(const std::string& path);
  // Drops `count` references; an inode without references is forgotten (never the root).
  void Forget(uint64_t ino, uint64_t count);
  // The path of `ino`; no value when the kernel holds no such inode.
  std::optional<std::string> PathOf(uint64_t ino) const;
  // The inode of `path` when the kernel holds it, else 0.
  uint64_t Find(const std::string& path) const;
  // Moves `from` (and every path below it) to `to` after a rename was granted.
  void Rename(const std::string& from, const std::string& to);
  size_t Size() const;

 private:
  struct Node {
    std::string path;
    uint64_t refs = 0;
  };

  mutable std::mutex mu_;
  std::unordered_map<uint64_t, Node> nodes_;           // guarded by mu_
  std::unordered_map<std::string, uint64_t> by_path_;  // guarded by mu_
  uint64_t next_ino_ = kRoot + 1;                      // guarded by mu_
};

// The drive path of `name` inside the folder `parent` ("\" for the root).
std::string ChildPath(const std::string& parent, std::string_view name);

// A name the kernel may ask for: the drive's separator "\" cannot be part of one.
bool IsRequestableName(std::string_view name);

// A listing name as the kernel may show it: "/" and "\" (which a playlist or track name
// may hold) become the look-alikes U+2215 and U+29F5, and a name longer than kMaxNameBytes
// is shortened before its extension (at a character boundary). The drive finds its
// objects by their numbers, so the shown name still opens. Empty when the name cannot be
// shown at all.
std::string ListingName(std::string_view name);

}  // namespace zorn::binding
