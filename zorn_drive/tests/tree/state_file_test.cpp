// The state file: what a save writes, what a restore brings back, and that no crash or
// failure during a save ever leaves a damaged file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <thread>

#include "drive/drive_naming.h"
#include "drive_fixture.h"

namespace zorn {
namespace {

using testing::DriveFixture;
using testing::Exists;
using testing::ReadFile;
using testing::WriteFile;

// Shared starting state: playlist "42" with count 20 and tracks t1 and t2, an empty playlist "43",
// a name and head size on t1, a size cache entry, one listening entry with 300 of 700 read, and
// settings with uid 15.
void FillState(DriveFixture& d) {
  auto kept = d.AddPlaylist("42", 20, {"t1", "t2"});
  d.AddPlaylist("43", 0, {});
  auto tracks = kept->TracksSnapshot();
  (*tracks)[0]->Filename = "000. Artist - Title (Post).flac";
  (*tracks)[0]->HeadSize = 700;
  d.root().SizesCache["t1"] = 700;
  auto entry = std::make_shared<playTime>();
  entry->TrackId = "t1";
  // The fractional ".25" second is checked after the restore to prove that fractions survive the
  // round trip.
  json::ParseTime("2024-05-06T07:08:09.25Z", &entry->Time);
  json::ParseTime("2024-05-06T07:09:09Z", &entry->LastAccess);
  entry->Total = 700;
  entry->Readed = 300;
  d.root().Played["t1"] = entry;
  d.root().Settings.store(std::make_shared<UserSettings>(UserSettings{"flac", 15}));
}

// The state is saved in one fixture and loaded in a fresh one. The loaded state must encode to
// exactly the saved text, so nothing written is lost or altered on the way back.
TEST(StateFileTest, RoundTripRestoresEverythingSaved) {
  DriveFixture a;
  FillState(a);
  ASSERT_TRUE(a.fs().SaveToDisk().ok());
  const std::string saved = ReadFile(a.fs().StatePath());
  EXPECT_TRUE(a.WaitForLog("saving"));
  // The token must never reach the file. The restored token at the end comes from the second
  // fixture itself, not from the file.
  EXPECT_EQ(saved.find("test-token"), std::string::npos);
  // Keys in the documented order, one space of indentation per level.
  EXPECT_EQ(saved.rfind("{\n \"Playlists\": {\n  \"status\": \"\",", 0), 0u) << saved;
  EXPECT_LT(saved.find("\"SizesCache\""), saved.find("\"played\""));
  EXPECT_LT(saved.find("\"played\""), saved.find("\"settings\""));

  DriveFixture b;
  WriteFile(b.fs().StatePath(), saved);
  ASSERT_TRUE(b.fs().LoadFromDisk().ok());
  EXPECT_EQ(json::Encode(b.root(), json::Style::kIndented), saved);
  auto playlists = b.root().Playlists.Snapshot();
  ASSERT_EQ(playlists->size(), 2u);
  EXPECT_TRUE((*playlists)[0]->Download);
  EXPECT_EQ((*playlists)[0]->Count, 20);
  auto track = (*(*playlists)[0]->TracksSnapshot())[0];
  EXPECT_EQ(track->Filename, "000. Artist - Title (Post).flac");
  EXPECT_EQ(track->HeadSize, 700);
  EXPECT_EQ(b.root().Played.at("t1")->Readed, 300);
  EXPECT_EQ(json::FormatTime(b.root().Played.at("t1")->Time), "2024-05-06T07:08:09.25Z");
  EXPECT_EQ(b.root().Settings.load()->Uid, 15);
  EXPECT_EQ(b.root().Token, "test-token-0123456789");
}

// The keys this version adds come after every key the previous version writes, which that
// version ignores; a file of the previous version (without them) loads as it did, with
// today's numbered naming.
TEST(StateFileTest, NamingKeysComeLastAndAFileWithoutThemLoadsNumbered) {
  // This file has the older layout with no "names" or "FolderName" keys. Playlist "B" comes first,
  // so "A" sits at index 1.
  DriveFixture old;
  WriteFile(old.fs().StatePath(), R"({"Playlists":{"status":"ok","message":"","playlists":[
      {"id":"B","name":"Second","Count":0,"Download":false,"Tracks":null},
      {"id":"A","name":"First","Count":10,"Download":true,"Tracks":[
        {"id":"t1","artist":"a","title":"b","post":"c","sizebyte":5,
         "Filename":"000. a - b (c).mp3","HeadSize":5}]}]},
    "SizesCache":{"t1":5},"played":{},"settings":{"format":"320","uid":3}})");
  ASSERT_TRUE(old.fs().LoadFromDisk().ok());
  // A file with no naming key loads as numbered naming.
  EXPECT_EQ(old.root().Names.load(), Naming::kNumbered);
  auto playlists = old.root().Playlists.Snapshot();
  ASSERT_EQ(playlists->size(), 2u);
  EXPECT_EQ((*playlists)[1]->CurrentId(), "A");
  EXPECT_TRUE((*playlists)[1]->Download);
  EXPECT_EQ((*playlists)[1]->Count, 10);
  // Under numbered naming the folder is found by its numbered name, and the track by its stored
  // Filename.
  EXPECT_EQ(FolderNamed(old.root(), "01. First"), (*playlists)[1]);
  EXPECT_EQ(TrackNamed(*(*playlists)[1], "000. a - b (c).mp3"),
            (*(*playlists)[1]->TracksSnapshot())[0]);

  // Stable naming gives the folder its name; both are saved, after the older keys.
  SwitchNaming(old.root(), Naming::kStable);
  // After the switch to stable naming, the same playlist object answers to its bare name.
  EXPECT_EQ(FolderNamed(old.root(), "First"), (*playlists)[1]);
  ASSERT_TRUE(old.fs().SaveToDisk().ok());
  const std::string saved = ReadFile(old.fs().StatePath());
  // The new keys must be written after every older key: "names" after "settings", and "FolderName"
  // after "Tracks".
  EXPECT_LT(saved.find("\"settings\""), saved.find("\"names\": \"stable\""));
  EXPECT_LT(saved.find("\"Tracks\""), saved.find("\"FolderName\": \"First\""));
  DriveFixture again;
  WriteFile(again.fs().StatePath(), saved);
  ASSERT_TRUE(again.fs().LoadFromDisk().ok());
  EXPECT_EQ(again.root().Names.load(), Naming::kStable);
  EXPECT_EQ(json::Encode(again.root(), json::Style::kIndented), saved);
  auto restored = again.root().Playlists.Snapshot();
  EXPECT_EQ(FolderNamed(again.root(), "First"), (*restored)[1]);
  // In stable naming the track name drops the "000. " position prefix.
  EXPECT_EQ(TrackNamed(*(*restored)[1], "a - b (c).mp3"), (*(*restored)[1]->TracksSnapshot())[0]);
}

