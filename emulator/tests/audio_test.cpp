// The generated audio: real files in every served format, deterministic per
// track, cached once made.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>

#include "audio_cache.h"
#include "audio_encoders.h"
#include "audio_synth.h"
#include "test_support.h"

namespace emu {
namespace {

using emu_test::ReadFile;
using emu_test::TempDir;

// Reads `bytes` bytes at `at` as little-endian, shifting in the highest byte first: bytes 44 AC 00
// 00 give 44100.
std::uint32_t Le(const std::string& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Writes the track as dir/id.format and returns its bytes. The sample count is formed in 64 bits
// so that long durations cannot overflow an int.
std::string Encode(const TempDir& dir, const std::string& id, int seconds, AudioFormat format) {
  const std::string path = dir.path() + "/" + id + "." + AudioFormatName(format);
  EXPECT_EQ(EncodeAudioFile(ToneSynth(id), std::int64_t{seconds} * kSampleRate, format, path), "");
  return ReadFile(path);
}

TEST(Audio, WavHeaderDescribesPcmOfTheRightLength) {
  TempDir dir;
  const std::string wav = Encode(dir, "100001", 3, AudioFormat::kWav);
  // Three seconds of stereo 16-bit frames at 44100 Hz, four bytes per frame: 529200 bytes after
  // the 44-byte header.
  const std::uint32_t data_bytes = 3 * 44100 * 4;
  ASSERT_EQ(wav.size(), 44u + data_bytes);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // The RIFF size counts everything after its own field: 36 header bytes plus the samples.
  EXPECT_EQ(Le(wav, 4, 4), 36u + data_bytes);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(Le(wav, 20, 2), 1u);  // PCM
  EXPECT_EQ(Le(wav, 22, 2), 2u);  // stereo
  EXPECT_EQ(Le(wav, 24, 4), 44100u);
  // The byte rate is the sample rate times the four bytes of a stereo frame, 176400.
  EXPECT_EQ(Le(wav, 28, 4), 44100u * 4);
  EXPECT_EQ(Le(wav, 34, 2), 16u);
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(Le(wav, 40, 4), data_bytes);
  // For WAV the catalogue's size estimate must be exact.
  EXPECT_EQ(EstimatedSize(AudioFormat::kWav, 3), static_cast<std::int64_t>(wav.size()));
  // Not silence.
  EXPECT_NE(wav.find_first_not_of('\0', 44 + 4000), std::string::npos);
}

TEST(Audio, FlacStreamInfoCountsEverySample) {
  TempDir dir;
  const std::string flac = Encode(dir, "100003", 2, AudioFormat::kFlac);
  ASSERT_GT(flac.size(), 42u);
  EXPECT_EQ(flac.substr(0, 4), "fLaC");
  // The low seven bits are the block type; the top bit only marks the last metadata block.
  EXPECT_EQ(flac[4] & 0x7F, 0);  // the first block is STREAMINFO
  // Sample rate (20 bits), channels - 1 (3), bits - 1 (5), total samples (36).
  const auto byte = [&](int i) {
    return static_cast<std::uint64_t>(static_cast<unsigned char>(flac[i]));
  };
  // STREAMINFO's body starts at byte 8, and its first 10 bytes hold block and frame sizes, so the
  // packed fields begin at byte 18. Read as one big-endian 64-bit value, the rate is the top 20
  // bits (shift 64-20=44). Then come 3 bits at 41, 5 bits at 36 and 36 bits of sample count.
  const std::uint64_t packed = (byte(18) << 56) | (byte(19) << 48) | (byte(20) << 40) |
                               (byte(21) << 32) | (byte(22) << 24) | (byte(23) << 16) |
                               (byte(24) << 8) | byte(25);
  EXPECT_EQ(packed >> 44, 44100u);
  EXPECT_EQ(((packed >> 41) & 0x7) + 1, 2u);
  EXPECT_EQ(((packed >> 36) & 0x1F) + 1, 16u);
  // Total samples counts stereo frames: 2 seconds give 88200.
  EXPECT_EQ(packed & 0xFFFFFFFFFull, 2u * 44100u);
}

TEST(Audio, Mp3FramesCarryTheRequestedBitRate) {
  TempDir dir;
  struct Case {
    AudioFormat format;
    int bitrate_index;  // MPEG-1 Layer III: 14 is 320 kbit/s, 9 is 128 kbit/s
  };
  for (const Case c : {Case{AudioFormat::kMp3, 14}, Case{AudioFormat::kMp3Low, 9}}) {
    const std::string mp3 = Encode(dir, "100002", 2, c.format);
    ASSERT_GT(mp3.size(), 4u);
    EXPECT_EQ(static_cast<unsigned char>(mp3[0]), 0xFF);
    // The mask drops the protection bit, so frames with or without a CRC both pass.
    EXPECT_EQ(static_cast<unsigned char>(mp3[1]) & 0xFE, 0xFA);  // sync, MPEG-1, Layer III
    EXPECT_EQ(static_cast<unsigned char>(mp3[2]) >> 4, c.bitrate_index);
    const double estimate = static_cast<double>(EstimatedSize(c.format, 2));
    // The file must come within 3% of the size the catalogue estimates.
    EXPECT_NEAR(static_cast<double>(mp3.size()), estimate, estimate * 0.03);
  }
}

TEST(Audio, SamplesAreDeterministicPerTrackAndDifferBetweenTracks) {
  std::vector<std::int16_t> a(2 * 4096), b(2 * 4096), c(2 * 4096), part(2 * 96);
  // Render takes a start frame, a frame count and a buffer of interleaved stereo samples, two per
  // frame.
  ToneSynth("100001").Render(20000, 4096, a.data());
  ToneSynth("100001").Render(20000, 4096, b.data());
  ToneSynth("100002").Render(20000, 4096, c.data());
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // Any range renders on its own: the middle of a block equals its own render.
  ToneSynth("100001").Render(20000 + 1000, 96, part.data());
  // Frames 21000 to 21095 are compared from a[2000] onward, since frame 1000 of the block starts
  // at sample 2000.
  EXPECT_TRUE(std::equal(part.begin(), part.end(), a.begin() + 2 * 1000));
  // Rendering in odd-sized pieces gives the same samples as one piece.
  const int total = 3 * 17640 + 500;  // past several notes and anchor cells
  std::vector<std::int16_t> whole(2 * total), pieces(2 * total);
  ToneSynth("100013").Render(0, total, whole.data());
  // Piece sizes grow 1, 10, 37, 118, 361 and so on, and the last is cut to what is left. The
  // starts are 0, 1, 11, 48 and so on up to 44253, and then 9167 frames reach 53420, so the piece
  // edges fall at uneven places.
  for (int at = 0, size = 1; at < total; at += size, size = size * 3 + 7)
    ToneSynth("100013").Render(at, std::min(size, total - at), pieces.data() + 2 * at);
  EXPECT_EQ(whole, pieces);
  TempDir dir;
  // Two encodes of one track must be identical byte for byte, not only in their samples.
  EXPECT_EQ(Encode(dir, "100007", 1, AudioFormat::kFlac),
            Encode(dir, "100007", 1, AudioFormat::kFlac));
}

TEST(Audio, CacheMakesEachFileOnceAndKeysItByLength) {
  TempDir dir;
  AudioCache cache(dir.path());
  const AudioFile first = cache.Get("100004", 1, AudioFormat::kFlac);
  ASSERT_EQ(first.error, "");
  EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(first.path)), first.size);
  // Setting the time to the clock's epoch marks the file; if a later Get rewrote it, the time
  // would change.
  std::filesystem::last_write_time(first.path, std::filesystem::file_time_type{});
  const AudioFile again = cache.Get("100004", 1, AudioFormat::kFlac);
  EXPECT_EQ(again.path, first.path);
  EXPECT_EQ(std::filesystem::last_write_time(first.path), std::filesystem::file_time_type{});
  // A new cache over the same folder (a restart) reuses the file too.
  AudioCache restarted(dir.path());
  EXPECT_EQ(restarted.Get("100004", 1, AudioFormat::kFlac).path, first.path);
  EXPECT_EQ(std::filesystem::last_write_time(first.path), std::filesystem::file_time_type{});
  // The length is part of the cache key, so two seconds makes a separate, larger file.
  const AudioFile longer = cache.Get("100004", 2, AudioFormat::kFlac);
  EXPECT_NE(longer.path, first.path);
  EXPECT_GT(longer.size, first.size);
  // No partial files are left behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
}

TEST(Audio, CacheServesParallelRequestsForOneFileWithOneResult) {
  TempDir dir;
  AudioCache cache(dir.path());
  std::vector<AudioFile> results(4);
  std::vector<std::thread> threads;
  // results is sized before any thread starts, so each reference r stays valid; four requests at
  // once must all get the same path and size.
  for (auto& r : results)
    threads.emplace_back([&] { r = cache.Get("100009", 2, AudioFormat::kMp3); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.path, results[0].path);
    EXPECT_EQ(r.size, results[0].size);
  }
}

std::string RunCommand(const std::string& command) {
  std::string out;
  // Captures standard output only; the commands whose errors matter redirect stderr with 2>&1.
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

TEST(Audio, FfprobeDecodesEveryFormatWithTheRightDuration) {
  // Skipped rather than failed on machines without ffprobe at that path.
  if (::access("/usr/bin/ffprobe", X_OK) != 0) GTEST_SKIP() << "ffprobe is not installed";
  TempDir dir;
  AudioCache cache(dir.path());
  struct Case {
    AudioFormat format;
    std::string codec;
  };
  for (const auto& c : {Case{AudioFormat::kWav, "pcm_s16le"}, Case{AudioFormat::kFlac, "flac"},
                        Case{AudioFormat::kMp3, "mp3"}, Case{AudioFormat::kMp3Low, "mp3"}}) {
    const AudioFile file = cache.Get("100011", 3, c.format);
    ASSERT_EQ(file.error, "");
    // Decodes the whole stream: errors in any frame show up on stderr.
    const std::string errors = RunCommand("ffmpeg -v error -i '" + file.path + "' -f null - 2>&1");
    EXPECT_EQ(errors, "") << file.path;
    // The parse callback is null and exceptions are off, so bad output gives a discarded value,
    // checked below, instead of throwing.
    const auto info = nlohmann::json::parse(
        RunCommand(
            "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels:format=duration"
            " -of json '" +
            file.path + "'"),
        nullptr, false);
    ASSERT_FALSE(info.is_discarded()) << file.path;
    const auto& stream = info.at("streams").at(0);
    EXPECT_EQ(stream.at("codec_name"), c.codec);
    // ffprobe reports sample_rate as a string but channels as a number.
    EXPECT_EQ(stream.at("sample_rate"), "44100");
    EXPECT_EQ(stream.at("channels"), 2);
    // The duration must be within 0.1 s of the 3 s requested.
    EXPECT_NEAR(std::stod(info.at("format").at("duration").get<std::string>()), 3.0, 0.1);
  }
}

// The tags of every format as a DJ program reads them (ffprobe stands in for it), with
// letters of several scripts; the tagged file still decodes whole and its size is the
// one the catalogue lists (exact for WAV, close for MP3).
TEST(Audio, EveryFormatCarriesTheTrackTags) {
  if (::access("/usr/bin/ffprobe", X_OK) != 0) GTEST_SKIP() << "ffprobe is not installed";
  TempDir dir;
  AudioCache cache(dir.path());
  // Cyrillic, accented Latin and Japanese text check that non-ASCII tags survive in each format.
  const AudioTags tags{"Мира Ёлкина & Zoë", "Déjà Vu 東京", "Original Mix"};
  struct Case {
    AudioFormat format;
    std::string mixKey;  // the key ffprobe shows the mix under, in lower case
  };
  for (const auto& c : {Case{AudioFormat::kWav, "isbj"}, Case{AudioFormat::kFlac, "version"},
                        Case{AudioFormat::kMp3, "tit3"}, Case{AudioFormat::kMp3Low, "tit3"}}) {
    const AudioFile file = cache.Get("100012", 2, c.format, tags);
    ASSERT_EQ(file.error, "");
    const auto info = nlohmann::json::parse(
        RunCommand("ffprobe -v error -show_entries format_tags -of json '" + file.path + "'"),
        nullptr, false);
    ASSERT_FALSE(info.is_discarded()) << file.path;
    std::map<std::string, std::string> found;
    // Keys are lower-cased because the formats report tag names in different case; each format
    // keeps the mix under its own key.
    for (const auto& [key, value] : info["format"]["tags"].items()) {
      std::string lower = key;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      found[lower] = value.get<std::string>();
    }
    EXPECT_EQ(found["artist"], tags.artist) << file.path;
    EXPECT_EQ(found["title"], tags.title) << file.path;
    EXPECT_EQ(found[c.mixKey], tags.mix) << file.path << ": " << info.dump();
    EXPECT_EQ(RunCommand("ffmpeg -v error -i '" + file.path + "' -f null - 2>&1"), "") << file.path;
    const double estimate = static_cast<double>(EstimatedSize(c.format, 2, tags));
    // WAV must match the estimate exactly and MP3 must come within 3%; the FLAC size is not
    // compared.
    if (c.format == AudioFormat::kWav) {
      EXPECT_EQ(file.size, EstimatedSize(c.format, 2, tags));
    } else if (c.format != AudioFormat::kFlac) {
      EXPECT_NEAR(static_cast<double>(file.size), estimate, estimate * 0.03);
    }
  }
  // Other tags make another file; no tags, the plain one.
  EXPECT_NE(cache.Get("100012", 2, AudioFormat::kFlac, tags).path,
            cache.Get("100012", 2, AudioFormat::kFlac, {"x", "y", "z"}).path);
  // Tags are part of the cache key: other tags, or no tags, give a file at another path.
  EXPECT_NE(cache.Get("100012", 2, AudioFormat::kFlac, tags).path,
            cache.Get("100012", 2, AudioFormat::kFlac).path);
}

}  // namespace
}  // namespace emu
