/*
 * Names the drive's folders and tracks and builds the indexes that find them by name. BuildFolders
 * names the catalogue's kept playlists. FolderIndexCache::Current rebuilds that index only when
 * StillValid sees a new catalogue pointer, a changed kept flag or a new generation. NameTracks
 * names a playlist's current list and stores a TrackNameIndex, which TrackNamed rebuilds once the
 * playlist's list is another one. In stable naming, both passes first keep earlier names and then
 * hand out new ones through Unused.
 */
#include "drive/drive_naming.h"

#include <fmt/format.h>

#include <unordered_set>

#include "drive/track_naming.h"
#include "tree/zorn_fs.h"

namespace zorn {
namespace {

// `base`, or "base (2)", "base (3)", ... (before the extension of a file name), the first
// that `used` does not hold yet; taken into `used`.
std::string Unused(const std::string& base, std::string_view extension,
                   std::unordered_set<std::string>& used) {
  std::string name = base;
  // The base itself is tried first, so the first duplicate becomes "base (2)", the next "base
  // (3)".
  for (int n = 2; used.contains(name); ++n) {
    const std::string suffix = fmt::format(" ({})", n);
    // The extension must end base: with base "A - B.mp3" and extension ".mp3", the stem is "A - B"
    // and the name "A - B (2).mp3"; with "" the whole base is the stem.
    const std::string stem = base.substr(0, base.size() - extension.size());
    name = binding::ShortenedName(stem + suffix + std::string(extension));
    // A stem cut to make room would lose the suffix: cut the stem instead.
    if (!name.ends_with(suffix + std::string(extension))) {
      // Room for the suffix and extension within kMaxNameBytes; stepping back over UTF-8
      // continuation bytes (10xxxxxx) makes the cut fall before a character's lead byte, never
      // inside a character.
      size_t keep = binding::kMaxNameBytes - suffix.size() - extension.size();
      while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
      name = stem.substr(0, keep) + suffix + std::string(extension);
    }
  }
  // Taken at once, so a later call with the same base moves on to the next number.
  used.insert(name);
  return name;
}

std::string_view ExtensionOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  // The last dot decides, and the dot is kept: "a.b.mp3" gives ".mp3"; a name without a dot has no
  // extension.
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

bool Listed(const zornFile& track) {
  // A track with no size or no name cannot be opened by name.
  return track.Sizebyte != 0 && !track.Filename.empty();
}

// The index of the listed tracks of `list`. The caller holds the playlist's lock.
std::shared_ptr<const TrackNameIndex> IndexTracks(std::shared_ptr<const TrackList> list) {
  auto index = std::make_shared<TrackNameIndex>();
  index->byName.reserve(list->size());
  for (const auto& track : *list) {
    MutexLock lock(track->mu);
    // emplace keeps the first track of a name; a later one with the same name is not indexed.
    if (Listed(*track)) index->byName.emplace(track->Filename.str(), track);
  }
  index->list = std::move(list);
  return index;
}

std::shared_ptr<const FolderIndex> BuildFolders(const zornRootDir& root, uint64_t generation) {
  auto index = std::make_shared<FolderIndex>();
  index->generation = generation;
  index->catalogue = root.Playlists.Playlists.load();
  // A catalogue not yet loaded lists no folders, while index->catalogue keeps the null that
  // StillValid compares.
  const auto list = index->catalogue ? index->catalogue : std::make_shared<const PlaylistList>();
  index->kept.reserve(list->size());
  for (const auto& pl : *list) index->kept.push_back(pl->Download);
  const bool stable = root.Names == Naming::kStable;
  std::vector<std::string> names(list->size());
  if (stable) {
    // Names given earlier come first, so a new playlist with a taken name gets " (2)".
    std::unordered_set<std::string> used;
    for (size_t i = 0; i < list->size(); ++i) {
      zornPlaylistDir& pl = *(*list)[i];
      MutexLock lock(pl.mu);
      if (!index->kept[i]) {
        pl.FolderName.clear();  // a name stays only while the playlist is kept
        continue;
      }
      // A name already held by an earlier playlist is not kept: that playlist is named afresh in
      // the second pass.
      if (!pl.FolderName.empty() && used.insert(pl.FolderName).second) names[i] = pl.FolderName;
    }
    for (size_t i = 0; i < list->size(); ++i) {
      if (!index->kept[i] || !names[i].empty()) continue;
      zornPlaylistDir& pl = *(*list)[i];
      MutexLock lock(pl.mu);
      std::string base = ShowableName(pl.Name);
      // A name with nothing showable (such as "..") falls back to "Playlist".
      if (base.empty()) base = "Playlist";
      pl.FolderName = names[i] = Unused(base, "", used);
    }
  } else {
    for (size_t i = 0; i < list->size(); ++i) {
      if (!index->kept[i]) continue;
      zornPlaylistDir& pl = *(*list)[i];
      MutexLock lock(pl.mu);
      // i counts every catalogue entry, kept or not: the playlist "Mix" at place 3 becomes "03.
      // Mix" even if it is the only kept one.
      names[i] = ShowableName(fmt::format("{:02d}. {}", i, pl.Name));
    }
  }
  for (size_t i = 0; i < list->size(); ++i)
    if (index->kept[i]) index->listed.push_back({std::move(names[i]), (*list)[i]});
  index->byName.reserve(index->listed.size());
  // The keys are views into listed's names; listed is complete before this, so the views stay
  // valid.
  for (size_t i = 0; i < index->listed.size(); ++i) index->byName.emplace(index->listed[i].name, i);
  return index;
}

bool StillValid(const FolderIndex& index, const zornRootDir& root, uint64_t generation) {
  if (index.generation != generation) return false;
  const auto list = root.Playlists.Playlists.load();
  // Pointers are compared: a newly fetched catalogue makes a new index even with the same
  // playlists.
  if (list != index.catalogue) return false;
  // No catalogue then and none now: the empty index still holds.
  if (!list) return true;
  for (size_t i = 0; i < list->size(); ++i)
    if ((*list)[i]->Download != index.kept[i]) return false;
  return true;
}

}  // namespace

std::string_view NamingText(Naming naming) {
  return naming == Naming::kStable ? "stable" : "numbered";
}

std::optional<Naming> NamingFromText(std::string_view text) {
  if (text == "stable") return Naming::kStable;
  if (text == "numbered") return Naming::kNumbered;
  return std::nullopt;
}

std::string ShowableName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Control bytes and DEL are dropped; bytes from 0x80 up pass, so UTF-8 names stay whole.
    if (c == '/')
      out += "\u2215";
    else if (c == '\\')
      out += "\u29F5";
    else if (u >= 0x20 && u != 0x7F)
      out.push_back(c);
  }
  // "." and ".." would name the directory itself or its parent.
  if (out == "." || out == "..") return {};
  return binding::ShortenedName(std::move(out));
}

