/*
 * Builds the demo data set from fixed tables indexed by a track number, so every call returns
 * identical data. MakeTrack derives each field of a track from n, and Range yields the matching
 * run of ids. DemoDataSet makes tracks 100001 to 100182, six playlists over them and two users
 * whose catalogues name those playlists. AddBigTracks appends two long WAV tracks and a playlist
 * holding them to an existing set.
 */
#include "demo_data.h"

#include <cstdio>

namespace emu {

namespace {

// Names mix Cyrillic letters with characters the drive's file-name rule
// removes ("ё", "_", "!", accented Latin) and ones it keeps ("&", "$", "[]").
constexpr const char* kArtists[] = {
    "Мира Ёлкина",  "DJ Nord_Wind", "Zoë Larsen",    "Los Niños!",    "Кирилл Ветров",
    "Pulse & Echo", "Dollar$ign",   "Ångström Crew", "Sergei [Live]", "O'Neil Brothers",
};
// The moduli in MakeTrack equal the table sizes (10 artists, 15 titles, 5 posts, 4 formats, 4
// servers), so resizing a table means changing its modulus too.
constexpr const char* kTitles[] = {
    "Ночной город",   "Ёлочный огонь",  "Sunrise!",      "Deep_Space",  "Mañana",
    "Éclair de lune", "Бас и барабаны", "Hello (World)", "Rock & Roll", "Money $ Talks",
    "Café au lait",   "Северный ветер", "Früh Morgens",  "Tide [Dub]",  "Пульс",
};
constexpr const char* kPosts[] = {"Original Mix", "Extended Mix", "Радио версия", "Remix_2024",
                                  "Club Édit!"};
// "FLAC" appears twice, so the tracks with n % 4 equal to 0 or 3 are FLAC.
constexpr const char* kFormats[] = {"FLAC", "WAV", "320", "FLAC"};
constexpr const char* kServers[] = {"3,7", "5", "12,3", "7"};

Track MakeTrack(int n) {
  Track t;
  // n = 1 gives id "100001", matching what Range produces.
  t.id = std::to_string(100000 + n);
  t.artist = kArtists[n % 10];
  // 7 and 15 share no factor, so any 15 consecutive n use every title exactly once.
  t.title = kTitles[(n * 7) % 15];
  t.post = kPosts[n % 5];
  t.file_format = kFormats[n % 4];
  // The server list changes every 4 tracks: n = 4 to 7 all get "5".
  t.srv = kServers[(n / 4) % 4];
  char buf[64];
  // The product wraps modulo 2^64 and is printed as 16 hex digits, so hash_high always has the
  // same length.
  std::snprintf(buf, sizeof buf, "%016llx",
                static_cast<unsigned long long>(n) * 0x9E3779B97F4A7C15ull);
  t.hash_high = buf;
  // Days stop at 28 so every month gives a valid date; n = 1 gives "2024-02-02 01:07:13".
  std::snprintf(buf, sizeof buf, "2024-%02d-%02d %02d:%02d:%02d", 1 + n % 12, 1 + n % 28, n % 24,
                (n * 7) % 60, (n * 13) % 60);
  t.adddate = buf;
  return t;
}

std::vector<std::string> Range(int first, int count) {
  std::vector<std::string> ids;
  // Range(131, 12) gives "100131" to "100142".
  for (int n = first; n < first + count; ++n) ids.push_back(std::to_string(100000 + n));
  return ids;
}

}  // namespace

DataSet DemoDataSet() {
  DataSet data;
  data.demo_login = DemoCredentials::kLogin;
  for (int n = 1; n <= 182; ++n) data.tracks.push_back(MakeTrack(n));
  // Together the ranges cover tracks 1 to 182 with no gap, so every generated track sits in at
  // least one playlist.
  data.playlists = {
      {"0", "Любимые треки ёлки!", "demo", Range(131, 12)},
      {"1001", "Deep House Ёлка_Mix!", "demo", Range(1, 100)},
      {"1002", "Техно ночь", "demo", Range(81, 50)},  // shares 20 tracks with 1001
      {"1003", "Café Crème — Déjà Vu", "second", Range(143, 10)},
      {"1004", "Drum & Bass $ [Live]", "Pulse Records", Range(153, 20)},
      {"2001", "Second's Own_List", "second", Range(173, 10)},
  };
  User demo;
  demo.login = DemoCredentials::kLogin;
  demo.email = DemoCredentials::kEmail;
  demo.password = DemoCredentials::kPassword;
  demo.token = DemoCredentials::kToken;
  demo.uid = DemoCredentials::kUid;
  demo.format = "flac";
  demo.status_name = "premium";
  demo.catalogue = {
      {"0", "liked"}, {"1001", "own"}, {"1002", "own"}, {"1003", "liked"}, {"1004", "liked"}};
  User second;
  second.login = "second";
  second.email = "second@zornet.localhost";
  second.password = "second-password";
  second.token = "53c0ndt0k3n7b2d9e4f1a6c8b0d3e5f7";
  second.uid = 1007;
  second.format = "320";
  second.status_name = "basic";
  second.catalogue = {{"2001", "own"}, {"1001", "liked"}};
  // The second user also likes playlist "1001", so one playlist appears in two catalogues.
  data.users = {demo, second};
  return data;
}

std::vector<std::string> AddBigTracks(DataSet& data) {
  // 44 header bytes + seconds * 44100 frames * 4 bytes: 119 s is 20.02 MiB,
  // 1522 s is 256.04 MiB.
  Track small = MakeTrack(901);
  // The ids lie outside 100001 to 100182, so they cannot collide with the generated tracks.
  small.id = "900001";
  small.title = "Benchmark 20 MiB";
  small.file_format = "WAV";
  small.srv = "3";
  small.seconds = 119;
  Track big = MakeTrack(902);
  big.id = "900002";
  big.title = "Benchmark 256 MiB";
  big.file_format = "WAV";
  big.srv = "3";
  big.seconds = 1522;
  data.tracks.push_back(small);
  data.tracks.push_back(big);
  data.playlists.push_back({"9001", "Benchmark big tracks", "demo", {small.id, big.id}});
  // The catalogue entry is added only when demo_login names an existing user; the tracks and the
  // playlist are added either way.
  if (User* demo = data.FindUserByLogin(data.demo_login))
    demo->catalogue.push_back({"9001", "own"});
  return {small.id, big.id};
}

}  // namespace emu
