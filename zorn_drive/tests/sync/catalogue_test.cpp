// The catalogue fetch against the emulator over HTTPS: the overlay by playlist id, the four
// failure lines, and a stored catalogue that survives every failure unchanged.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "service_calls_support.h"

namespace zorn {
namespace {

using testing::DriveFixture;
using testing::DriveOptions;
using testing::Emulator;
using testing::Locked;
using testing::TransportCase;

std::string CatalogueJson(DriveFixture& d) {
  return json::Encode(d.root().Playlists, json::Style::kCompact);
}

std::vector<std::string> Ids(DriveFixture& d) {
  std::vector<std::string> ids;
  const auto playlists = d.root().Playlists.Snapshot();
  for (const auto& pl : *playlists) ids.push_back(pl->CurrentId());
  return ids;
}

void ReplaceCatalogue(Emulator& emu, const std::string& body, int status = 200) {
  emu.AddRule({{"path", "/api2/playlists/"}, {"body", body}, {"status", status}});
}

// A catalogue answer of playlists with these ids, in this order.
std::string CatalogueOf(const std::vector<std::string>& ids) {
  json::Json list = json::Json::array();
  for (const auto& id : ids)
    list.push_back({{"id", id},
                    {"name", "Name " + id},
                    {"owner.name", "owner"},
                    {"category", "liked"},
                    {"playlist", "/api2/playlists/tracks/?id=" + id}});
  return json::Json{{"status", "ok"}, {"message", ""}, {"playlists", list}}.dump();
}

TEST(CatalogueTest, EmulatorCatalogueFillsEmptyStateWithNothingKept) {
  Emulator emu;
  DriveFixture d(emu.Drive());
  d.root().GetPlaylists();

  EXPECT_EQ(Ids(d), (std::vector<std::string>{"0", "1001", "1002", "1003", "1004"}));
  auto list = d.root().Playlists.Snapshot();
  ASSERT_EQ(list->size(), 5u);
  const auto& first = *list->at(0);
  EXPECT_EQ(Locked(first, &zornPlaylistDir::Name), "Любимые треки ёлки!");
  EXPECT_EQ(Locked(first, &zornPlaylistDir::Owner), "demo");  // from the key "owner.name"
  EXPECT_EQ(Locked(first, &zornPlaylistDir::Category), "liked");
  EXPECT_EQ(Locked(first, &zornPlaylistDir::Playlist), "/api2/playlists/tracks/?id=0");
  EXPECT_EQ(Locked(*list->at(1), &zornPlaylistDir::Category), "own");
  for (const auto& pl : *list) {
    EXPECT_FALSE(pl->Download) << pl->CurrentId();
    EXPECT_EQ(pl->Count, 0) << pl->CurrentId();
    EXPECT_TRUE(pl->TracksSnapshot()->empty()) << pl->CurrentId();
  }
  EXPECT_EQ(Locked(d.root().Playlists, &zornCatalog::Status), "ok");

  auto requests = testing::ServiceRequests(emu);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], "/api2/playlists/");
  EXPECT_EQ(requests[0]["query"], "token=" + emu.demoToken);
  EXPECT_EQ(d.LogText().find("allow check"), std::string::npos) << d.LogText();
}

// Start-up order after another user signed in: the settings drop the previous user's
// catalogue, and the fetch that follows fills it again with nothing kept.
TEST(CatalogueTest, FetchAfterChangeOfUserStartsFromAnEmptyCatalogue) {
  Emulator emu;
  DriveFixture d(emu.Drive());
  auto previous = std::make_shared<UserSettings>();
  previous->Uid = 7;
  d.root().Settings.store(previous);
  auto stale = d.AddPlaylist("31", 20, {"t1"});
  ASSERT_TRUE(d.fs().LoadSettings());
  ASSERT_FALSE(d.root().Playlists.Playlists.load());

  d.root().GetPlaylists();

  auto list = d.root().Playlists.Snapshot();
  ASSERT_EQ(list->size(), 5u);
  for (const auto& pl : *list) {
    EXPECT_NE(pl, stale);
    EXPECT_FALSE(pl->Download) << pl->CurrentId();
    EXPECT_EQ(pl->Count, 0) << pl->CurrentId();
  }
}

struct ReorderCase {
  const char* name;
  std::vector<std::pair<std::string, int64_t>> stored;  // id and kept count, in order
  std::vector<std::string> answer;                      // the service's ids, in its order
  // For each position of the answer: the index of the stored record it must be, or -1 for
  // a fresh record that is not kept.
  std::vector<int> records;
};

void PrintTo(const ReorderCase& c, std::ostream* os) {
  *os << c.name;
}

class CatalogueReorderTest : public ::testing::TestWithParam<ReorderCase> {};

