// The names of folders and tracks, numbered and stable, and the playlist file of a folder,
// on records without a mount (the mount tests follow the same rules through the kernel).
#include "drive/drive_naming.h"

#include <gtest/gtest.h>

#include <ostream>

#include "drive/playlist_file.h"
#include "drive_fixture.h"

namespace zorn {
namespace {

using testing::DriveFixture;

// One track as the service lists it; the size defaults to 1000 so it is listed, and a size of 0
// keeps it out of the listing.
struct ListedTrack {
  std::string id;
  std::string artist;
  std::string title;
  int64_t size = 1000;
};

// Lays `tracks` over the playlist's list by position, as a list refresh does, and names
// them the way the refresh does.
void RefreshNamed(zornPlaylistDir& pl, const std::vector<ListedTrack>& tracks) {
  MutexLock lock(pl.mu);
  const auto old = pl.TracksSnapshot();
  // The names are taken by id before the list changes, so NameTracks can give each id back its
  // earlier name under stable naming.
  const NamesById before = GivenNames(*old);
  auto fresh = std::make_shared<TrackList>();
  for (size_t i = 0; i < tracks.size(); ++i) {
    // Records are reused by position, not by id: the record at index i takes the new id, so a
    // stable name has to follow the id, not the record.
    auto rec = i < old->size() ? (*old)[i] : std::make_shared<zornFile>();
    MutexLock track_lock(rec->mu);
    rec->Id = tracks[i].id;
    rec->Artist = tracks[i].artist;
    rec->Title = tracks[i].title;
    // Post "P" gives the "(P)" part of every expected name.
    rec->Post = "P";
    rec->Sizebyte = tracks[i].size;
    fresh->push_back(rec);
  }
  pl.Tracks.store(fresh);
  NameTracks(pl, before);
}

// Each track id and its name, in list order.
std::vector<std::pair<std::string, std::string>> NamesOf(zornPlaylistDir& pl) {
  MutexLock lock(pl.mu);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& track : *pl.TracksSnapshot()) out.emplace_back(track->Id, track->Filename);
  return out;
}

using NamedTracks = std::vector<std::pair<std::string, std::string>>;

struct StableCase {
  const char* name;
  // Lists sent one after another, and the names expected once the last has been named.
  std::vector<std::vector<ListedTrack>> lists;  // the lists the service sends, one after another
  NamedTracks expected;                         // the names after the last
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const StableCase& c, std::ostream* os) {
  *os << c.name;
}

class StableTrackNamesTest : public ::testing::TestWithParam<StableCase> {};

TEST_P(StableTrackNamesTest, ANameStaysWithItsTrack) {
  const StableCase& c = GetParam();
  DriveFixture d;
  // Stable naming is set before any refresh, so every refresh in the case names that way.
  d.root().Names = Naming::kStable;
  auto pl = d.AddPlaylist("1", 10, {});
  for (const auto& list : c.lists) RefreshNamed(*pl, list);
  EXPECT_EQ(NamesOf(*pl), c.expected);
  // Every name opens its own track, and nothing else opens.
  for (const auto& [id, name] : c.expected) {
    auto track = TrackNamed(*pl, name);
    ASSERT_NE(track, nullptr) << name;
    EXPECT_EQ(track->CurrentId(), id);
  }
}

// x, y, z and w share artist and title, so their names collide and take numbers; u collides with
// none.
const ListedTrack kX{"x", "A", "T"}, kY{"y", "A", "T"}, kZ{"z", "A", "T"}, kW{"w", "A", "T"},
    kU{"u", "B", "U"};

// In "reordered", x, y and z get T, T (2) and T (3), and after the order z, x, y each keeps its
// own, so z stays "(3)" though it is first. In "new_duplicate_on_top" the new w takes the next
// free number, 3. In "name_freed_by_a_track_gone" x leaves, so the later w takes the freed plain
// name while y keeps "(2)".
INSTANTIATE_TEST_SUITE_P(
    Lists, StableTrackNamesTest,
    ::testing::Values(
        StableCase{"distinct", {{kX, kU}}, {{"x", "A - T (P).mp3"}, {"u", "B - U (P).mp3"}}},
        StableCase{
            "duplicates_in_order",
            {{kX, kY, kZ}},
            {{"x", "A - T (P).mp3"}, {"y", "A - T (P) (2).mp3"}, {"z", "A - T (P) (3).mp3"}}},
        StableCase{
            "reordered",
            {{kX, kY, kZ}, {kZ, kX, kY}},
            {{"z", "A - T (P) (3).mp3"}, {"x", "A - T (P).mp3"}, {"y", "A - T (P) (2).mp3"}}},
        StableCase{
            "new_duplicate_on_top",
            {{kX, kY}, {kW, kX, kY}},
            {{"w", "A - T (P) (3).mp3"}, {"x", "A - T (P).mp3"}, {"y", "A - T (P) (2).mp3"}}},
        StableCase{"name_freed_by_a_track_gone",
                   {{kX, kY}, {kY}, {kW, kY}},
                   {{"w", "A - T (P).mp3"}, {"y", "A - T (P) (2).mp3"}}},
        StableCase{"shrunk_and_grown",
                   {{kX, kU, kY}, {kU}, {kU, kX}},
                   {{"u", "B - U (P).mp3"}, {"x", "A - T (P).mp3"}}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(NumberedTrackNamesTest, AnOldNameAfterAReorderOpensNothing) {
  DriveFixture d;
  auto pl = d.AddPlaylist("1", 10, {});
  const ListedTrack a{"a", "Alpha", "One"}, b{"b", "Beta", "Two"};
  // Numbered names carry the three-digit index, so after a reorder a name opens only the track now
  // at that index with that text.
  RefreshNamed(*pl, {a, b});
  EXPECT_EQ(NamesOf(*pl),
            (NamedTracks{{"a", "000. Alpha - One (P).mp3"}, {"b", "001. Beta - Two (P).mp3"}}));
  RefreshNamed(*pl, {b, a});
  EXPECT_EQ(NamesOf(*pl),
            (NamedTracks{{"b", "000. Beta - Two (P).mp3"}, {"a", "001. Alpha - One (P).mp3"}}));
  EXPECT_EQ(TrackNamed(*pl, "000. Alpha - One (P).mp3"), nullptr);
  EXPECT_EQ(TrackNamed(*pl, "001. Beta - Two (P).mp3"), nullptr);
  EXPECT_EQ(TrackNamed(*pl, "001. Alpha - One (P).mp3")->CurrentId(), "a");
  // A track the service lists with size 0 is not listed, so its name opens nothing.
  RefreshNamed(*pl, {b, {"c", "Gamma", "Three", 0}});
  EXPECT_EQ(TrackNamed(*pl, "001. Gamma - Three (P).mp3"), nullptr);
}

TEST(NamingSwitchTest, SwitchingNamesEveryListAgainAndBack) {
  DriveFixture d;
  auto pl = d.AddPlaylist("1", 10, {});
  RefreshNamed(*pl, {kX, kY});
  // SwitchNaming renames the tracks and the folder of every playlist at once.
  SwitchNaming(d.root(), Naming::kStable);
  EXPECT_EQ(NamesOf(*pl), (NamedTracks{{"x", "A - T (P).mp3"}, {"y", "A - T (P) (2).mp3"}}));
  EXPECT_EQ(FolderNamed(d.root(), "Playlist 1"), pl);
  EXPECT_EQ(FolderNamed(d.root(), "00. Playlist 1"), nullptr);
  SwitchNaming(d.root(), Naming::kNumbered);
  // Under numbered naming the index alone tells the two "A - T" tracks apart, so no "(2)" is
  // added.
  EXPECT_EQ(NamesOf(*pl), (NamedTracks{{"x", "000. A - T (P).mp3"}, {"y", "001. A - T (P).mp3"}}));
  EXPECT_EQ(FolderNamed(d.root(), "00. Playlist 1"), pl);
  EXPECT_EQ(FolderNamed(d.root(), "Playlist 1"), nullptr);
}

// Folders by the playlist's name alone: duplicates numbered in the order they were named,
// a name kept while the playlist is kept, whatever the catalogue's order.
TEST(StableFolderNamesTest, DuplicatesAndReordersKeepEveryName) {
  DriveFixture d;
  d.root().Names = Naming::kStable;
  auto mixA = d.AddPlaylist("a", 10, {});
  auto other = d.AddPlaylist("o", 10, {});
  auto mixB = d.AddPlaylist("b", 10, {});
  // A count of 0 means not kept: the root listing leaves this playlist out.
  auto notKept = d.AddPlaylist("n", 0, {});
  for (const auto& pl : {mixA, mixB, notKept}) {
    MutexLock lock(pl->mu);
    pl->Name = "Mix/Set";
  }
  auto listed = [&] {
    std::vector<std::string> names;
    EXPECT_TRUE(d.root()
                    .FindFiles(Context(), binding::FileInfo("\\"), "*",
                               [&](const binding::NamedStat& e) {
                                 names.push_back(e.Name);
                                 return Status::Ok();
                               })
                    .ok());
    return names;
  };
  // The root lists kept playlists in catalogue order; the "/" in the name is shown as U+2215, and
  // mixB, named after mixA, gets "(2)".
  EXPECT_EQ(listed(), (std::vector<std::string>{"Mix\u2215Set", "Playlist o", "Mix\u2215Set (2)"}));

  // The service lists them the other way round: the names stay with the playlists.
  d.root().Playlists.Playlists.store(
      std::make_shared<const PlaylistList>(PlaylistList{notKept, mixB, other, mixA}));
  EXPECT_EQ(listed(), (std::vector<std::string>{"Mix\u2215Set (2)", "Playlist o", "Mix\u2215Set"}));
  EXPECT_EQ(FolderNamed(d.root(), "Mix\u2215Set"), mixA);
  EXPECT_EQ(FolderNamed(d.root(), "Mix\u2215Set (2)"), mixB);

  // A third one kept later comes after both; one that stops being kept gives its name up.
  notKept->Download = true;
  // Once kept, it gets the next free number, 3, though it stands first in the catalogue.
  EXPECT_EQ(FolderNamed(d.root(), "Mix\u2215Set (3)"), notKept);
  mixA->Download = false;
  EXPECT_EQ(FolderNamed(d.root(), "Mix\u2215Set"), nullptr);
  // A playlist no longer kept gives its folder name up; FolderName is read under the playlist's
  // lock.
  EXPECT_EQ(testing::Locked(*mixA, &zornPlaylistDir::FolderName), "");
}

struct ShowableCase {
  const char* name;
  std::string given;
  std::string shown;
};

void PrintTo(const ShowableCase& c, std::ostream* os) {
  *os << c.name;
}

class ShowableNameTest : public ::testing::TestWithParam<ShowableCase> {};

TEST_P(ShowableNameTest, IsWhatEveryFileSystemCanShow) {
  EXPECT_EQ(ShowableName(GetParam().given), GetParam().shown);
}

// Long names are cut to 255 bytes with the extension kept: 300 x plus ".mp3" gives 251 x plus
// ".mp3". With 254 x plus "é" (2 bytes, 256 in all), a cut at 255 would split the "é", so it drops
// back to 254.
INSTANTIATE_TEST_SUITE_P(
    Names, ShowableNameTest,
    ::testing::Values(
        ShowableCase{"plain", "Техно ночь", "Техно ночь"},
        ShowableCase{"separators", "a/b\\c", "a\u2215b\u29F5c"},
        ShowableCase{"control_characters", "a\nb\tc\x7f", "abc"}, ShowableCase{"dot", ".", ""},
        ShowableCase{"long", std::string(300, 'x') + ".mp3", std::string(251, 'x') + ".mp3"},
        // Cut at a character boundary, never inside "é".
        ShowableCase{"long_multibyte", std::string(254, 'x') + "é", std::string(254, 'x')}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(PlaylistFileTest, ListsTheListedTracksWithTheirPathsInListOrder) {
  DriveFixture d;
  auto pl = d.AddPlaylist("1", 10, {});
  // h has size 0, so it is left out of the file, yet it keeps index 001 and b is numbered 002.
  RefreshNamed(*pl,
               {{"a", "Ärtist", "Song"}, {"h", "Hidden", "Zero", 0}, {"b", "B/C", "Line\nTwo"}});
  // The EXTINF title keeps "B/C" but loses the newline, while the path drops both from the file
  // name.
  const std::string expected =
      "#EXTM3U\n"
      "#EXTINF:-1,Ärtist - Song (P)\n"
      "/mnt/drive/00. Playlist 1/000. Ärtist - Song (P).mp3\n"
      "#EXTINF:-1,B/C - LineTwo (P)\n"
      "/mnt/drive/00. Playlist 1/002. BC - LineTwo (P).mp3\n";
  // FolderPath gives the folder's full path and the separator, which the file's lines then use
  // between folder and track; a "Q:" mount yields backslashes.
  auto [path, separator] = FolderPath("/mnt/drive/", "00. Playlist 1");
  EXPECT_EQ(PlaylistFileContents(*pl, path, separator), expected);
  auto [windows, backslash] = FolderPath("Q:", "00. Playlist 1");
  EXPECT_EQ(windows, "Q:\\00. Playlist 1");
  EXPECT_EQ(backslash, '\\');
}

TEST(PlaylistFileTest, OpensReadsWithItsListedSizeAndIsNotListening) {
  DriveFixture d;
  auto pl = d.AddPlaylist("1", 10, {});
  RefreshNamed(*pl, {{"a", "A", "One"}, {"b", "B", "Two"}});
  binding::FileInfo fi("\\00. Playlist 1\\00. Playlist 1.m3u8");
  auto opened = d.fs().CreateFile(Context(), fi, {});
  ASSERT_TRUE(opened.error.ok());
  ASSERT_NE(opened.file, nullptr);
  std::vector<binding::NamedStat> listed;
  ASSERT_TRUE(pl->FindFiles(Context(), binding::FileInfo("\\00. Playlist 1"), "*",
                            [&](const binding::NamedStat& e) {
                              listed.push_back(e);
                              return Status::Ok();
                            })
                  .ok());
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[2].Name, "00. Playlist 1.m3u8");
  // 129 is the read-only bit (1) and the normal bit (128).
  EXPECT_EQ(listed[2].Stat.FileAttributes, 129u);
  std::string text(4096, '\0');
  auto read = opened.file->ReadFile(Context(), fi, std::span<char>(text.data(), text.size()), 0);
  ASSERT_TRUE(read.status.ok());
  text.resize(read.bytes);
  // The listed size matches the bytes a read returns and GetFileInformation's answer, so players
  // that trust the size read the whole list.
  EXPECT_EQ(static_cast<int64_t>(text.size()), listed[2].Stat.FileSize);
  EXPECT_EQ(opened.file->GetFileInformation(Context(), fi)->FileSize, listed[2].Stat.FileSize);
  EXPECT_EQ(text.rfind("#EXTM3U\n#EXTINF:-1,A - One (P)\n", 0), 0u) << text;
  EXPECT_NE(text.find(d.fs().env().mountPoint + "/00. Playlist 1/001. B - Two (P).mp3\n"),
            std::string::npos)
      << text;
  // No play event waits in the queue: reading the playlist file does not count as listening.
  EXPECT_EQ(d.root().PlayedChan->Waiting(), 0u);
  // Writing to it is refused like every change of the drive.
  EXPECT_FALSE(opened.file->WriteFile(Context(), fi, std::span<const char>("x", 1), 0).status.ok());
}

}  // namespace
}  // namespace zorn
