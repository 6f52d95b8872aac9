/*
 * Turns a ToneSynth's samples into WAV, FLAC or MP3 files, optionally tagged with artist, title
 * and mix. It also supplies the format names, content types, size estimates and tag key the rest
 * of the emulator builds on. EncodeAudioFile picks one encoder, which renders the track in blocks
 * of kBlockFrames interleaved 16-bit frames and writes them to the path; it returns empty text on
 * success and a message at the first failure. TagFields maps the tags onto each container's keys,
 * so WavInfoChunk, VorbisComments and SetId3Tags all leave out empty tags. EstimatedSize reuses
 * WavInfoChunk and Id3Size for its WAV figure and MP3 tag allowance.
 */
#include "audio_encoders.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <lame/lame.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace emu {

namespace {

// Frames per Render call; this sizes every block buffer, and a track's last block is shorter when
// frames is not a multiple of it.
constexpr int kBlockFrames = 4096;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Writes the low `bytes` bytes least significant first: 0x12345678 with 4 gives 78 56 34 12, and
// with 2 gives 78 56.
void PutLe(std::vector<unsigned char>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// The deleters release the library objects on every early return of the encoders.
struct FlacEncoderDeleter {
  void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
};
struct LameDeleter {
  void operator()(lame_global_flags* l) const { lame_close(l); }
};
struct FlacMetadataDeleter {
  void operator()(FLAC__StreamMetadata* m) const { FLAC__metadata_object_delete(m); }
};

// The tags with a value, each with the key of one container's scheme.
std::vector<std::pair<const char*, const std::string*>> TagFields(const AudioTags& tags,
                                                                  const char* artist_key,
                                                                  const char* title_key,
                                                                  const char* mix_key) {
  // The order is artist, title, mix, with empty texts skipped, so a title alone yields one field;
  // the pointers refer into `tags` and live only as long as it does.
  std::vector<std::pair<const char*, const std::string*>> fields;
  if (!tags.artist.empty()) fields.emplace_back(artist_key, &tags.artist);
  if (!tags.title.empty()) fields.emplace_back(title_key, &tags.title);
  if (!tags.mix.empty()) fields.emplace_back(mix_key, &tags.mix);
  return fields;
}

// UTF-8 to UTF-16 code units, starting with the byte-order mark and ending with a
// zero, as LAME's UTF-16 tag calls take them. A byte that starts no valid sequence
// becomes U+FFFD.
std::vector<unsigned short> Utf16WithBom(const std::string& text) {
  std::vector<unsigned short> out{0xFEFF};
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    std::uint32_t cp = 0xFFFD;
    int len = 1;
    const unsigned char c = s[i];
    // The lead byte decides the length: 0xxxxxxx is one byte, 110xxxxx two, 1110xxxx three and
    // 11110xxx four. A stray continuation byte or any other lead keeps len 1 and cp U+FFFD.
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
    }
    if (len > 1) {
      bool valid = i + len <= n;
      // 0x7F >> len keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
      // four.
      std::uint32_t v = c & (0x7F >> len);
      for (int k = 1; valid && k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) valid = false;
        v = (v << 6) | (s[i + k] & 0x3F);
      }
      if (valid && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
        cp = v;
      } else {
        // Only the bad lead byte is consumed, so decoding resumes at the next byte: "\xC3A" gives
        // U+FFFD, then 'A'.
        len = 1;
      }
    }
    // Code points above U+FFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving
    // 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<unsigned short>(0xD800 | (cp >> 10)));
      out.push_back(static_cast<unsigned short>(0xDC00 | (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<unsigned short>(cp));
    }
    i += static_cast<std::size_t>(len);
  }
  out.push_back(0);
  return out;
}