// A state large enough that its playlists, sizes and listening table are each parsed only
// when they are decoded comes back whole, texts with escapes included.
TEST(StateFileTest, RoundTripOfALargeStateRestoresEveryRecord) {
  // There are 3 playlists of 60 tracks and 150 listening entries. Titles hold a quote, a
  // backslash, Cyrillic text and a tab, so escaping is exercised in every lazily decoded section.
  DriveFixture a;
  for (int p = 0; p < 3; ++p) {
    std::vector<std::string> ids;
    for (int t = 0; t < 60; ++t) ids.push_back(fmt::format("{}", 1000 + p * 100 + t));
    auto playlist = a.AddPlaylist(fmt::format("{}", 50 + p), 100, ids);
    int t = 0;
    for (const auto& track : *playlist->TracksSnapshot()) {
      // The title uses t before the increment (0..59). HeadSize and the size cache then use the
      // incremented value (1001..1060).
      track->Title = fmt::format("Say \"Hi\" \\ Ёлка\t{}", t++);
      track->HeadSize = 1000 + t;
      a.root().SizesCache[track->Id] = 1000 + t;
    }
  }
  for (int n = 0; n < 150; ++n) {
    auto entry = std::make_shared<playTime>();
    entry->TrackId = fmt::format("{}", 1000 + n);
    entry->Total = 5000;
    entry->Readed = n;
    a.root().Played[entry->TrackId] = entry;
  }
  ASSERT_TRUE(a.fs().SaveToDisk().ok());
  const std::string saved = ReadFile(a.fs().StatePath());

  DriveFixture b;
  WriteFile(b.fs().StatePath(), saved);
  ASSERT_TRUE(b.fs().LoadFromDisk().ok());
  // No "err:" in the log means every deferred section decoded without error.
  EXPECT_EQ(b.LogText().find("err:"), std::string::npos) << b.LogText();
  EXPECT_EQ(json::Encode(b.root(), json::Style::kIndented), saved);
  auto playlists = b.root().Playlists.Snapshot();
  ASSERT_EQ(playlists->size(), 3u);
  auto tracks = (*playlists)[2]->TracksSnapshot();
  ASSERT_EQ(tracks->size(), 60u);
  EXPECT_EQ((*tracks)[59]->Title, "Say \"Hi\" \\ Ёлка\t59");
  EXPECT_EQ(b.root().Played.size(), 150u);
  // 180 = 3 × 60. The ids 1000 + p·100 + t never collide because t stays below 60.
  EXPECT_EQ(b.root().SizesCache.size(), 180u);
}

