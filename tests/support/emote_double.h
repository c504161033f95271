// A double of the character-animation runtime: reports itself present, makes players,
// records every call in order with its player and values, answers activity from a
// script, remembers the transforms the device held when a player drew, and draws a
// marker into the current target where the player stands.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "media/emote.h"
#include "platform/d3d.h"

struct EmoteDoublePlayer {
    int id = 0;
    bool released = false;
    float x = 0, y = 0, scale = 0, rotation = 0;
    float progressed = 0;  // frames advanced in all
    uint8_t active255 = 0, active246 = 0;
    int draws = 0;
};

struct EmoteDouble {
    std::vector<std::string> log;  // "2", "110", "119 #1", "214 #1 0.5" ...
    std::vector<EmoteDoublePlayer*> players;
    int instances = 0;            // alive
    bool refuse_instance = false;  // ordinal 2 answers null
    bool refuse_load = false;      // ordinal 119 makes no player
    D3dDevice* device = nullptr;   // what the instance was made on
    D3dMatrix world{}, view{}, projection{};  // at the last draw
    uint32_t marker = 0xFFFF00FFu;
    std::vector<std::string> calls_of(const std::string& ordinal) const;
};

EmoteDouble& emote_double();
extern const EmoteRuntime g_emote_double_runtime;

// Installs the double for one scope (emote_load_dlls then binds it), with a clean record.
struct EmoteDoubleScope {
    EmoteDoubleScope();
    ~EmoteDoubleScope();
    EmoteDoubleScope(const EmoteDoubleScope&) = delete;
    EmoteDoubleScope& operator=(const EmoteDoubleScope&) = delete;
    EmoteDouble& d() { return emote_double(); }
};
