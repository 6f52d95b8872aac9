#include "audio_encoders.h"

#include <FLAC/stream_encoder.h>
#include <lame/lame.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace emu {

namespace {

constexpr int kBlockFrames = 4096;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct FlacEncoderDeleter {
  void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
};
struct LameDeleter {
  void operator()(lame_global_flags* l) const { lame_close(l); }
};

void PutLe(std::vector<unsigned char>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

bool WriteAll(std::FILE* f, const void* data, std::size_t size) {
  return std::fwrite(data, 1, size, f) == size;
}

std::string EncodeWav(const ToneSynth& synth, std::int64_t frames, const std::string& path) {
  const std::uint64_t data_bytes = static_cast<std::uint64_t>(frames) * kChannels * kBytesPerSample;
  if (data_bytes > 0xFFFFFFFFull - 36) return "track too long for WAV";
  FilePtr file(std::fopen(path.c_str(), "wb"));
  if (!file) return "cannot create " + path + ": " + std::strerror(errno);
  std::vector<unsigned char> header;
  header.insert(header.end(), {'R', 'I', 'F', 'F'});
  PutLe(header, static_cast<std::uint32_t>(36 + data_bytes), 4);
  header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  PutLe(header, 16, 4);  // size of the PCM format chunk
  PutLe(header, 1, 2);   // PCM
  PutLe(header, kChannels, 2);
  PutLe(header, kSampleRate, 4);
  PutLe(header, kSampleRate * kChannels * kBytesPerSample, 4);  // byte rate
  PutLe(header, kChannels * kBytesPerSample, 2);                // block align
  PutLe(header, 8 * kBytesPerSample, 2);                        // bits per sample
  header.insert(header.end(), {'d', 'a', 't', 'a'});
  PutLe(header, static_cast<std::uint32_t>(data_bytes), 4);
  if (!WriteAll(file.get(), header.data(), header.size())) return "write failed: " + path;
  std::vector<std::int16_t> block(kBlockFrames * kChannels);
  std::vector<unsigned char> bytes(block.size() * 2);
  for (std::int64_t done = 0; done < frames;) {
    const int n = static_cast<int>(std::min<std::int64_t>(kBlockFrames, frames - done));
    synth.Render(done, n, block.data());
    for (int i = 0; i < n * kChannels; ++i) {  // little-endian whatever the host is
      const auto v = static_cast<std::uint16_t>(block[i]);
      bytes[2 * i] = static_cast<unsigned char>(v & 0xFF);
      bytes[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
    if (!WriteAll(file.get(), bytes.data(), static_cast<std::size_t>(n) * kChannels * 2))
      return "write failed: " + path;
    done += n;
  }
  if (std::fflush(file.get()) != 0) return "write failed: " + path;
  return {};
}

std::string EncodeFlac(const ToneSynth& synth, std::int64_t frames, const std::string& path) {
  std::unique_ptr<FLAC__StreamEncoder, FlacEncoderDeleter> encoder(FLAC__stream_encoder_new());
  if (!encoder) return "cannot create FLAC encoder";
  FLAC__StreamEncoder* e = encoder.get();
  FLAC__stream_encoder_set_channels(e, kChannels);
  FLAC__stream_encoder_set_bits_per_sample(e, 8 * kBytesPerSample);
  FLAC__stream_encoder_set_sample_rate(e, kSampleRate);
  FLAC__stream_encoder_set_compression_level(e, 5);
  FLAC__stream_encoder_set_total_samples_estimate(e, static_cast<FLAC__uint64>(frames));
  if (FLAC__stream_encoder_init_file(e, path.c_str(), nullptr, nullptr) !=
      FLAC__STREAM_ENCODER_INIT_STATUS_OK)
    return "cannot start FLAC encoder for " + path;
  std::vector<std::int16_t> block(kBlockFrames * kChannels);
  std::vector<FLAC__int32> wide(block.size());
  for (std::int64_t done = 0; done < frames;) {
    const int n = static_cast<int>(std::min<std::int64_t>(kBlockFrames, frames - done));
    synth.Render(done, n, block.data());
    for (int i = 0; i < n * kChannels; ++i) wide[i] = block[i];
    if (!FLAC__stream_encoder_process_interleaved(e, wide.data(), static_cast<unsigned>(n)))
      return std::string("FLAC encoding failed: ") +
             FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(e)];
    done += n;
  }
  if (!FLAC__stream_encoder_finish(e)) return "FLAC encoding failed at the end: " + path;
  return {};
}

std::string EncodeMp3(const ToneSynth& synth, std::int64_t frames, int kbps,
                      const std::string& path) {
  std::unique_ptr<lame_global_flags, LameDeleter> lame(lame_init());
  if (!lame) return "cannot create MP3 encoder";
  lame_global_flags* l = lame.get();
  lame_set_in_samplerate(l, kSampleRate);
  lame_set_num_channels(l, kChannels);
  lame_set_brate(l, kbps);
  lame_set_VBR(l, vbr_off);
  lame_set_quality(l, 9);       // the fastest: plain tones need no psychoacoustic model
  lame_set_bWriteVbrTag(l, 0);  // plain CBR frames from the first byte on
  if (lame_init_params(l) < 0) return "cannot configure MP3 encoder";
  FilePtr file(std::fopen(path.c_str(), "wb"));
  if (!file) return "cannot create " + path + ": " + std::strerror(errno);
  std::vector<std::int16_t> block(kBlockFrames * kChannels);
  std::vector<unsigned char> mp3(kBlockFrames * 5 / 4 + 7200);
  for (std::int64_t done = 0; done < frames;) {
    const int n = static_cast<int>(std::min<std::int64_t>(kBlockFrames, frames - done));
    synth.Render(done, n, block.data());
    const int written = lame_encode_buffer_interleaved(l, block.data(), n, mp3.data(),
                                                       static_cast<int>(mp3.size()));
    if (written < 0) return "MP3 encoding failed: " + std::to_string(written);
    if (!WriteAll(file.get(), mp3.data(), static_cast<std::size_t>(written)))
      return "write failed: " + path;
    done += n;
  }
  const int tail = lame_encode_flush(l, mp3.data(), static_cast<int>(mp3.size()));
  if (tail < 0) return "MP3 encoding failed at the end";
  if (!WriteAll(file.get(), mp3.data(), static_cast<std::size_t>(tail)) ||
      std::fflush(file.get()) != 0)
    return "write failed: " + path;
  return {};
}

}  // namespace

std::optional<AudioFormat> AudioFormatFromName(std::string_view name) {
  if (name == "wav") return AudioFormat::kWav;
  if (name == "flac") return AudioFormat::kFlac;
  if (name == "mp3") return AudioFormat::kMp3;
  if (name == "mp3low") return AudioFormat::kMp3Low;
  return std::nullopt;
}

const char* AudioFormatName(AudioFormat format) {
  switch (format) {
    case AudioFormat::kWav:
      return "wav";
    case AudioFormat::kFlac:
      return "flac";
    case AudioFormat::kMp3:
      return "mp3";
    case AudioFormat::kMp3Low:
      return "mp3low";
  }
  return "mp3";
}

const char* ContentTypeOf(AudioFormat format) {
  switch (format) {
    case AudioFormat::kWav:
      return "audio/wav";
    case AudioFormat::kFlac:
      return "audio/flac";
    default:
      return "audio/mpeg";
  }
}

AudioFormat SourceFormatOf(std::string_view file_format) {
  if (file_format == "FLAC") return AudioFormat::kFlac;
  if (file_format == "WAV") return AudioFormat::kWav;
  return AudioFormat::kMp3;
}

std::int64_t EstimatedSize(AudioFormat format, int seconds) {
  const std::int64_t frames = static_cast<std::int64_t>(seconds) * kSampleRate;
  const std::int64_t mp3_frames = (frames + 1151) / 1152 + 2;  // plus encoder delay and padding
  switch (format) {
    case AudioFormat::kWav:
      return 44 + frames * kChannels * kBytesPerSample;
    case AudioFormat::kFlac:
      return 40000LL * seconds;
    case AudioFormat::kMp3:
      return mp3_frames * 144 * 320000 / kSampleRate;
    case AudioFormat::kMp3Low:
      return mp3_frames * 144 * 128000 / kSampleRate;
  }
  return 0;
}

std::string EncodeAudioFile(const ToneSynth& synth, std::int64_t frames, AudioFormat format,
                            const std::string& path) {
  switch (format) {
    case AudioFormat::kWav:
      return EncodeWav(synth, frames, path);
    case AudioFormat::kFlac:
      return EncodeFlac(synth, frames, path);
    case AudioFormat::kMp3:
      return EncodeMp3(synth, frames, 320, path);
    case AudioFormat::kMp3Low:
      return EncodeMp3(synth, frames, 128, path);
  }
  return "unknown format";
}

}  // namespace emu
