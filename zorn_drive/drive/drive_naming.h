// The names of the drive's folders and tracks, and the indexes that find an object by its
// whole name.
//
// Two namings: numbered (the default) puts the playlist's place in the catalogue before a
// folder's name and the track's place in its list before a track's name; stable names a
// folder by the playlist's name alone and a track as "Artist - Title (Post).ext". A stable
// name, once given, stays with its playlist or track (by id) while it is kept, across
// reorders and restarts; a second item with the same name gets " (2)", " (3)", in the order
// the items first appeared. Either way a path opens only the object whose name it spells
// out in full: after a reorder an old name is not found rather than another track.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/atomic_shared.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace zorn {

class zornFile;
class zornPlaylistDir;
class zornRootDir;

using TrackList = std::vector<std::shared_ptr<zornFile>>;
using PlaylistList = std::vector<std::shared_ptr<zornPlaylistDir>>;

enum class Naming { kNumbered, kStable };

// "stable" or "numbered"; and back (nothing for any other text).
std::string_view NamingText(Naming naming);
std::optional<Naming> NamingFromText(std::string_view text);

// Track names by track id, as a list had them before it changed.
using NamesById = std::unordered_map<std::string, std::string>;

// The kept playlists' folders, in catalogue order, and each one's by its name.
struct FolderIndex {
  struct Entry {
    std::string name;
    std::shared_ptr<zornPlaylistDir> playlist;
  };
  // What the index was made of: it stays valid while these are what they were.
  std::shared_ptr<const PlaylistList> catalogue;
  std::vector<bool> kept;
  uint64_t generation = 0;

  std::vector<Entry> listed;
  std::unordered_map<std::string_view, size_t> byName;  // views into `listed`
};

// The root's folder names, made again only when the catalogue, a kept flag or the naming
// changed: a lookup costs one pass over the kept flags and a hash look-up.
class FolderIndexCache {
 public:
  std::shared_ptr<const FolderIndex> Current(const zornRootDir& root);
  // The naming changed: the next lookup names the folders again.
  void Changed() { generation_.fetch_add(1); }

 private:
  std::mutex buildMu_;
  AtomicShared<const FolderIndex> index_;
  std::atomic<uint64_t> generation_{1};
};

// A playlist's listed tracks by name, made from the list it names.
struct TrackNameIndex {
  std::shared_ptr<const TrackList> list;
  std::unordered_map<std::string, std::shared_ptr<zornFile>> byName;
};

// The track names of `list` by track id. The caller holds the playlist's lock.
NamesById GivenNames(const TrackList& list);

// Names every track of the playlist's current list by the naming in use and indexes them.
// `before` holds the names by id that the tracks had before the list last changed: stable
// naming keeps them. The caller holds the playlist's lock (which the analysis cannot see
// through the reference).
void NameTracks(zornPlaylistDir& playlist, const NamesById& before) ZORN_NO_THREAD_SAFETY_ANALYSIS;

// The listed track of the playlist named `name`, or null. Takes the playlist's lock.
std::shared_ptr<zornFile> TrackNamed(zornPlaylistDir& playlist, std::string_view name);

// The kept playlist whose folder is named `name`, with that name's listing, or null.
std::shared_ptr<zornPlaylistDir> FolderNamed(const zornRootDir& root, std::string_view name);

// The folder name of a kept playlist (empty when it has none, that is when it is not kept).
std::string FolderNameOf(const zornRootDir& root, const zornPlaylistDir& playlist);

// The name of the playlist file in a folder named `folder`.
std::string PlaylistFileName(std::string_view folder);

// A name as every file system here can show it: no control characters, the look-alikes
// U+2215 and U+29F5 for "/" and "\", at most 255 bytes (cut before a short extension, at
// a character boundary).
std::string ShowableName(std::string_view name);

// Switches the naming: the folders and every playlist's tracks are named again.
void SwitchNaming(zornRootDir& root, Naming naming);

}  // namespace zorn