// The file as a save left it: which file, its size and its modification time.
struct FileStamp {
  // The inode tells a file replaced by a rename apart from the same file. When stat fails, the
  // default stamp (0, -1) is returned.
  ino_t ino = 0;
  off_t size = -1;
  timespec mtime{};
  // Two stamps are equal only if inode, size and nanosecond mtime all match, which the tests read
  // as "not rewritten".
  bool operator==(const FileStamp& o) const {
    return ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

FileStamp StampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_ino, st.st_size, st.st_mtim};
}

// Counts the log lines that end in ": saving". Each search resumes one past the last hit, so every
// line is counted once.
size_t SavingLines(const DriveFixture& d) {
  const std::string log = d.LogText();
  size_t n = 0;
  for (size_t at = log.find(": saving\n"); at != std::string::npos;
       at = log.find(": saving\n", at + 1))
    ++n;
  return n;
}

TEST(StateFileTest, SaveWhenChangedSkipsUnchangedBytesAndLogsOnlyRealWrites) {
  DriveFixture d;
  FillState(d);
  using Mode = zornFs::SaveMode;
  ASSERT_TRUE(d.fs().SaveToDisk(Mode::kWhenChanged).ok());
  const std::string path = d.fs().StatePath();
  const FileStamp first = StampOf(path);
  ASSERT_GT(first.size, 0);
  EXPECT_EQ(SavingLines(d), 1u);

  // Idle saves: nothing changed, nothing written, nothing logged.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(d.fs().SaveToDisk(Mode::kWhenChanged).ok());
  // An unchanged inode, size and mtime shows that the five idle saves neither wrote nor renamed
  // anything.
  EXPECT_EQ(StampOf(path), first);
  EXPECT_EQ(SavingLines(d), 1u);

  // A real change is written at the next save.
  {
    WriterLock lock(d.fs().saveMu);
    d.root().SizesCache["t2"] = 900;
  }
  ASSERT_TRUE(d.fs().SaveToDisk(Mode::kWhenChanged).ok());
  const FileStamp second = StampOf(path);
  EXPECT_FALSE(second == first);
  EXPECT_NE(ReadFile(path).find("\"t2\": 900"), std::string::npos);
  EXPECT_EQ(SavingLines(d), 2u);
  ASSERT_TRUE(d.fs().SaveToDisk(Mode::kWhenChanged).ok());
  // A second save with nothing new must leave the stamp of the write just made.
  EXPECT_EQ(StampOf(path), second);

  // A change outside the locks' view of the state (a playlist choice) counts as well.
  (*d.root().Playlists.Snapshot())[1]->Count = 50;
  // Count was changed without saveMu. The save must still see the change, so detection depends on
  // the state itself, not on lock use.
  ASSERT_TRUE(d.fs().SaveToDisk(Mode::kWhenChanged).ok());
  const FileStamp third = StampOf(path);
  EXPECT_FALSE(third == second);
  EXPECT_EQ(SavingLines(d), 3u);

  // A change that keeps the file's length is a change all the same.
  (*d.root().Playlists.Snapshot())[1]->Count = 20;
  ASSERT_TRUE(d.fs().SaveToDisk(Mode::kWhenChanged).ok());
  // 50 back to 20 keeps the text length. Only the inode or mtime can show the rewrite, and the
  // size check confirms it was not the length.
  EXPECT_EQ(StampOf(path).size, third.size);
  EXPECT_FALSE(StampOf(path) == third);
  EXPECT_NE(ReadFile(path).find("\"Count\": 20,\n    \"Download\": false"), std::string::npos)
      << ReadFile(path);
  EXPECT_EQ(SavingLines(d), 4u);
}

// The saved state never changes here, yet the save still writes when the file is missing or holds
// other bytes. That gives three saving lines in total: the first save, after the unlink, and after
// "{}".
TEST(StateFileTest, SaveWhenChangedRewritesAFileThatIsGoneOrWasReplaced) {
  DriveFixture d;
  FillState(d);
  using Mode = zornFs::SaveMode;
  const std::string path = d.fs().StatePath();
  ASSERT_TRUE(d.fs().SaveToDisk(Mode::kWhenChanged).ok());
  const std::string saved = ReadFile(path);

  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_TRUE(d.fs().SaveToDisk(Mode::kWhenChanged).ok());
  EXPECT_EQ(ReadFile(path), saved);

  WriteFile(path, "{}");
  ASSERT_TRUE(d.fs().SaveToDisk(Mode::kWhenChanged).ok());
  EXPECT_EQ(ReadFile(path), saved);
  EXPECT_EQ(SavingLines(d), 3u);
}

