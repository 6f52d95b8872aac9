/*
 * Maps drive paths to inode numbers and back under one mutex, counting how often the kernel has
 * been told of each number. Remember hands out or reuses a number per path, Forget releases counts
 * and drops a node once they run out, and Rename rewrites the paths of a moved name and everything
 * below it. The root is fixed with path "\\" and is never forgotten.
 */
#include "binding/fuse/inode_table.h"

#include <vector>

namespace zorn::binding {

InodeTable::InodeTable() {
  nodes_[kRoot] = Node{"\\", 1};
  by_path_["\\"] = kRoot;
}

uint64_t InodeTable::Remember(const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = by_path_.find(path);
  if (it != by_path_.end()) {
    ++nodes_[it->second].refs;
    return it->second;
  }
  // Numbers only grow, so a forgotten inode's number is not handed out again by this table.
  uint64_t ino = next_ino_++;
  nodes_[ino] = Node{path, 1};
  by_path_[path] = ino;
  return ino;
}

void InodeTable::Forget(uint64_t ino, uint64_t count) {
  if (ino == kRoot) return;
  std::lock_guard lock(mu_);
  auto it = nodes_.find(ino);
  if (it == nodes_.end()) return;
  // With refs 3, Forget(ino, 2) leaves 1; a count of 3 or more removes the node.
  if (it->second.refs > count) {
    it->second.refs -= count;
    return;
  }
  auto named = by_path_.find(it->second.path);
  // After a rename replaced this node's path, that path may belong to another inode and must stay.
  if (named != by_path_.end() && named->second == ino) by_path_.erase(named);
  nodes_.erase(it);
}

std::optional<std::string> InodeTable::PathOf(uint64_t ino) const {
  std::lock_guard lock(mu_);
  auto it = nodes_.find(ino);
  // An empty path marks a target that a rename replaced; it has no path to give.
  if (it == nodes_.end() || it->second.path.empty()) return std::nullopt;
  return it->second.path;
}

uint64_t InodeTable::Find(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = by_path_.find(path);
  // 0 is the answer for a path the table does not hold.
  return it == by_path_.end() ? 0 : it->second;
}

void InodeTable::Rename(const std::string& from, const std::string& to) {
  std::lock_guard lock(mu_);
  // The trailing backslash keeps from "\a\b" from matching the sibling "\a\bc".
  const std::string below = from + "\\";
  std::vector<std::pair<std::string, uint64_t>> moved;
  for (auto it = by_path_.begin(); it != by_path_.end();) {
    const std::string& path = it->first;
    if (path == from || path.compare(0, below.size(), below) == 0) {
      // With from "\a" and to "\x", "\a\b\c" becomes "\x\b\c".
      moved.emplace_back(to + path.substr(from.size()), it->second);
      // New paths are inserted only after the scan, so they cannot be met again while iterating.
      it = by_path_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [path, ino] : moved) {
    // A replaced target keeps its inode number but no longer has a path of its own.
    auto old = by_path_.find(path);
    if (old != by_path_.end()) {
      nodes_[old->second].path.clear();
      by_path_.erase(old);
    }
    nodes_[ino].path = path;
    by_path_[path] = ino;
  }
}

size_t InodeTable::Size() const {
  std::lock_guard lock(mu_);
  return nodes_.size();
}

std::string ChildPath(const std::string& parent, std::string_view name) {
  std::string path = parent;
  // The root already ends in a backslash: ChildPath("\\", "f") is "\f", and ChildPath("\d", "f")
  // is "\d\f".
  if (path != "\\") path += '\\';
  path += name;
  return path;
}

bool IsRequestableName(std::string_view name) {
  return !name.empty() && name.find('\\') == std::string_view::npos;
}

std::string ListingName(std::string_view name) {
  // An empty result is returned for these two names.
  if (name == "." || name == "..") return {};
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '/') {
      out += "\u2215";
    } else if (c == '\\') {
      out += "\u29F5";
    } else if (c == '\0') {
      // Anything after an embedded NUL is dropped.
      break;
    } else {
      out += c;
    }
  }
  return ShortenedName(std::move(out));
}

}  // namespace zorn::binding
