// A drive service whose service is the in-process network, with the answers the sync and
// read tests lay out: track lists, and audio bytes that differ at every offset.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "drive_fixture.h"
#include "fake_network.h"

namespace zorn::testing {

// Bytes that differ at every offset of a few chunks, so a hole or a shifted chunk shows.
inline std::string Audio(const std::string& id, size_t size = 3 * 8192 + 123) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + id.size()) % 26);
  body.replace(0, id.size(), id);
  return body;
}

inline std::string TrackJson(const std::string& id) {
  return R"({"id":")" + id + R"(","title":"T )" + id +
         R"(","post":"Mix","artist":"A","sizebyte":1000,"srv":"3",)"
         R"("adddate":"2019-03-01 12:00:00","file_format":"WAV"})";
}

inline std::string ListJson(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + TrackJson(ids[i]);
  return out + "]";
}

inline std::string ListTarget(const std::string& playlist) {
  return "/api2/playlists/tracks?id=" + playlist;
}

inline std::string MediaTarget(const std::string& id) {
  return "/download/" + id;
}

// An answer of 200 with `body`.
inline Route Answer(std::string body) {
  Route r;
  r.body = std::move(body);
  return r;
}

// The same, its head held at `gate`.
inline Route HeldAnswer(std::string body, std::shared_ptr<Gate> gate) {
  Route r = Answer(std::move(body));
  r.headGate = std::move(gate);
  return r;
}

inline DriveOptions FakeOptions() {
  DriveOptions options;
  options.fakeNetwork = true;
  return options;
}

// A drive whose service is the in-process network, with settings of user 7.
struct FakeDrive {
  explicit FakeDrive(DriveOptions options = FakeOptions()) : d(options) {
    auto settings = std::make_shared<UserSettings>();
    settings->Uid = 7;
    settings->Format = "flac";
    d.root().Settings.store(settings);
  }

  std::shared_ptr<zornPlaylistDir> Playlist(const std::string& id,
                                            const std::vector<std::string>& ids,
                                            int64_t count = 10) {
    auto pl = d.AddPlaylist(id, count, ids);
    const auto tracks = pl->TracksSnapshot();
    for (const auto& t : *tracks) {
      t->Srv = "3";
      t->FileFormat = "WAV";
    }
    net().SetRoute(ListTarget(id), Answer(ListJson(ids)));
    return pl;
  }

  // Serves `id`'s audio; with a gate, its body is held after the first chunk.
  void Serve(const std::string& id, std::shared_ptr<Gate> gate = nullptr,
             size_t size = 3 * 8192 + 123) {
    Route r = Answer(Audio(id, size));
    if (gate) {
      r.bodyGate = std::move(gate);
      r.bodyGateAt = 8192;
    }
    net().SetRoute(MediaTarget(id), r);
  }

  std::string Cache(const std::string& id) const { return d.storage() + "/" + id; }
  bool Whole(const std::string& id, size_t size = 3 * 8192 + 123) const {
    return Exists(Cache(id)) && ReadFile(Cache(id)) == Audio(id, size);
  }
  FakeNetwork& net() { return d.fake(); }

  DriveFixture d;
};

}  // namespace zorn::testing