// With the default mode every save writes a new file in the old one's place, so the stamp always
// differs.
TEST(StateFileTest, PlainSaveAlwaysWrites) {
  DriveFixture d;
  FillState(d);
  const std::string path = d.fs().StatePath();
  ASSERT_TRUE(d.fs().SaveToDisk().ok());
  const FileStamp first = StampOf(path);
  ASSERT_TRUE(d.fs().SaveToDisk().ok());
  // A new file took the old one's place.
  EXPECT_FALSE(StampOf(path) == first);
  EXPECT_EQ(SavingLines(d), 2u);
}

// The old "Token" key is ignored and the fixture's token stays. A null "played" restores an empty
// table and is saved back as {}.
TEST(StateFileTest, OldTokenKeyIgnoredAndNullPlayedRestoresEmptyTable) {
  DriveFixture d;
  WriteFile(d.fs().StatePath(),
            R"({"Token":"old-token","played":null,"SizesCache":{"a":1},"settings":{"uid":3}})");
  ASSERT_TRUE(d.fs().LoadFromDisk().ok());
  EXPECT_EQ(d.root().Token, "test-token-0123456789");
  EXPECT_TRUE(d.root().Played.empty());
  EXPECT_EQ(d.root().SizesCache.at("a"), 1);
  ASSERT_TRUE(d.fs().SaveToDisk().ok());
  EXPECT_NE(ReadFile(d.fs().StatePath()).find("\"played\": {}"), std::string::npos);
}

// A file cut off mid-key restores nothing, not even the SizesCache that came before the break, yet
// the load still reports ok and only logs. A wrong-typed uid is logged, while SizesCache and the
// settings format are still restored.
TEST(StateFileTest, DamagedFileLogsAndRestoresNothingOrWhatDecoded) {
  DriveFixture d;
  WriteFile(d.fs().StatePath(), R"({"SizesCache":{"a":1},"played":{"x":{"track_id":"x","tot)");
  EXPECT_TRUE(d.fs().LoadFromDisk().ok());
  EXPECT_TRUE(d.WaitForLog("err: "));
  EXPECT_TRUE(d.root().SizesCache.empty());

  DriveFixture e;
  WriteFile(e.fs().StatePath(),
            R"({"SizesCache":{"a":1},"settings":{"uid":"seven","format":"flac"}})");
  EXPECT_TRUE(e.fs().LoadFromDisk().ok());
  EXPECT_TRUE(e.WaitForLog("err: "));
  EXPECT_EQ(e.root().SizesCache.at("a"), 1);
  ASSERT_TRUE(e.root().Settings.load());
  EXPECT_EQ(e.root().Settings.load()->Format, "flac");
}

// A missing file is an empty state with no error logged. A directory at the state path makes the
// read fail, and the status starts with "load from disk read err: ".
TEST(StateFileTest, MissingFileIsAnEmptyStateAndUnreadableFileAnError) {
  DriveFixture d;
  EXPECT_TRUE(d.fs().LoadFromDisk().ok());
  EXPECT_EQ(d.LogText().find("err"), std::string::npos);
  ASSERT_EQ(::mkdir(d.fs().StatePath().c_str(), 0755), 0);
  Status s = d.fs().LoadFromDisk();
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.ToString().rfind("load from disk read err: ", 0), 0u) << s.ToString();
}

TEST(StateFileTest, FailedSaveKeepsThePreviousFile) {
  DriveFixture d;
  FillState(d);
  ASSERT_TRUE(d.fs().SaveToDisk().ok());
  const std::string before = ReadFile(d.fs().StatePath());
  // A folder in the way of the rename: the write cannot complete.
  const std::string path = d.fs().StatePath();
  // The good file is moved aside to ".keep" so its bytes can be compared after the failed save.
  ASSERT_EQ(::rename(path.c_str(), (path + ".keep").c_str()), 0);
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  // A non-empty folder at the path cannot be replaced by the save's rename.
  ASSERT_EQ(::mkdir((path + "/x").c_str(), 0755), 0);
  Status s = d.fs().SaveToDisk();
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.ToString().rfind("save err: ", 0), 0u);
  // The periodic save does not look at the result: the reason must reach the log.
  EXPECT_TRUE(d.WaitForLog("save err: "));
  EXPECT_EQ(ReadFile(path + ".keep"), before);
  // No temporary file is left behind.
  int leftovers = 0;
  // Temporary save files start with ".playlists.json." in the storage folder. Any such file left
  // here counts as a leftover.
  for (const auto& e : std::filesystem::directory_iterator(d.storage()))
    if (e.path().filename().string().rfind(".playlists.json.", 0) == 0) ++leftovers;
  EXPECT_EQ(leftovers, 0);
}

