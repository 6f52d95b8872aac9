// Reads of track files through the File interface, and the intake of their play events
// into the listening table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "drive_fixture.h"
#include "sync_helpers.h"

namespace zorn {
namespace {

using testing::DriveFixture;
using testing::DriveOptions;
using testing::WriteFile;

const binding::FileInfo kInfo("\\01. Playlist P\\000. A - B (C).mp3");

struct Reader {
  std::shared_ptr<zornFile> track;

  binding::IoResult Read(std::string& out, size_t want, int64_t offset) {
    out.assign(want, '\0');
    binding::IoResult r = track->ReadFile(Context(), kInfo, std::span<char>(out), offset);
    out.resize(r.bytes);
    return r;
  }
};

// The play events queued so far.
std::vector<playTime> TakeEvents(DriveFixture& d) {
  std::vector<playTime> events;
  while (auto e = d.root().PlayedChan->TryReceive()) events.push_back(*e);
  return events;
}

std::shared_ptr<zornFile> OneTrack(DriveFixture& d, const std::string& id) {
  return d.AddPlaylist("P", 10, {id})->TracksSnapshot()->at(0);
}

// The size a transfer's host announced for `id`, as the transfer records it: a cache file
// of that size is whole.
void Announce(DriveFixture& d, zornFile& track, int64_t size) {
  {
    WriterLock lock(d.fs().saveMu);
    d.fs().SizesCache()[track.Id.str()] = size;
  }
  track.HeadSize = size;
}

TEST(ReadFileTest, AWholeCacheFileIsServedAndATrackOfNoKeptPlaylistIsNotFetched) {
  DriveFixture d;
  auto track = OneTrack(d, "t1");
  Announce(d, *track, 11);
  WriteFile(d.storage() + "/t1", "hello world");
  std::string got;
  binding::IoResult r = Reader{track}.Read(got, 5, 6);
  EXPECT_TRUE(r.status.ok()) << r.status.ToString();
  EXPECT_EQ(got, "world");
  EXPECT_EQ(TakeEvents(d).size(), 1u);

  // A record no kept playlist lists (its playlist was dropped) has nothing fetched for a
  // read: the read fails and counts nothing.
  auto orphan = std::make_shared<zornFile>();
  orphan->Id = "t2";
  orphan->Sizebyte = 1000;
  orphan->Playlist = "P";
  r = Reader{orphan}.Read(got, 16, 0);
  EXPECT_FALSE(r.status.ok());
  EXPECT_FALSE(binding::IsEndOfFile(r.status));
  EXPECT_TRUE(TakeEvents(d).empty());
  EXPECT_NE(d.LogText().find("read not served: t2"), std::string::npos) << d.LogText();
}

TEST(ReadFileTest, BytesWrittenAfterTheOpenAreServedThroughTheSameOpenFile) {
  DriveFixture d;
  auto track = OneTrack(d, "t1");
  Announce(d, *track, 10);
  const std::string path = d.storage() + "/t1";
  WriteFile(path, "0123");
  std::string got;
  binding::IoResult r = Reader{track}.Read(got, 2, 1);
  EXPECT_TRUE(r.status.ok()) << r.status.ToString();
  EXPECT_EQ(got, "12");

  // The transfer writes the rest; the name then goes away, so only the file the first
  // read opened can still serve the bytes.
  {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::write(fd.get(), "456789", 6), 6);
  }
  ASSERT_EQ(::unlink(path.c_str()), 0);
  r = Reader{track}.Read(got, 4, 3);
  EXPECT_TRUE(r.status.ok()) << r.status.ToString();
  EXPECT_EQ(got, "3456");
  // Both reads, in the track's one waiting event.
  auto events = TakeEvents(d);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Readed, 2 + 4);
  EXPECT_EQ(d.LogText().find("readfile open err"), std::string::npos);
}

