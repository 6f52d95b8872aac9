#include "audio_synth.h"

#include <cmath>
#include <numbers>

namespace emu {

namespace {

std::uint64_t Fnv1a(std::string_view text) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::uint64_t Mix(std::uint64_t x) {  // splitmix64 finaliser
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Semitone steps of a major pentatonic scale over two octaves.
constexpr int kScale[] = {0, 2, 4, 7, 9, 12, 14, 16, 19, 21};
constexpr std::int64_t kNoteLengths[] = {8820, 11025, 13230, 17640};  // 0.2 s .. 0.4 s

}  // namespace

ToneSynth::ToneSynth(std::string_view track_id) : seed_(Fnv1a(track_id)) {
  note_frames_ = kNoteLengths[Mix(seed_) % 4];
  // Root notes from A3 upwards in semitones, so neighbouring ids differ audibly.
  base_frequency_ = 220.0 * std::pow(2.0, static_cast<double>(Mix(seed_ + 1) % 12) / 12.0);
  harmonic_ = 0.15 + static_cast<double>(Mix(seed_ + 2) % 30) / 100.0;
}

double ToneSynth::NoteFrequency(std::int64_t note_index) const {
  const int step = kScale[Mix(seed_ ^ static_cast<std::uint64_t>(note_index) * 0x100000001B3ull) %
                          std::size(kScale)];
  return base_frequency_ * std::pow(2.0, step / 12.0);
}

void ToneSynth::Render(std::int64_t first_frame, int frames, std::int16_t* out) const {
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  std::int64_t cached_note = -1;
  double frequency = 0;
  for (int i = 0; i < frames; ++i) {
    const std::int64_t frame = first_frame + i;
    const std::int64_t note = frame / note_frames_;
    if (note != cached_note) {
      cached_note = note;
      frequency = NoteFrequency(note);
    }
    const double t = static_cast<double>(frame - note * note_frames_) / kSampleRate;
    const double position = static_cast<double>(frame - note * note_frames_) / note_frames_;
    // A short attack and a linear release keep note boundaries free of clicks.
    const double attack = std::min(1.0, position * 40.0);
    const double release = position < 0.6 ? 1.0 : (1.0 - position) / 0.4;
    const double envelope = 0.3 * attack * release;
    const double left =
        std::sin(kTwoPi * frequency * t) + harmonic_ * std::sin(kTwoPi * 2.0 * frequency * t);
    const double right = std::sin(kTwoPi * frequency * 1.003 * t) +
                         harmonic_ * std::sin(kTwoPi * 3.0 * frequency * t);
    out[2 * i] = static_cast<std::int16_t>(std::lround(envelope * left / (1 + harmonic_) * 32767));
    out[2 * i + 1] =
        static_cast<std::int16_t>(std::lround(envelope * right / (1 + harmonic_) * 32767));
  }
}

}  // namespace emu
