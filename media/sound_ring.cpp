// The sound request ring: producers post under lock 0, the sound thread drains it
// under lock 0 and marks each entry done. Also the channel maker and the release of
// destroyed sound nodes.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/err.h"
#include "core/locks.h"
#include "core/quit.h"
#include "core/tree.h"
#include "media/media.h"
#include "platform/clock.h"

ObjNode* g_snd_ring_node[SND_RING_SIZE];
uint8_t g_snd_ring_op[SND_RING_SIZE];
char g_snd_ring_name[SND_RING_SIZE][SND_NAME_MAX];
int32_t g_snd_ring_value[SND_RING_SIZE];
std::atomic<int32_t> g_snd_ring_done[SND_RING_SIZE];
int32_t g_snd_ring_read = 0;
int32_t g_snd_ring_write = 0;
SndOpHandler g_snd_op_table[SND_OP_COUNT];
void (*g_snd_wait_pump)() = nullptr;

namespace {
// Requests posted and drained since start: a retired node is freed once the drained
// count reaches the posted count at its retirement, so no request still names it.
uint64_t g_posted_total = 0;
uint64_t g_drained_total = 0;

struct Retired {
    ObjNode* node;
    uint64_t ticket;
};
std::vector<Retired> g_retired;

void channel_defaults(SoundChannel* ch) {
    std::memset(ch, 0, sizeof *ch);
    ch->volume = 256;
    ch->fade_to = 256;
    ch->ref_volume = 256;
    ch->pan = 256;
    ch->enabled = 1;
}

// A channel with the buffers and data it holds.
void channel_free(void* channel) {
    auto* ch = static_cast<SoundChannel*>(channel);
    if (!ch) return;
    snd_unload_channel(ch);
    std::free(ch);
}

int post(ObjNode* node, uint8_t op, int32_t value, const char* name) {
    if (g_quit.load()) return -1;  // nothing drains the ring once the engine quits
    {
        EngineLock lock(0);
        const int w = g_snd_ring_write;
        const int next = (w + 1) % SND_RING_SIZE;
        if (next != g_snd_ring_read) {
            g_snd_ring_node[w] = node;
            g_snd_ring_op[w] = op;
            g_snd_ring_value[w] = value;
            if (name) {
                std::strncpy(g_snd_ring_name[w], name, SND_NAME_MAX - 1);
                g_snd_ring_name[w][SND_NAME_MAX - 1] = '\0';
            } else {
                g_snd_ring_name[w][0] = '\0';
            }
            g_snd_ring_done[w].store(0);
            g_snd_ring_write = next;
            ++g_posted_total;
            return w;
        }
    }
    // Full. Reported with lock 0 left: the dialog waits for the user, and the sound
    // thread must go on draining meanwhile.
    err_report(SND_ERR_RING_FULL, 0);
    return -1;
}

// One step of a wait: false when it must give up.
bool wait_step() {
    if (g_quit.load()) return false;
    if (g_snd_wait_pump) {
        g_snd_wait_pump();
        return true;
    }
    // Nothing will ever mark an entry done without a running sound thread.
    if (g_snd_thread_state.load() != 0) return false;
    plat_sleep(1);
    return true;
}
}  // namespace

SoundChannel* snd_channel_make() {
    auto* ch = static_cast<SoundChannel*>(std::malloc(sizeof(SoundChannel)));
    if (!ch) {
        err_report(ERR_OUT_OF_MEMORY, 1);
        return nullptr;
    }
    channel_defaults(ch);
    return ch;
}

SoundChannel* snd_channel_new(ObjNode* node) {
    if (!node) return nullptr;
    SoundChannel* ch = snd_channel_make();
    if (ch) node->payload = ch;
    return ch;
}

SoundChannel* snd_channel(const ObjNode* node) {
    return node ? static_cast<SoundChannel*>(node->payload) : nullptr;
}

void snd_ring_init() {
    EngineLock lock(0);
    for (int i = 0; i < SND_RING_SIZE; ++i) {
        g_snd_ring_node[i] = nullptr;
        g_snd_ring_op[i] = 0;
        g_snd_ring_name[i][0] = '\0';
        g_snd_ring_value[i] = 0;
        g_snd_ring_done[i].store(1);
    }
    g_snd_ring_read = g_snd_ring_write = 0;
    g_posted_total = g_drained_total = 0;
    g_snd_op_table[0] = nullptr;
    g_snd_op_table[SND_OP_LOAD] = snd_op_load;
    g_snd_op_table[SND_OP_PLAY] = snd_op_play;
    g_snd_op_table[SND_OP_PAUSE] = snd_op_pause;
    g_snd_op_table[SND_OP_FADE_STOP] = snd_op_fade_stop;
    g_snd_op_table[SND_OP_VOLUME] = snd_op_volume;
    g_snd_op_table[SND_OP_TARGET_VOLUME] = snd_op_target_volume;
    g_snd_op_table[SND_OP_LOOP_COUNT] = snd_op_loop_count;
    g_snd_op_table[SND_OP_LOOP_END] = snd_op_loop_end;
    g_snd_op_table[SND_OP_START_POS] = snd_op_start_pos;
    g_snd_op_table[SND_OP_LOOP_START] = snd_op_loop_start;
    g_snd_op_table[SND_OP_PAN] = snd_op_pan;
    g_snd_op_table[SND_OP_FREQUENCY] = snd_op_frequency;
    g_snd_op_table[SND_OP_EXISTS] = snd_op_exists;
    g_snd_op_table[SND_OP_UNLOAD] = snd_op_unload;
}

int snd_post(ObjNode* node, uint8_t op, int32_t value) { return post(node, op, value, nullptr); }

int snd_post_name(ObjNode* node, uint8_t op, const char* name) { return post(node, op, 0, name ? name : ""); }

int snd_wait_done(int index) {
    if (index < 0 || index >= SND_RING_SIZE) return -1;
    while (g_snd_ring_done[index].load() == 0)
        if (!wait_step()) return -1;
    return 0;
}

int snd_wait_idle(ObjNode* node) {
    for (;;) {
        {
            EngineLock lock(0);
            const SoundChannel* ch = snd_channel(node);
            if (!ch || ch->state == SND_STATE_IDLE) return 0;
        }
        if (!wait_step()) return -1;
    }
}

void snd_drain_requests() {
    while (g_snd_ring_read != g_snd_ring_write) {
        const int i = g_snd_ring_read;
        const uint8_t op = g_snd_ring_op[i];
        if (g_snd_ring_node[i] && op > 0 && op < SND_OP_COUNT && g_snd_op_table[op]) g_snd_op_table[op](i);
        g_snd_ring_done[i].store(1);
        g_snd_ring_read = (i + 1) % SND_RING_SIZE;
        ++g_drained_total;
    }
    snd_free_retired(false);
}

void snd_node_retire(ObjNode* node) {
    if (!node) return;
    EngineLock lock(0);
    tree_unlink(node);
    g_retired.push_back({node, g_posted_total});
}

void snd_free_retired(bool all) {
    size_t kept = 0;
    for (size_t i = 0; i < g_retired.size(); ++i) {
        Retired r = g_retired[i];
        if (!all && r.ticket > g_drained_total) {
            g_retired[kept++] = r;
            continue;
        }
        channel_free(snd_channel(r.node));
        tree_free_node(r.node);
    }
    g_retired.resize(kept);
}

void snd_free_tree(ObjNode* root) { tree_free_subtree(root, channel_free); }
