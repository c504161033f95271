// MT19937 (Matsumoto and Nishimura), the 32-bit generator with its published constants.
#include "script/rand.h"

namespace {
constexpr int N = 624;
constexpr int M = 397;
uint32_t g_mt_state[N];
int g_mt_index = N + 1;  // not seeded: start-up seeds before any draw

void twist() {
    for (int k = 0; k < N; ++k) {
        uint32_t y = (g_mt_state[k] & 0x80000000u) | (g_mt_state[(k + 1) % N] & 0x7FFFFFFFu);
        g_mt_state[k] = g_mt_state[(k + M) % N] ^ (y >> 1) ^ ((y & 1u) ? 0x9908B0DFu : 0u);
    }
    g_mt_index = 0;
}
}  // namespace

void rand_seed(uint32_t seed) {
    g_mt_state[0] = seed;
    for (int i = 1; i < N; ++i)
        g_mt_state[i] = 1812433253u * (g_mt_state[i - 1] ^ (g_mt_state[i - 1] >> 30)) + static_cast<uint32_t>(i);
    g_mt_index = N;
}

uint32_t rand_next_u32() {
    // An unseeded generator takes the generator's customary default seed rather than
    // tempering an all-zero state.
    if (g_mt_index > N) rand_seed(5489u);
    if (g_mt_index >= N) twist();
    uint32_t y = g_mt_state[g_mt_index++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}
