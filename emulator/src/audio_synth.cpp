#include "audio_synth.h"

#include <algorithm>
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

// Sines are computed exactly every this many frames and advanced by rotation in
// between: far cheaper than a sine per sample, with no audible drift.
constexpr std::int64_t kAnchorFrames = 1024;

// The fundamental and a harmonic on the left; a slightly detuned fundamental
// and the third harmonic on the right.
constexpr double kPartials[4] = {1.0, 2.0, 1.003, 3.0};

struct Oscillators {
  Oscillators(double frequency, std::int64_t offset) {
    for (int k = 0; k < 4; ++k) {
      const double w = 2.0 * std::numbers::pi * frequency * kPartials[k] / kSampleRate;
      sine[k] = std::sin(w * static_cast<double>(offset));
      cosine[k] = std::cos(w * static_cast<double>(offset));
      step_sine[k] = std::sin(w);
      step_cosine[k] = std::cos(w);
    }
  }
  void Step() {
    for (int k = 0; k < 4; ++k) {
      const double s = sine[k] * step_cosine[k] + cosine[k] * step_sine[k];
      cosine[k] = cosine[k] * step_cosine[k] - sine[k] * step_sine[k];
      sine[k] = s;
    }
  }
  double sine[4], cosine[4], step_sine[4], step_cosine[4];
};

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
  const std::int64_t end = first_frame + frames;
  std::int64_t frame = first_frame;
  while (frame < end) {
    // A segment lies within one note and one anchor cell. The oscillators are
    // exact at the segment's anchor, so a sample depends on its frame alone,
    // not on where a rendering began.
    const std::int64_t note = frame / note_frames_;
    const std::int64_t note_start = note * note_frames_;
    const std::int64_t cell = frame / kAnchorFrames * kAnchorFrames;
    const std::int64_t anchor = std::max(note_start, cell);
    const std::int64_t segment_end =
        std::min({note_start + note_frames_, cell + kAnchorFrames, end});
    Oscillators osc(NoteFrequency(note), anchor - note_start);
    for (std::int64_t f = anchor; f < frame; ++f) osc.Step();
    for (; frame < segment_end; ++frame) {
      const double position = static_cast<double>(frame - note_start) / note_frames_;
      // A short attack and a linear release keep note boundaries free of clicks.
      const double attack = std::min(1.0, position * 40.0);
      const double release = position < 0.6 ? 1.0 : (1.0 - position) / 0.4;
      const double gain = 0.3 * attack * release / (1 + harmonic_) * 32767;
      const double left = osc.sine[0] + harmonic_ * osc.sine[1];
      const double right = osc.sine[2] + harmonic_ * osc.sine[3];
      const std::int64_t i = frame - first_frame;
      out[2 * i] = static_cast<std::int16_t>(std::lround(gain * left));
      out[2 * i + 1] = static_cast<std::int16_t>(std::lround(gain * right));
      osc.Step();
    }
  }
}

}  // namespace emu
