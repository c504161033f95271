// The engine's random generator: the published MT19937, seeded once at start-up.
#pragma once
#include <cstdint>

// state[0] = seed, the rest by the generator's own initialisation.
void rand_seed(uint32_t seed);
// The next tempered word; the state regenerates every 624 draws.
uint32_t rand_next_u32();
