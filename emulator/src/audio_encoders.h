// Encodes a track's synthesised audio into a file of one of the formats the
// media hosts serve: WAV (PCM), FLAC, MP3 at 320 kbit/s ("mp3") and 128 kbit/s
// ("mp3low"), tagged with the track's artist, title and mix as the service's own
// files are, so DJ programs name the tracks from their tags:
//   MP3   ID3v2 (UTF-16 text frames): TPE1 artist, TIT2 title, TIT3 mix;
//   FLAC  Vorbis comments (UTF-8):    ARTIST, TITLE, VERSION (the mix);
//   WAV   RIFF INFO chunk (UTF-8):    IART artist, INAM title, ISBJ mix.
// An empty value is left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audio_synth.h"

namespace emu {

enum class AudioFormat { kWav, kFlac, kMp3, kMp3Low };

struct AudioTags {
  std::string artist;
  std::string title;
  std::string mix;  // the track's "post", e.g. "Original Mix"
};

// A short stable text that differs when the tags differ: it keeps cached files of
// different tags apart.
std::string TagsKey(const AudioTags& tags);

// The format names of the download address ("wav", "flac", "mp3", "mp3low").
std::optional<AudioFormat> AudioFormatFromName(std::string_view name);
const char* AudioFormatName(AudioFormat format);
const char* ContentTypeOf(AudioFormat format);

// The format a track's own file_format is stored in ("FLAC", "WAV", "320").
AudioFormat SourceFormatOf(std::string_view file_format);

// The size a file of `seconds` length has in `format`: exact for WAV, close for
// MP3 (constant bit rate), a typical figure for FLAC. The catalogue lists it
// without encoding anything; the media host's Content-Length is what counts.
// The tags add their own bytes (exact for WAV, close for MP3).
std::int64_t EstimatedSize(AudioFormat format, int seconds, const AudioTags& tags = {});

// Writes `frames` frames of `synth` to `path` (created or replaced). Returns an
// error text, empty on success.
std::string EncodeAudioFile(const ToneSynth& synth, std::int64_t frames, AudioFormat format,
                            const std::string& path, const AudioTags& tags = {});

}  // namespace emu
