// State file: SaveToDisk and LoadFromDisk of the drive against nlohmann's own parse and dump.
//
// Method: one document of N kept playlists × 100 tracks (N = 200, 500 and 1,000: 20,000,
// 50,000 and 100,000 tracks), their SizesCache and 5,000 listening entries
// (state_document.cpp) is written to a temporary storage folder per size. In one process,
// Google Benchmark times, at each size,
//   - LoadFromDisk onto a freshly built record tree (the tree is built outside the timing)
//     against reading the same file and nlohmann::json::parse of it (the library's default
//     document type: objects as sorted maps);
//   - SaveToDisk of the loaded tree (encode, write beside, fsync, rename, fsync the folder)
//     against nlohmann's dump of the parsed document followed by the same write, fsync and
//     rename, so both sides pay the same for the disk;
//   - and, to show where the time goes, both parses and both encodings in memory only (at
//     200 playlists).
// Real time is reported: a save waits for the disk. scripts/bench runs this with
// repetitions and takes the median, min and max of the repetitions.
//
// `--write-state=PATH [--cached=ID:SIZE,...] [--playlists=N]` writes the document instead (for
// the drive's memory and read benchmarks), with the given tracks listed first in the first
// playlist, and N kept playlists instead of 200.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "base/log.h"
#include "base/unique_fd.h"
#include "channel/output_lines.h"
#include "state_document.h"
#include "tree/zorn_fs.h"

namespace zorn::bench {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The storage folder of the benchmarks, with the document as "playlists.json".
class Storage {
 public:
  explicit Storage(int playlists) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zorn-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir_ = tmpl;
    StateShape shape;
    shape.playlists = playlists;
    text_ = DumpStateDocument(MakeStateDocument(shape));
    std::ofstream(dir_ + "/playlists.json", std::ios::binary) << text_;
    if (!log::OpenFile(dir_ + "/drive.log").ok()) std::abort();
  }
  ~Storage() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }
  const std::string& text() const { return text_; }

 private:
  std::string dir_;
  std::string text_;
};

// The storage folder of a document of `playlists` kept playlists, made at its first use.
Storage& TheStorage(int playlists) {
  static std::map<int, std::unique_ptr<Storage>> storages;
  std::unique_ptr<Storage>& storage = storages[playlists];
  if (!storage) storage = std::make_unique<Storage>(playlists);
  return *storage;
}

int Playlists(const benchmark::State& state) {
  return static_cast<int>(state.range(0));
}

// A record tree as the service builds it at start-up, before the state file is read.
std::unique_ptr<zornFs> NewDrive(const std::string& storageDir) {
  static OutputLines out(STDOUT_FILENO);
  DriveEnv env;
  env.storageDir = storageDir;
  env.mountPoint = storageDir + "/mnt";
  env.out = &out;
  auto fs = std::make_unique<zornFs>(std::move(env), "bench-token");
  myFileSystem = fs.get();
  return fs;
}

void CheckLoaded(benchmark::State& state, zornFs& fs) {
  if (fs.root().Playlists.Snapshot()->size() != static_cast<size_t>(Playlists(state)) ||
      fs.root().Played.size() != 5000)
    state.SkipWithError("the state file did not load whole");
}

void WriteAllOrAbort(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
}

// The same replacement the drive makes: a temporary file beside, fsync, rename, fsync the
// folder.
void ReplaceLikeTheDrive(const std::string& dir, const std::string& data) {
  std::string tmp = dir + "/.peer.json.XXXXXX";
  UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd) std::abort();
  WriteAllOrAbort(fd.get(), data);
  ::fchmod(fd.get(), 0644);
  ::fsync(fd.get());
  fd.reset();
  if (::rename(tmp.c_str(), (dir + "/peer.json").c_str()) != 0) std::abort();
  UniqueFd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ::fsync(dirfd.get());
}

void BM_LoadFromDisk(benchmark::State& state) {
  Storage& storage = TheStorage(Playlists(state));
  for (auto _ : state) {
    state.PauseTiming();
    auto fs = NewDrive(storage.dir());
    state.ResumeTiming();
    if (!fs->LoadFromDisk().ok()) state.SkipWithError("LoadFromDisk failed");
    state.PauseTiming();
    CheckLoaded(state, *fs);
    fs.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * storage.text().size()));
}

void BM_PeerReadAndParse(benchmark::State& state) {
  Storage& storage = TheStorage(Playlists(state));
  const std::string path = storage.dir() + "/playlists.json";
  for (auto _ : state) {
    nlohmann::json doc = nlohmann::json::parse(ReadAll(path));
    benchmark::DoNotOptimize(doc);
    state.PauseTiming();
    doc = nlohmann::json();  // freeing the document is not part of the parse
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * storage.text().size()));
}

