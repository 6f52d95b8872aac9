// Deterministic audio for a track: a short melody whose scale position, tempo
// and timbre follow from the track id, so every track sounds different and the
// same track always gives the same samples.
#pragma once

#include <cstdint>
#include <string_view>

namespace emu {

inline constexpr int kSampleRate = 44100;
inline constexpr int kChannels = 2;
inline constexpr int kBytesPerSample = 2;

class ToneSynth {
 public:
  explicit ToneSynth(std::string_view track_id);

  // Writes `frames` interleaved stereo 16-bit frames starting at `first_frame`.
  // Any range can be rendered on its own (random access), so large tracks are
  // produced block by block.
  void Render(std::int64_t first_frame, int frames, std::int16_t* out) const;

 private:
  double NoteFrequency(std::int64_t note_index) const;

  std::uint64_t seed_;
  std::int64_t note_frames_;
  double base_frequency_;
  double harmonic_;
};

}  // namespace emu