// The RIFF "LIST" chunk of type "INFO" with the tags; empty without tags. Each text
// is stored with its terminating zero and padded to an even length.
std::vector<unsigned char> WavInfoChunk(const AudioTags& tags) {
  const auto fields = TagFields(tags, "IART", "INAM", "ISBJ");
  if (fields.empty()) return {};
  std::vector<unsigned char> body = {'I', 'N', 'F', 'O'};
  for (const auto& [key, value] : fields) {
    body.insert(body.end(), key, key + 4);
    // The size counts the terminating zero but not the pad: "Ab" has size 3 and gets one pad byte,
    // while "Abc" has size 4 and gets none.
    const std::uint32_t size = static_cast<std::uint32_t>(value->size() + 1);
    PutLe(body, size, 4);
    body.insert(body.end(), value->begin(), value->end());
    body.push_back(0);
    if (size % 2 != 0) body.push_back(0);
  }
  std::vector<unsigned char> chunk = {'L', 'I', 'S', 'T'};
  // The LIST size counts the body only; one field "Ab" gives INFO 4 + key 4 + size 4 + text 2 +
  // zero 1 + pad 1 = 16.
  PutLe(chunk, static_cast<std::uint32_t>(body.size()), 4);
  chunk.insert(chunk.end(), body.begin(), body.end());
  return chunk;
}

// The bytes LAME's ID3v2 tag takes: the header and one UTF-16 text frame per tag.
std::int64_t Id3Size(const AudioTags& tags) {
  const auto fields = TagFields(tags, "TPE1", "TIT2", "TIT3");
  if (fields.empty()) return 0;
  std::int64_t size = 10;
  for (const auto& field : fields)
    size += 10 + 1 + 2 * static_cast<std::int64_t>(Utf16WithBom(*field.second).size() - 1);
  return size;
}

bool WriteAll(std::FILE* f, const void* data, std::size_t size) {
  return std::fwrite(data, 1, size, f) == size;
}

std::string EncodeWav(const ToneSynth& synth, std::int64_t frames, const AudioTags& tags,
                      const std::string& path) {
  const std::uint64_t data_bytes = static_cast<std::uint64_t>(frames) * kChannels * kBytesPerSample;
  const std::vector<unsigned char> info = WavInfoChunk(tags);
  // The RIFF size field is 32 bits and must hold 36 + info + data. The 36 is "WAVE" (4), the fmt
  // chunk (24) and the data chunk's header (8).
  if (data_bytes > 0xFFFFFFFFull - 36 - info.size()) return "track too long for WAV";
  FilePtr file(std::fopen(path.c_str(), "wb"));
  if (!file) return "cannot create " + path + ": " + std::strerror(errno);
  std::vector<unsigned char> header;
  header.insert(header.end(), {'R', 'I', 'F', 'F'});
  PutLe(header, static_cast<std::uint32_t>(36 + info.size() + data_bytes), 4);
  header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  PutLe(header, 16, 4);  // size of the PCM format chunk
  PutLe(header, 1, 2);   // PCM
  PutLe(header, kChannels, 2);
  PutLe(header, kSampleRate, 4);
  PutLe(header, kSampleRate * kChannels * kBytesPerSample, 4);  // byte rate
  PutLe(header, kChannels * kBytesPerSample, 2);                // block align
  PutLe(header, 8 * kBytesPerSample, 2);                        // bits per sample
  header.insert(header.end(), info.begin(), info.end());        // before the samples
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
    // Only n·kChannels samples are written, so a short last block adds no stale samples left from
    // the previous block.
    if (!WriteAll(file.get(), bytes.data(), static_cast<std::size_t>(n) * kChannels * 2))
      return "write failed: " + path;
    done += n;
  }
  // fflush surfaces buffered write errors here; FilePtr closes the file when the function returns.
  if (std::fflush(file.get()) != 0) return "write failed: " + path;
  return {};
}

// A VORBIS_COMMENT block with the tags; null without tags.
std::unique_ptr<FLAC__StreamMetadata, FlacMetadataDeleter> VorbisComments(const AudioTags& tags) {
  const auto fields = TagFields(tags, "ARTIST", "TITLE", "VERSION");
  if (fields.empty()) return nullptr;
  std::unique_ptr<FLAC__StreamMetadata, FlacMetadataDeleter> block(
      FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT));
  if (!block) return nullptr;
  for (const auto& [key, value] : fields) {
    FLAC__StreamMetadata_VorbisComment_Entry entry;
    // copy=false hands the entry's storage to the block. Any failed step returns null, which
    // EncodeFlac treats like having no tags, so the file is written untagged.
    if (!FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, key,
                                                                        value->c_str()) ||
        !FLAC__metadata_object_vorbiscomment_append_comment(block.get(), entry, /*copy=*/false))
      return nullptr;
  }
  return block;
}

