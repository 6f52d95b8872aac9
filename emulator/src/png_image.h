// Small PNG pictures for covers, avatars and status icons: a gradient whose
// colours follow from a seed, so each picture differs and stays the same.
#pragma once

#include <cstdint>
#include <string>

namespace emu {

// A size x size RGB PNG file, as bytes.
std::string GradientPng(std::uint64_t seed, int size);

std::uint64_t SeedOf(const std::string& text);

}  // namespace emu