std::shared_ptr<const FolderIndex> FolderIndexCache::Current(const zornRootDir& root) {
  // The generation is read before the index, so a Changed() during a build leaves that build stale
  // for the next lookup.
  const uint64_t generation = generation_.load();
  if (auto index = index_.load(); index && StillValid(*index, root, generation)) return index;
  std::lock_guard lock(buildMu_);
  // Checked again under buildMu_: callers that raced past the first check build the index once.
  if (auto index = index_.load(); index && StillValid(*index, root, generation)) return index;
  auto index = BuildFolders(root, generation);
  index_.store(index);
  return index;
}

NamesById GivenNames(const TrackList& list) {
  NamesById names;
  names.reserve(list.size());
  for (const auto& track : list) {
    MutexLock lock(track->mu);
    // Unnamed tracks are left out, so stable naming names them anew.
    if (!track->Filename.empty()) names.emplace(track->Id.str(), track->Filename.str());
  }
  return names;
}

void NameTracks(zornPlaylistDir& playlist, const NamesById& before) {
  zornFs& fs = *myFileSystem;
  auto settings = fs.root().Settings.load();
  const std::string format = settings ? settings->Format : "";
  const bool stable = fs.root().Names == Naming::kStable;
  const auto tracks = playlist.TracksSnapshot();
  std::vector<std::string> names(tracks->size());
  if (stable) {
    // A track keeps the name it was given; new tracks are named in list order after.
    std::unordered_set<std::string> used;
    for (size_t p = 0; p < tracks->size(); ++p) {
      auto given = before.find((*tracks)[p]->Id.str());
      // A given name already taken by an earlier track in list order is not kept.
      if (given != before.end() && used.insert(given->second).second) names[p] = given->second;
    }
    for (size_t p = 0; p < tracks->size(); ++p) {
      if (!names[p].empty()) continue;
      zornFile& track = *(*tracks)[p];
      MutexLock lock(track.mu);
      const MediaFormat media = FormatFor(format, track.FileFormat);
      // Shortened before Unused, so ExtensionOf sees the extension that survived the cut.
      const std::string base = binding::ShortenedName(
          StableDisplayName(track.Artist, track.Title, track.Post, media.extension));
      names[p] = Unused(base, ExtensionOf(base), used);
    }
  } else {
    for (size_t p = 0; p < tracks->size(); ++p) {
      zornFile& track = *(*tracks)[p];
      MutexLock lock(track.mu);
      const MediaFormat media = FormatFor(format, track.FileFormat);
      // The list place p in the name tells tracks apart; no duplicate check is made here.
      names[p] = binding::ShortenedName(DisplayName(static_cast<int64_t>(p), track.Artist,
                                                    track.Title, track.Post, media.extension));
    }
  }
  // Names are only stored after all are chosen, each under the track's lock and saveMu held for
  // writing.
  for (size_t p = 0; p < tracks->size(); ++p) {
    zornFile& track = *(*tracks)[p];
    MutexLock lock(track.mu);
    WriterLock state_lock(fs.saveMu);
    track.Filename = std::move(names[p]);
  }
  // Built from the same snapshot, so TrackNamed finds list equal to tracks and reuses the index.
  playlist.trackNames = IndexTracks(tracks);
}