void BM_SaveToDisk(benchmark::State& state) {
  Storage& storage = TheStorage(Playlists(state));
  auto fs = NewDrive(storage.dir());
  fs->LoadFromDisk();
  CheckLoaded(state, *fs);
  for (auto _ : state)
    if (!fs->SaveToDisk().ok()) state.SkipWithError("SaveToDisk failed");
  if (ReadAll(fs->StatePath()) != storage.text())
    state.SkipWithError("a save wrote another document than the one loaded");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * storage.text().size()));
}

void BM_PeerDumpAndReplace(benchmark::State& state) {
  Storage& storage = TheStorage(Playlists(state));
  const nlohmann::json doc = nlohmann::json::parse(storage.text());
  for (auto _ : state) ReplaceLikeTheDrive(storage.dir(), doc.dump(1));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * storage.text().size()));
}

// Where a load's time goes: the drive's parse of the text alone (before the records are
// filled), against nlohmann::json's.
void BM_LoadParseInMemory(benchmark::State& state) {
  const std::string& text = TheStorage(Playlists(state)).text();
  for (auto _ : state) {
    json::Document doc;
    if (!json::Parse(text, &doc).ok()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc);
    state.PauseTiming();
    doc = json::Document();
    state.ResumeTiming();
  }
}

void BM_PeerParseInMemory(benchmark::State& state) {
  const std::string& text = TheStorage(Playlists(state)).text();
  for (auto _ : state) {
    nlohmann::json doc = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(doc);
    state.PauseTiming();
    doc = nlohmann::json();
    state.ResumeTiming();
  }
}

// Where a save's time goes: the encoding alone, without the disk.
void BM_SaveEncodeInMemory(benchmark::State& state) {
  Storage& storage = TheStorage(Playlists(state));
  auto fs = NewDrive(storage.dir());
  fs->LoadFromDisk();
  CheckLoaded(state, *fs);
  for (auto _ : state) {
    std::string text = json::Encode(fs->root(), json::Style::kIndented);
    benchmark::DoNotOptimize(text);
  }
}

void BM_PeerDumpInMemory(benchmark::State& state) {
  const nlohmann::json doc = nlohmann::json::parse(TheStorage(Playlists(state)).text());
  for (auto _ : state) {
    std::string text = doc.dump(1);
    benchmark::DoNotOptimize(text);
  }
}

// The argument is the number of kept playlists of 100 tracks each.
#define ZORN_AT_EVERY_SIZE(fn) \
  BENCHMARK(fn)->Arg(200)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()
#define ZORN_AT_200(fn) BENCHMARK(fn)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()
ZORN_AT_EVERY_SIZE(BM_LoadFromDisk);
ZORN_AT_EVERY_SIZE(BM_PeerReadAndParse);
ZORN_AT_EVERY_SIZE(BM_SaveToDisk);
ZORN_AT_EVERY_SIZE(BM_PeerDumpAndReplace);
ZORN_AT_200(BM_LoadParseInMemory);
ZORN_AT_200(BM_PeerParseInMemory);
ZORN_AT_200(BM_SaveEncodeInMemory);
ZORN_AT_200(BM_PeerDumpInMemory);

// "--cached=ID:SIZE,ID:SIZE" → the tracks whose cache files the caller provides.
std::vector<CachedTrack> ParseCached(std::string_view list) {
  std::vector<CachedTrack> out;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    const size_t colon = item.find(':');
    if (colon != std::string_view::npos)
      out.push_back({std::string(item.substr(0, colon)),
                     std::strtoll(std::string(item.substr(colon + 1)).c_str(), nullptr, 10)});
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return out;
}

int WriteStateAndExit(int argc, char** argv) {
  std::string path;
  StateShape shape;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.rfind("--write-state=", 0) == 0) path = arg.substr(14);
    if (arg.rfind("--cached=", 0) == 0) shape.cached = ParseCached(arg.substr(9));
    if (arg.rfind("--playlists=", 0) == 0)
      shape.playlists = std::atoi(std::string(arg.substr(12)).c_str());
  }
  std::ofstream out(path, std::ios::binary);
  out << DumpStateDocument(MakeStateDocument(shape));
  return out.good() ? 0 : 1;
}

}  // namespace
}  // namespace zorn::bench

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--write-state=", 14) == 0)
      return zorn::bench::WriteStateAndExit(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