TEST(StateFileTest, StartRemovesWhatKilledSavesLeftBehind) {
  DriveFixture d;
  FillState(d);
  ASSERT_TRUE(d.fs().SaveToDisk().ok());
  const std::string saved = ReadFile(d.fs().StatePath());
  // A save killed before its rename leaves its temporary file; others are not ours.
  WriteFile(d.storage() + "/.playlists.json.Ab12Cd", saved.substr(0, saved.size() / 2));
  WriteFile(d.storage() + "/.hidden", "x");
  WriteFile(d.storage() + "/.playlists.json.longer-name", "x");

  DriveFixture next;
  for (const char* name : {"/.playlists.json.Ab12Cd", "/.hidden", "/.playlists.json.longer-name"})
    std::filesystem::copy_file(d.storage() + name, next.storage() + name);
  WriteFile(next.fs().StatePath(), saved);
  ASSERT_TRUE(next.fs().LoadFromDisk().ok());
  EXPECT_FALSE(Exists(next.storage() + "/.playlists.json.Ab12Cd"));
  EXPECT_TRUE(next.WaitForLog("removed: .playlists.json.Ab12Cd"));
  EXPECT_TRUE(Exists(next.storage() + "/.hidden"));
  EXPECT_TRUE(Exists(next.storage() + "/.playlists.json.longer-name"));
  // The leftover files must not affect the restored state.
  EXPECT_EQ(json::Encode(next.root(), json::Style::kIndented), saved);
}

// Four threads make 20 saves each while this thread reads the file 50 times. Every non-empty read
// must be complete JSON. An empty read is skipped, not checked.
TEST(StateFileTest, ConcurrentSavesAlwaysLeaveAWholeFile) {
  DriveFixture d;
  FillState(d);
  std::vector<std::thread> savers;
  for (int i = 0; i < 4; ++i)
    savers.emplace_back([&] {
      for (int k = 0; k < 20; ++k) EXPECT_TRUE(d.fs().SaveToDisk().ok());
    });
  for (int k = 0; k < 50; ++k) {
    std::string text = ReadFile(d.fs().StatePath());
    if (!text.empty()) {
      EXPECT_TRUE(json::Json::accept(text));
    }
  }
  for (auto& t : savers) t.join();
  EXPECT_TRUE(json::Json::accept(ReadFile(d.fs().StatePath())));
}

// A child process saves a growing state over and over and is killed at random moments:
// whatever the moment, the file parses and is one of the states that was saved.
TEST(StateFileTest, KillDuringSavesNeverLeavesADamagedFile) {
  DriveFixture d;
  FillState(d);
  // The 300 extra entries enlarge the file. bulk299 later shows that the file holds a whole saved
  // state.
  for (int i = 0; i < 300; ++i) d.root().SizesCache["bulk" + std::to_string(i)] = i;
  ASSERT_TRUE(d.fs().SaveToDisk().ok());
  // A fixed seed makes the kill moments repeat from run to run.
  std::mt19937 rng(12345);
  constexpr int kTrials = 60;
  for (int trial = 0; trial < kTrials; ++trial) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The forked child has its own copy of the fixture. Its loop has no exit, so only the SIGKILL
    // ends it.
    if (child == 0) {
      for (int64_t gen = 1;; ++gen) {
        {
          WriterLock lock(d.fs().saveMu);
          d.root().SizesCache["generation"] = gen;
        }
        d.fs().SaveToDisk();
      }
    }
    // The random sleep of 0–29999 µs decides at what point of the child's saves the kill lands.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 30000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::string text = ReadFile(d.fs().StatePath());
    ASSERT_TRUE(json::Json::accept(text)) << "trial " << trial;
    auto doc = json::Json::parse(text);
    // bulk299 and both playlists were in every generation saved, so finding them proves the file
    // is one whole saved state.
    EXPECT_EQ(doc["SizesCache"]["bulk299"], 299);
    EXPECT_EQ(doc["Playlists"]["playlists"].size(), 2u);
  }
}

}  // namespace
}  // namespace zorn
