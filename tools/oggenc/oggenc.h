// A small Ogg Vorbis encoder for the demo's assets and the tests' fixtures.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

// Encodes `frames` frames of `channels` channels at `rate`; `sample(frame, channel)` gives
// each sample in -1..1. Empty on an encoder failure.
std::vector<uint8_t> ogg_encode(uint16_t channels, uint32_t rate, uint32_t frames, float quality, int serial,
                                const std::function<float(uint32_t frame, uint16_t channel)>& sample);