std::string EncodeFlac(const ToneSynth& synth, std::int64_t frames, const AudioTags& tags,
                       const std::string& path) {
  // All settings are made before FLAC__stream_encoder_init_file, as libFLAC requires; the sample
  // estimate counts frames per channel.
  std::unique_ptr<FLAC__StreamEncoder, FlacEncoderDeleter> encoder(FLAC__stream_encoder_new());
  if (!encoder) return "cannot create FLAC encoder";
  FLAC__StreamEncoder* e = encoder.get();
  FLAC__stream_encoder_set_channels(e, kChannels);
  FLAC__stream_encoder_set_bits_per_sample(e, 8 * kBytesPerSample);
  FLAC__stream_encoder_set_sample_rate(e, kSampleRate);
  FLAC__stream_encoder_set_compression_level(e, 5);
  FLAC__stream_encoder_set_total_samples_estimate(e, static_cast<FLAC__uint64>(frames));
  // The block must live until the encoder has finished the file.
  auto comments = VorbisComments(tags);
  FLAC__StreamMetadata* blocks[] = {comments.get()};
  if (comments && !FLAC__stream_encoder_set_metadata(e, blocks, 1))
    return "cannot tag FLAC file " + path;
  if (FLAC__stream_encoder_init_file(e, path.c_str(), nullptr, nullptr) !=
      FLAC__STREAM_ENCODER_INIT_STATUS_OK)
    return "cannot start FLAC encoder for " + path;
  std::vector<std::int16_t> block(kBlockFrames * kChannels);
  std::vector<FLAC__int32> wide(block.size());
  for (std::int64_t done = 0; done < frames;) {
    const int n = static_cast<int>(std::min<std::int64_t>(kBlockFrames, frames - done));
    synth.Render(done, n, block.data());
    // The encoder takes 32-bit samples, so each 16-bit sample is widened; process_interleaved
    // counts n in frames, not samples.
    for (int i = 0; i < n * kChannels; ++i) wide[i] = block[i];
    if (!FLAC__stream_encoder_process_interleaved(e, wide.data(), static_cast<unsigned>(n)))
      return std::string("FLAC encoding failed: ") +
             FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(e)];
    done += n;
  }
  if (!FLAC__stream_encoder_finish(e)) return "FLAC encoding failed at the end: " + path;
  return {};
}

// Sets the ID3v2 frames LAME writes in front of the first audio frame. Without tags
// nothing is set, so the file starts with the first audio frame.
bool SetId3Tags(lame_global_flags* l, const AudioTags& tags) {
  // Called with empty keys only to ask whether any tag has text; without one, LAME's tag calls are
  // skipped.
  if (TagFields(tags, "", "", "").empty()) return true;
  id3tag_init(l);
  // Leaves out the ID3v1 trailer, so the file ends with audio and Id3Size counts only the v2 tag.
  id3tag_v2_only(l);
  for (const auto& [key, value] : TagFields(tags, "TPE1", "TIT2", "TIT3")) {
    if (id3tag_set_textinfo_utf16(l, key, Utf16WithBom(*value).data()) != 0) return false;
  }
  return true;
}

std::string EncodeMp3(const ToneSynth& synth, std::int64_t frames, int kbps, const AudioTags& tags,
                      const std::string& path) {
  std::unique_ptr<lame_global_flags, LameDeleter> lame(lame_init());
  if (!lame) return "cannot create MP3 encoder";
  lame_global_flags* l = lame.get();
  lame_set_in_samplerate(l, kSampleRate);
  lame_set_num_channels(l, kChannels);
  lame_set_brate(l, kbps);
  lame_set_VBR(l, vbr_off);
  lame_set_quality(l, 9);       // the fastest: plain tones need no psychoacoustic model
  lame_set_bWriteVbrTag(l, 0);  // plain CBR frames right after the ID3v2 tag
  if (!SetId3Tags(l, tags)) return "cannot tag MP3 file " + path;
  // Every parameter, the tags included, is set before lame_init_params and before any encoding.
  if (lame_init_params(l) < 0) return "cannot configure MP3 encoder";
  FilePtr file(std::fopen(path.c_str(), "wb"));
  if (!file) return "cannot create " + path + ": " + std::strerror(errno);
  std::vector<std::int16_t> block(kBlockFrames * kChannels);
  // Room for a block's frames and, with the first block, the whole ID3v2 tag.
  std::vector<unsigned char> mp3(kBlockFrames * 5 / 4 + 7200 + Id3Size(tags) + 1024);
  for (std::int64_t done = 0; done < frames;) {
    const int n = static_cast<int>(std::min<std::int64_t>(kBlockFrames, frames - done));
    synth.Render(done, n, block.data());
    // Returns the number of bytes produced, which may be zero while LAME holds samples back; a
    // negative value is an error.
    const int written = lame_encode_buffer_interleaved(l, block.data(), n, mp3.data(),
                                                       static_cast<int>(mp3.size()));
    if (written < 0) return "MP3 encoding failed: " + std::to_string(written);
    if (!WriteAll(file.get(), mp3.data(), static_cast<std::size_t>(written)))
      return "write failed: " + path;
    done += n;
  }
  // Flushing emits the held-back samples and padding into the same buffer.
  const int tail = lame_encode_flush(l, mp3.data(), static_cast<int>(mp3.size()));
  if (tail < 0) return "MP3 encoding failed at the end";
  if (!WriteAll(file.get(), mp3.data(), static_cast<std::size_t>(tail)) ||
      std::fflush(file.get()) != 0)
    return "write failed: " + path;
  return {};
}

}  // namespace