// A read of a file seen whole is answered at once, counted like any read; a read of a file
// not (yet) seen whole is left to ReadFile, which may wait, and nothing is counted for it.
TEST(ReadFileTest, OnlyAWholeFileIsReadWithoutWaiting) {
  DriveFixture d;
  auto track = OneTrack(d, "t1");
  Announce(d, *track, 10);
  WriteFile(d.storage() + "/t1", "0123");
  std::string out(4, '\0');
  EXPECT_FALSE(track->ReadWithoutWaiting(Context(), kInfo, std::span<char>(out), 0));
  EXPECT_TRUE(TakeEvents(d).empty());

  WriteFile(d.storage() + "/t1", "0123456789");
  std::string got;
  ASSERT_TRUE(Reader{track}.Read(got, 4, 0).status.ok());  // sees the file whole
  EXPECT_EQ(TakeEvents(d).size(), 1u);
  std::optional<binding::IoResult> r =
      track->ReadWithoutWaiting(Context(), kInfo, std::span<char>(out), 6);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->status.ok()) << r->status.ToString();
  EXPECT_EQ(out.substr(0, r->bytes), "6789");
  auto events = TakeEvents(d);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Readed, 4);
}

// Every read is counted with the length asked for, whatever came back.
struct ReadCase {
  const char* name;
  int64_t offset;
  size_t want;
  std::string data;  // expected bytes
  bool endOfFile;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class ReadCountTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadCountTest, ServesBytesAndQueuesEventWithLengthAsked) {
  const ReadCase& c = GetParam();
  DriveFixture d;
  auto track = OneTrack(d, "t1");
  Announce(d, *track, 16);
  WriteFile(d.storage() + "/t1", "ABCDEFGHIJKLMNOP");
  std::string got;
  const auto before = std::chrono::system_clock::now();
  binding::IoResult r = Reader{track}.Read(got, c.want, c.offset);
  const auto after = std::chrono::system_clock::now();
  EXPECT_EQ(got, c.data);
  EXPECT_EQ(binding::IsEndOfFile(r.status), c.endOfFile) << r.status.ToString();
  if (!c.endOfFile) {
    EXPECT_TRUE(r.status.ok()) << r.status.ToString();
  }
  auto events = TakeEvents(d);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].TrackId, "t1");
  EXPECT_EQ(events[0].Readed, static_cast<int64_t>(c.want));
  EXPECT_EQ(events[0].Total, 16);
  // Dated when the read was asked: its first read and its last are this one.
  EXPECT_EQ(events[0].Time, events[0].LastAccess);
  EXPECT_GE(events[0].LastAccess, before);
  EXPECT_LE(events[0].LastAccess, after);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadCountTest,
                         ::testing::Values(ReadCase{"start", 0, 4, "ABCD", false},
                                           ReadCase{"middle", 10, 3, "KLM", false},
                                           ReadCase{"past_the_end_of_data", 12, 100, "MNOP", false},
                                           ReadCase{"at_the_end", 16, 4096, "", true},
                                           ReadCase{"far_beyond", 1 << 20, 65536, "", true}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(ReadFileTest, DebugLogsEveryReadWithOffsetAndLength) {
  DriveOptions options;
  options.debug = true;
  DriveFixture d(options);
  auto track = OneTrack(d, "t1");
  Announce(d, *track, 8);
  WriteFile(d.storage() + "/t1", "ABCDEFGH");
  std::string got;
  Reader{track}.Read(got, 4, 2);
  Reader{track}.Read(got, 8192, 4);
  EXPECT_NE(d.LogText().find("t1 READ FILE offset: 2 need: 4"), std::string::npos);
  EXPECT_NE(d.LogText().find("t1 READ FILE offset: 4 need: 8192"), std::string::npos);
}

TEST(ReadFileTest, WithoutDebugNoReadLine) {
  DriveFixture d;
  auto track = OneTrack(d, "t1");
  Announce(d, *track, 8);
  WriteFile(d.storage() + "/t1", "ABCDEFGH");
  std::string got;
  Reader{track}.Read(got, 4, 2);
  EXPECT_EQ(got, "CDEF");
  EXPECT_EQ(d.LogText().find("READ FILE"), std::string::npos);
}

TEST(ReadFileTest, UnsafeTrackIdIsNeverOpened) {
  // Plain names, but of the service's own files or of names the clean-up passes by.
  const std::set<std::string> serviceFiles = {
      "playlists.json", "drive.log", "drive.log.1", ".playlists.json.Ab12Cd",
      "other.json",     "x.log",     ".hidden"};
  std::vector<std::string> ids = {"", ".", "..", "a/b", "a\\b"};
  ids.insert(ids.end(), serviceFiles.begin(), serviceFiles.end());
  for (const std::string& id : ids) {
    DriveFixture d;
    // What the id would reach if it were used as a path.
    ASSERT_EQ(::mkdir((d.storage() + "/a").c_str(), 0755), 0);
    WriteFile(d.storage() + "/a/b", "secret");
    if (serviceFiles.count(id)) WriteFile(d.storage() + "/" + id, "secret");
    auto track = OneTrack(d, id);
    std::string got;
    binding::IoResult r = Reader{track}.Read(got, 16, 0);
    EXPECT_FALSE(r.status.ok()) << id;
    EXPECT_EQ(got, "") << id;
    EXPECT_TRUE(TakeEvents(d).empty()) << id;
    EXPECT_NE(d.LogText().find("readfile open err: "), std::string::npos) << id;
  }
}

TEST(ReadFileTest, FullEventQueueHoldsTheReadUntilTheIntakeTakesOne) {
  DriveFixture d;
  // One track more than the queue holds events: reads of one track add to one event.
  std::vector<std::string> ids;
  for (size_t i = 0; i <= zornRootDir::kPlayedQueueSize; ++i)
    ids.push_back("t" + std::to_string(i));
  auto pl = d.AddPlaylist("P", 100, ids);
  auto tracks = pl->TracksSnapshot();
  for (const auto& track : *tracks) {
    Announce(d, *track, 8);
    WriteFile(d.storage() + "/" + track->Id.str(), "ABCDEFGH");
  }
  std::string got;
  for (size_t i = 0; i < zornRootDir::kPlayedQueueSize; ++i) Reader{tracks->at(i)}.Read(got, 1, 0);
  std::atomic<bool> finished{false};
  std::thread reader([&] {
    std::string buf;
    Reader{tracks->back()}.Read(buf, 2, 0);
    finished = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(finished);
  ASSERT_TRUE(d.root().PlayedChan->TryReceive());
  reader.join();
  EXPECT_TRUE(finished);
  EXPECT_EQ(TakeEvents(d).size(), zornRootDir::kPlayedQueueSize);
}

// Reads of a track whose event still waits in the queue add to it: one event carries their
// bytes, the first read's time and the last one's, and the intake makes of it the entry the
// separate events would have made.
TEST(ReadFileTest, ReadsOfOneTrackAddToItsWaitingEvent) {
  DriveFixture d;
  auto track = OneTrack(d, "t1");
  Announce(d, *track, 8);
  WriteFile(d.storage() + "/t1", "ABCDEFGH");
  auto other = d.AddPlaylist("Q", 10, {"t2"})->TracksSnapshot()->at(0);
  Announce(d, *other, 8);
  WriteFile(d.storage() + "/t2", "abcdefgh");
  std::string got;
  const auto before = std::chrono::system_clock::now();
  Reader{track}.Read(got, 3, 0);
  Reader{other}.Read(got, 1, 0);
  Reader{track}.Read(got, 5, 3);
  const auto after = std::chrono::system_clock::now();
  std::vector<playTime> events = TakeEvents(d);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].TrackId, "t1");
  EXPECT_EQ(events[0].Readed, 8);
  EXPECT_EQ(events[1].TrackId, "t2");
  EXPECT_EQ(events[1].Readed, 1);
  EXPECT_LE(before, events[0].Time);
  EXPECT_LT(events[0].Time, events[0].LastAccess);
  EXPECT_LE(events[0].LastAccess, after);

  d.fs().TakePlayEvents(events);
  WriterLock lock(d.fs().saveMu);
  const auto& entry = d.fs().Played().at("t1");
  EXPECT_EQ(entry->Readed, 8);
  EXPECT_EQ(entry->Time, events[0].Time);
  EXPECT_EQ(entry->LastAccess, events[0].LastAccess);
}

// The intake of play events (the listening-report task's step).
// A read that waited for its bytes is dated when it was asked: the wait adds no listening
// span of its own, and an earlier read never moves the latest one back.
TEST(PlayEventTest, AWaitedReadIsDatedWhenItWasAsked) {
  DriveFixture d;
  const auto asked = std::chrono::system_clock::now() - std::chrono::seconds(20);
  d.fs().TakePlayEvent(playTime{"t1", {}, asked, 1000, 100});
  const auto later = std::chrono::system_clock::now();
  d.fs().TakePlayEvent(playTime{"t1", {}, {}, 1000, 100});
  d.fs().TakePlayEvent(playTime{"t1", {}, asked, 1000, 100});

  ReaderLock lock(d.fs().saveMu);
  const playTime& e = *d.root().Played.at("t1");
  EXPECT_EQ(e.Time, asked);
  EXPECT_GE(e.LastAccess, later);
  EXPECT_EQ(e.Readed, 300);
}

TEST(PlayEventTest, SumsReadsKeepsFirstTotalAndMovesLastAccess) {
  DriveFixture d;
  auto before = std::chrono::system_clock::now();
  d.fs().TakePlayEvent(playTime{"t1", {}, {}, 1000, 100});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  d.fs().TakePlayEvent(playTime{"t1", {}, {}, 5000, 250});
  d.fs().TakePlayEvent(playTime{"t2", {}, {}, 0, 7});
  auto after = std::chrono::system_clock::now();

  ReaderLock lock(d.fs().saveMu);
  ASSERT_EQ(d.root().Played.size(), 2u);
  const playTime& e = *d.root().Played.at("t1");
  EXPECT_EQ(e.TrackId, "t1");
  EXPECT_EQ(e.Readed, 350);
  EXPECT_EQ(e.Total, 1000);  // from the first event, though the size changed since
  EXPECT_GE(e.Time, before);
  EXPECT_GE(e.LastAccess - e.Time, std::chrono::milliseconds(50));
  EXPECT_LE(e.LastAccess, after);
  const playTime& zero = *d.root().Played.at("t2");
  EXPECT_EQ(zero.Total, 0);
  EXPECT_EQ(zero.Readed, 7);
  EXPECT_EQ(zero.Time, zero.LastAccess);
}

// The task takes every event queued at a wake-up in one go, with what one by one gives:
// reads summed, the first total kept.
TEST(PlayEventTest, OneBatchMergesAsItsEventsOneByOne) {
  DriveFixture d;
  const std::vector<playTime> events = {
      {"t1", {}, {}, 1000, 100}, {"t2", {}, {}, 0, 7}, {"t1", {}, {}, 5000, 250}};
  d.fs().TakePlayEvents(events);
  ReaderLock lock(d.fs().saveMu);
  ASSERT_EQ(d.root().Played.size(), 2u);
  EXPECT_EQ(d.root().Played.at("t1")->Readed, 350);
  EXPECT_EQ(d.root().Played.at("t1")->Total, 1000);
  EXPECT_EQ(d.root().Played.at("t2")->Readed, 7);
}

TEST(PlayEventTest, ReadsThroughTheFileBecomeOneEntry) {
  DriveFixture d;
  auto track = OneTrack(d, "t1");
  WriteFile(d.storage() + "/t1", std::string(100, 'x'));
  track->HeadSize = 0;  // read before a transfer announced the size: the listed one counts
  std::string got;
  Reader{track}.Read(got, 30, 0);
  track->HeadSize = 100;  // then announced: the entry keeps the size it began with
  Reader{track}.Read(got, 4096, 30);
  for (const auto& e : TakeEvents(d)) d.fs().TakePlayEvent(e);
  ReaderLock lock(d.fs().saveMu);
  ASSERT_EQ(d.root().Played.count("t1"), 1u);
  EXPECT_EQ(d.root().Played.at("t1")->Readed, 30 + 4096);
  EXPECT_EQ(d.root().Played.at("t1")->Total, 1000);
}

}  // namespace
}  // namespace zorn