// A kept choice belongs to its playlist: whatever the service's order, each stored record
// goes to the element with its id, with its choices and its track list, and the catalogue
// takes the service's order.
TEST_P(CatalogueReorderTest, ChoicesFollowTheirPlaylistIds) {
  const ReorderCase& c = GetParam();
  Emulator emu;
  ReplaceCatalogue(emu, CatalogueOf(c.answer));
  DriveFixture d(emu.Drive());
  std::vector<std::shared_ptr<zornPlaylistDir>> stored;
  for (const auto& [id, count] : c.stored) stored.push_back(d.AddPlaylist(id, count, {id + "-t"}));
  d.root().GetPlaylists();

  EXPECT_EQ(Ids(d), c.answer);
  auto list = d.root().Playlists.Snapshot();
  ASSERT_EQ(list->size(), c.records.size());
  for (size_t i = 0; i < list->size(); ++i) {
    SCOPED_TRACE(i);
    const zornPlaylistDir& pl = *list->at(i);
    EXPECT_EQ(Locked(pl, &zornPlaylistDir::Name), "Name " + c.answer[i]);
    if (c.records[i] < 0) {
      for (const auto& old : stored) EXPECT_NE(list->at(i), old);
      EXPECT_FALSE(pl.Download);
      EXPECT_EQ(pl.Count, 0);
      EXPECT_TRUE(pl.TracksSnapshot()->empty());
      continue;
    }
    const auto& [id, count] = c.stored[static_cast<size_t>(c.records[i])];
    EXPECT_EQ(list->at(i), stored[static_cast<size_t>(c.records[i])]);
    EXPECT_EQ(pl.Download.load(), count > 0);
    EXPECT_EQ(pl.Count, count);
    ASSERT_EQ(pl.TracksSnapshot()->size(), 1u);
    EXPECT_EQ(pl.TracksSnapshot()->at(0)->Id, id + "-t");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, CatalogueReorderTest,
    ::testing::Values(
        ReorderCase{"same_order", {{"A", 10}, {"B", 0}}, {"A", "B"}, {0, 1}},
        ReorderCase{"swapped", {{"A", 10}, {"B", 50}}, {"B", "A", "C", "D"}, {1, 0, -1, -1}},
        ReorderCase{"new_playlist_on_top", {{"A", 0}, {"B", 20}}, {"N", "A", "B"}, {-1, 0, 1}},
        ReorderCase{"shrunk_from_the_front", {{"A", 10}, {"B", 20}, {"C", 30}}, {"C"}, {2}},
        ReorderCase{"kept_one_gone", {{"A", 10}, {"B", 20}}, {"B", "X"}, {1, -1}},
        ReorderCase{"none_left", {{"A", 10}}, {}, {}},
        ReorderCase{"same_id_twice", {{"A", 10}}, {"A", "A"}, {0, -1}},
        ReorderCase{"nothing_stored", {}, {"A", "B"}, {-1, -1}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(CatalogueTest, TokenGoesIntoTheQueryUnescaped) {
  Emulator emu;
  DriveOptions options = emu.Drive();
  options.token = "tok+en/x=y%41~z:1";
  DriveFixture d(options);
  d.root().GetPlaylists();
  auto requests = testing::ServiceRequests(emu);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["query"], "token=tok+en/x=y%41~z:1");
}

// Answers that report a failure. `kept`: the stored list must be untouched.
struct FailureCase {
  const char* name;
  const char* body;  // null: the emulator answers (the fixture's token is unknown to it)
  int status;
  const char* logged;
  bool kept;
  bool exactlyAsBefore;  // the whole catalogue, status included
};

// Test names and failure messages show the case by its name.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class CatalogueFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CatalogueFailureTest, IsLoggedAndStoredListAsTheCaseSays) {
  const FailureCase& c = GetParam();
  Emulator emu;
  if (c.body) ReplaceCatalogue(emu, c.body, c.status);
  DriveOptions options = emu.Drive();
  options.token = "catalogue-secret-token-0815";
  DriveFixture d(options);
  auto stored = d.AddPlaylist("31", 20, {"t1"});
  d.AddPlaylist("32", 0, {});
  {
    MutexLock lock(d.root().Playlists.mu);
    d.root().Playlists.Status = "ok";
  }
  const std::string before = CatalogueJson(d);
  const auto listBefore = d.root().Playlists.Snapshot();

  d.root().GetPlaylists();

  const std::string log = d.LogText();
  EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  EXPECT_EQ(log.find(options.token), std::string::npos) << log;
  if (c.kept) {
    EXPECT_EQ(d.root().Playlists.Snapshot(), listBefore);
    EXPECT_EQ(stored->CurrentId(), "31");
    EXPECT_TRUE(stored->Download);
  } else {
    EXPECT_TRUE(d.root().Playlists.Snapshot()->empty());
  }
  if (c.exactlyAsBefore) {
    EXPECT_EQ(CatalogueJson(d), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, CatalogueFailureTest,
    ::testing::Values(
        FailureCase{"status_without_playlists", nullptr, 0,
                    "allow check status failed: Invalid token", true, false},
        FailureCase{"status_with_empty_playlists",
                    R"({"status":"error","message":"Account blocked","playlists":[]})", 200,
                    "allow check status failed: Account blocked", false, false},
        FailureCase{"not_json", "<html><body>Bad gateway</body></html>", 502,
                    "allow check json failed: ", true, true},
        FailureCase{"not_an_object", R"(["ok"])", 200, "allow check json failed: ", true, true},
        FailureCase{"playlists_not_a_list", R"({"status":"ok","playlists":{"id":"1"}})", 200,
                    "allow check json failed: ", true, true}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A value of the wrong type half-way through the answer leaves the stored catalogue as it
// was: nothing before it is applied either.
TEST(CatalogueTest, WrongTypedFieldHalfWayLeavesTheStoredCatalogueWhole) {
  Emulator emu;
  ReplaceCatalogue(emu,
                   R"({"status":"fine","message":"m","playlists":[)"
                   R"({"id":"1001","name":"One","category":"liked"},{"id":"1002","name":5}]})");
  DriveFixture d(emu.Drive());
  auto first = d.AddPlaylist("31", 20, {"t1"});
  const std::string before = CatalogueJson(d);
  const auto listBefore = d.root().Playlists.Snapshot();
  d.root().GetPlaylists();

  EXPECT_EQ(d.root().Playlists.Snapshot(), listBefore);
  EXPECT_EQ(CatalogueJson(d), before);
  EXPECT_EQ(first->CurrentId(), "31");
  EXPECT_EQ(Locked(*first, &zornPlaylistDir::Name), "Playlist 31");
  const std::string log = d.LogText();
  EXPECT_NE(log.find("allow check json failed: "), std::string::npos) << log;
  // The decoding failure ends the fetch before the status is judged.
  EXPECT_EQ(log.find("allow check status failed"), std::string::npos) << log;
}

TEST(CatalogueTest, AnswerWithoutStatusKeepsStoredStatus) {
  Emulator emu;
  ReplaceCatalogue(emu, R"({"playlists":[{"id":"9"}]})");
  DriveFixture d(emu.Drive());
  {
    MutexLock lock(d.root().Playlists.mu);
    d.root().Playlists.Status = "ok";
  }
  d.root().GetPlaylists();
  EXPECT_EQ(Ids(d), std::vector<std::string>{"9"});
  EXPECT_EQ(Locked(d.root().Playlists, &zornCatalog::Status), "ok");
  EXPECT_EQ(d.LogText().find("allow check"), std::string::npos) << d.LogText();
}

class CatalogueTransportTest : public ::testing::TestWithParam<TransportCase> {};

TEST_P(CatalogueTransportTest, IsLoggedWithoutTokenAndLeavesCatalogue) {
  const std::string name = GetParam().name;
  std::optional<Emulator> emu;
  testing::RefusingPort refusing;
  DriveOptions options;
  if (name == "refused") {
    options.apiHost = refusing.Address();
  } else {
    emu.emplace();
    options = emu->Drive();
    emu->AddRule({{"path", "/api2/playlists/"},
                  {"body", CatalogueOf({"1", "2", "3", "4", "5", "6"})},
                  {"drop_after_bytes", 40}});
  }
  options.token = "catalogue-secret-token-0815";
  DriveFixture d(options);
  d.AddPlaylist("31", 20, {"t1"});
  const std::string before = CatalogueJson(d);

  d.root().GetPlaylists();

  const std::string log = d.LogText();
  EXPECT_NE(log.find(GetParam().logged), std::string::npos) << log;
  EXPECT_EQ(log.find(options.token), std::string::npos) << log;
  EXPECT_EQ(CatalogueJson(d), before);
}

INSTANTIATE_TEST_SUITE_P(Failures, CatalogueTransportTest,
                         ::testing::Values(TransportCase{"refused", "allow check failed: GET "},
                                           TransportCase{"body_dropped",
                                                         "allow check read failed: GET "}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A parse error quotes the text it stopped at; an answer that echoes the request's
// address must not bring the token into the log that way.
TEST(CatalogueTest, ParseErrorQuotingAnEchoedTokenDoesNotLogIt) {
  Emulator emu;
  DriveOptions options = emu.Drive();
  options.token = "catalogue-secret-token-0815";
  ReplaceCatalogue(emu, "{\"error\":\"no such page /api2/playlists/?token=" + options.token, 404);
  DriveFixture d(options);
  d.root().GetPlaylists();
  const std::string log = d.LogText();
  EXPECT_NE(log.find("allow check json failed: "), std::string::npos) << log;
  EXPECT_EQ(log.find(options.token), std::string::npos) << log;
}

}  // namespace
}  // namespace zorn