std::shared_ptr<zornFile> TrackNamed(zornPlaylistDir& playlist, std::string_view name) {
  MutexLock lock(playlist.mu);
  auto tracks = playlist.TracksSnapshot();
  // A list laid in place by other means than a naming (the state file) is indexed as it is.
  if (!playlist.trackNames || playlist.trackNames->list != tracks)
    playlist.trackNames = IndexTracks(std::move(tracks));
  const auto& byName = playlist.trackNames->byName;
  auto it = byName.find(std::string(name));
  // A name from an older list is simply not found, rather than leading to another track.
  return it == byName.end() ? nullptr : it->second;
}

std::shared_ptr<zornPlaylistDir> FolderNamed(const zornRootDir& root, std::string_view name) {
  auto index = root.folderNames.Current(root);
  auto it = index->byName.find(name);
  // The index is held through the lookup, which keeps alive the names the keys view.
  return it == index->byName.end() ? nullptr : index->listed[it->second].playlist;
}

std::string FolderNameOf(const zornRootDir& root, const zornPlaylistDir& playlist) {
  auto index = root.folderNames.Current(root);
  for (const auto& entry : index->listed)
    if (entry.playlist.get() == &playlist) return entry.name;
  return {};
}

std::string PlaylistFileName(std::string_view folder) {
  return binding::ShortenedName(std::string(folder) + ".m3u8");
}

void SwitchNaming(zornRootDir& root, Naming naming) {
  // exchange gives back the old naming: asking for the one in use changes nothing.
  if (root.Names.exchange(naming) == naming) return;
  // Folders are renamed lazily at the next lookup; tracks are renamed below at once.
  root.folderNames.Changed();
  const auto playlists = root.Playlists.Snapshot();
  for (const auto& pl : *playlists) {
    MutexLock lock(pl->mu);
    // Names of the other naming are no names to keep.
    NameTracks(*pl, {});
  }
}

}  // namespace zorn