// Takes exact lower-case names, the inverse of AudioFormatName; anything else, upper case
// included, gives nullopt.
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
  // Reached only for a value outside the enum.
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

// Takes the data set's upper-case names; anything other than "FLAC" or "WAV", lower case included,
// maps to MP3.
AudioFormat SourceFormatOf(std::string_view file_format) {
  if (file_format == "FLAC") return AudioFormat::kFlac;
  if (file_format == "WAV") return AudioFormat::kWav;
  return AudioFormat::kMp3;
}

std::string TagsKey(const AudioTags& tags) {
  // FNV-1a over the three texts, each ended by a byte no UTF-8 text holds.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const std::string* text : {&tags.artist, &tags.title, &tags.mix}) {
    for (unsigned char c : *text) hash = (hash ^ c) * 0x100000001b3ull;
    // The separator after each text keeps boundaries apart: artist "ab" with an empty title hashes
    // differently from artist "a" with title "b".
    hash = (hash ^ 0xFF) * 0x100000001b3ull;
  }
  // Room for 16 hex digits and the terminating zero.
  char key[17];
  std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(hash));
  return key;
}

std::int64_t EstimatedSize(AudioFormat format, int seconds, const AudioTags& tags) {
  const std::int64_t frames = static_cast<std::int64_t>(seconds) * kSampleRate;
  // An MP3 frame holds 1152 samples per channel; the count is rounded up and raised by two, so
  // 2304 frames give 2 + 2 = 4.
  const std::int64_t mp3_frames = (frames + 1151) / 1152 + 2;  // plus encoder delay and padding
  switch (format) {
    case AudioFormat::kWav:
      // Exact: the 44 header bytes EncodeWav writes, plus the INFO chunk and the samples.
      return 44 + static_cast<std::int64_t>(WavInfoChunk(tags).size()) +
             frames * kChannels * kBytesPerSample;
    case AudioFormat::kFlac:
      // A flat rate per second, with no allowance for tags.
      return 40000LL * seconds;
    case AudioFormat::kMp3:
      // Each CBR frame takes 144·bitrate/sample-rate bytes; the product is formed before the
      // division, so rounding happens once, on the total.
      return Id3Size(tags) + mp3_frames * 144 * 320000 / kSampleRate;
    case AudioFormat::kMp3Low:
      return Id3Size(tags) + mp3_frames * 144 * 128000 / kSampleRate;
  }
  return 0;
}

std::string EncodeAudioFile(const ToneSynth& synth, std::int64_t frames, AudioFormat format,
                            const std::string& path, const AudioTags& tags) {
  switch (format) {
    case AudioFormat::kWav:
      // Each encoder returns empty text on success; on failure it may leave a partial file at
      // path, which AudioCache::Get removes.
      return EncodeWav(synth, frames, tags, path);
    case AudioFormat::kFlac:
      return EncodeFlac(synth, frames, tags, path);
    case AudioFormat::kMp3:
      // 320 and 128 kbps, the same rates EstimatedSize uses.
      return EncodeMp3(synth, frames, 320, tags, path);
    case AudioFormat::kMp3Low:
      return EncodeMp3(synth, frames, 128, tags, path);
  }
  return "unknown format";
}

}  // namespace emu
