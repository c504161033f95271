// The sound commands: sound (slot 89) creates nodes, loads, sets parameters and plays;
// delete (slot 90) removes a sound or a folder; query (slot 91) reads one property.
// They reach the sound thread only through the request ring.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/err.h"
#include "core/locks.h"
#include "core/res.h"
#include "core/tree.h"
#include "media/sound_internal.h"
#include "script/args.h"
#define KV_CMD_LAYER_MEDIA
#include "script/cmd_bind.h"
#include "script/sched.h"
#include "script/vars.h"
#include "script/vm.h"

// Every handler of media's rows, wherever it lives.
KV_CMD_LIST(KV_CMD_DECL_ROW)

namespace {
// Argument numbers of the sound command, handed to arg_has, arg_int and arg_str. They do not give
// the order of work: cmd_sound handles the file first and the pause last, whatever the numbers
// are.
enum SoundParam : uint8_t {
    SND_P_PATH = 0,
    SND_P_ENABLED = 1,
    SND_P_FILE = 2,
    SND_P_PLAY = 3,
    SND_P_PAUSE = 4,
    SND_P_FADE_MS = 5,
    SND_P_START = 6,
    SND_P_LOOP_START = 7,
    SND_P_LOOP_END = 8,
    SND_P_LOOP_COUNT = 9,
    SND_P_VOLUME = 10,
    SND_P_PAN = 11,
    SND_P_FREQUENCY = 12,
    SND_P_EXISTS = 13,
};

// Argument numbers of the query. Ids 10 to 14 are valid too but have no name here; answer() and
// the order table in cmd_sound_query use them as bare numbers.
enum SoundQueryParam : uint8_t {
    SNDQ_P_HAS_KIND = 1,
    SNDQ_P_ENABLED = 2,
    SNDQ_P_PLAYING = 3,
    SNDQ_P_PAUSED = 4,
    SNDQ_P_VOLUME = 5,
    SNDQ_P_PAN = 6,
    SNDQ_P_FREQUENCY = 7,
    SNDQ_P_NAME = 8,
    SNDQ_P_KIND = 9,
    SNDQ_P_POSITION = 15,
    SNDQ_P_LENGTH = 16,
    SNDQ_P_CHANNELS = 17,
    SNDQ_P_BITS = 18,
    SNDQ_P_RATE = 19,
    SNDQ_P_LEVEL_L = 20,
    SNDQ_P_LEVEL_R = 21,
    SNDQ_P_PCM_FORM = 22,
    SNDQ_P_OUTPUT = 23,
};

// Resolves the path argument against the sound folder: 1 folder, 0 leaf, -1 error.
int8_t resolve(char* out) {
    // Callers must test for the negative result before passing it on as a folder flag, because
    // find() takes any non-zero value for a folder.
    return tree_resolve_path(out, arg_str(SND_P_PATH), g_sound_cwd, 1);
}

ObjNode* find(const char* path, int8_t folder) { return tree_find(g_sound_root, path, folder ? 1 : 0); }

// Posts and waits for the sound thread; a refused post is not waited for.
void post_wait(ObjNode* node, uint8_t op, int32_t value) {
    // The index is the ring slot whose done flag the drain sets after running the request; -1
    // means the ring was full or the engine is quitting, and there is no slot to wait on.
    const int i = snd_post(node, op, value);
    if (i >= 0) snd_wait_done(i);
}

// Waits for the channel to become idle, not for the slot's done mark. A channel that is idle
// already ends the wait at once, so the unload request may still be queued on return.
void post_unload_wait(ObjNode* node) {
    if (snd_post(node, SND_OP_UNLOAD, 0) >= 0) snd_wait_idle(node);
}

// A new node with its channel. Linked under lock 0, which the sound thread walks the
// tree under; whatever fails is reported with the lock left.
ObjNode* create(const char* path, uint8_t group) {
    // Made before lock 0 is taken, since running out of memory is reported from inside
    // snd_channel_make and a report must not be raised under the lock.
    SoundChannel* ch = snd_channel_make();
    if (!ch) return nullptr;
    TreeHeldReport held;
    ObjNode* node;
    {
        EngineLock lock(0);
        tree_hold_reports(&held);
        node = tree_create(g_sound_root, path, 1, group);
        tree_hold_reports(nullptr);
        // Set in the same hold of the lock as the linking, so the sound thread cannot meet the new
        // node without its channel.
        if (node) node->payload = ch;
    }
    if (!node) {
        // The channel was not attached to a node and holds no buffers yet, so a plain free is
        // enough.
        std::free(ch);
        tree_report_held(held);
    }
    return node;
}

// A node without a channel counts as idle, so load_file posts no unload for it.
uint8_t channel_state(ObjNode* node) {
    EngineLock lock(0);
    const SoundChannel* ch = snd_channel(node);
    return ch ? ch->state : uint8_t(SND_STATE_IDLE);
}

// Locates and loads the file argument; 0 done, 1 not found (the command then does
// nothing more), -1 error.
int load_file(ObjNode* node) {
    // The old sound is unloaded before the new file is looked up, so naming a missing file still
    // ends what the node was playing.
    if (channel_state(node) != SND_STATE_IDLE) post_unload_wait(node);
    char name[RES_NAME_CAP];
    // strncpy writes no terminator when the argument fills the buffer, hence the explicit one;
    // longer names are cut to RES_NAME_CAP - 1 bytes.
    std::strncpy(name, arg_str(SND_P_FILE), sizeof name - 1);
    name[sizeof name - 1] = '\0';
    char located[RES_NAME_CAP] = {};
    ResFile rec{};
    const int r = res_locate_with_ext(&rec, located, sizeof located, name, 1);
    if (r < 0) return -1;
    if (r > 0) return 1;  // a missing sound does nothing, without a message
    const uint8_t kind = rec.type == FT_WAV ? SND_KIND_WAV : rec.type == FT_OGG ? SND_KIND_OGG : SND_KIND_NONE;
    if (kind == SND_KIND_NONE) {
        err_report_fmt(ERR_WRONG_FILE_TYPE, 1, vm_cmd_name(SLOT_SOUND), arg_str(SND_P_FILE));
        return -1;
    }
    {
        // snd_open_source picks the Ogg or WAV opener by kind, so kind has to be in place before
        // the load request is posted.
        EngineLock lock(0);
        snd_channel(node)->kind = kind;
    }
    const int i = snd_post_name(node, SND_OP_LOAD, located);
    if (i >= 0) snd_wait_done(i);
    return 0;
}

// The unload goes first, while the node is still linked. Retiring then records the posted count:
// with 12 requests posted and 11 drained the node is kept, and the drain that brings the count to
// 12 frees it. After this call the node must not be touched.
void snd_node_destroy(ObjNode* node) {
    post_unload_wait(node);
    snd_node_retire(node);
}

// Children first (each group's own children before it), then the folder itself.
void snd_delete_children(ObjNode* node) {
    ObjNode* child = node->first_child;
    while (child) {
        // Read before the child is destroyed: retiring unlinks it, and the sound thread may free
        // it soon after.
        ObjNode* next = child->next;
        if (child->is_group) snd_delete_children(child);
        snd_node_destroy(child);
        child = next;
    }
}

// A folder made by create() carries a channel just as a leaf does, so it takes the same unload and
// retire path once it is empty.
void snd_delete_folder(ObjNode* node) {
    snd_delete_children(node);
    snd_node_destroy(node);
}

// One answer of the query, taken under lock 0 and written after it.
struct Answer {
    bool is_text = false;
    int64_t value = 0;
    // An owned copy, so the text stays valid when the lock is left and the channel changes.
    std::string str;
};

// The caller holds lock 0 and passes a channel that is not null. An id without a case answers the
// number 0.
Answer answer(SoundChannel* ch, uint8_t id) {
    Answer a;
    switch (id) {
    case SNDQ_P_HAS_KIND: a.value = ch->kind > 0; break;
    case SNDQ_P_ENABLED: a.value = ch->enabled; break;
    case SNDQ_P_PLAYING: a.value = snd_is_playing(ch); break;
    case SNDQ_P_PAUSED: a.value = ch->paused; break;
    case SNDQ_P_VOLUME: a.value = ch->volume; break;
    case SNDQ_P_PAN: a.value = ch->pan; break;
    case SNDQ_P_FREQUENCY: a.value = ch->frequency; break;
    case SNDQ_P_NAME:
        a.is_text = true;
        // strnlen keeps the copy inside the field even if the name fills it without a terminator.
        a.str.assign(ch->name, strnlen(ch->name, sizeof ch->name));
        break;
    case SNDQ_P_KIND: a.value = ch->kind; break;
    case 10: a.value = ch->start_ms; break;
    case 11: a.value = ch->loop_start_ms; break;
    case 12: a.value = ch->loop_end_ms; break;
    case 13: a.value = ch->loop_target; break;
    case 14: a.value = ch->loops_done; break;
    case SNDQ_P_POSITION:
        // Multiplied before dividing to keep the milliseconds: 88200 bytes at 176400 per second
        // give 500. The rate is 0 until a buffer has been set up, and the position then reads as
        // 0.
        a.value = ch->bytes_per_sec > 0 ? ch->played_bytes * 1000 / ch->bytes_per_sec : 0;
        break;
    case SNDQ_P_LENGTH: a.value = ch->length_ms; break;
    case SNDQ_P_CHANNELS: a.value = ch->wfx.channels; break;
    case SNDQ_P_BITS: a.value = ch->wfx.bits; break;
    case SNDQ_P_RATE: a.value = ch->wfx.rate; break;
    case SNDQ_P_LEVEL_L: a.value = snd_level_left(ch); break;
    case SNDQ_P_LEVEL_R: a.value = snd_level_right(ch); break;
    case SNDQ_P_PCM_FORM: a.value = ch->pcm_form; break;
    default: break;
    }
    return a;
}

// The output element named by id 23, or false when there is none to write.
bool output(int* id, int32_t* element) {
    if (!arg_has(SNDQ_P_OUTPUT)) return false;
    const ArgVar out = arg_var(SNDQ_P_OUTPUT);
    const int64_t index = out.index;
    *id = out.id;
    // Checked before narrowing, as an index of 4294967296 would otherwise wrap to element 0 and
    // overwrite it.
    if (index < INT32_MIN || index > INT32_MAX) return false;  // outside every variable
    *element = static_cast<int32_t>(index);
    return true;
}

// Gives the variable only if the element exists: with a count of 5, elements 0 to 4 pass, while 5
// and -1 give null.
const ScriptVar* element_var(int id, int32_t element) {
    const ScriptVar* v = var_at(id);
    if (!v) return nullptr;
    return element >= 0 && element < v->count ? v : nullptr;
}
}  // namespace

int32_t cmd_sound() {
    if (arg_fetch(SLOT_SOUND) != 0) return -1;
    // With sound switched off the command succeeds without creating a node or posting anything.
    if (g_snd_mode == 0) return 0;
    char path[TREE_PATH_MAX];
    const int8_t folder = resolve(path);
    if (folder < 0) return -1;
    ObjNode* node = find(path, folder);
    if (!node) {
        if (folder && arg_has(SND_P_FILE)) {
            err_report_fmt(SND_ERR_FILE_FOR_FOLDER, 1, vm_cmd_name(SLOT_SOUND));
            return -1;
        }
        // Setting parameters on a sound that does not exist is a silent success; only a file
        // argument creates a leaf, while a folder is created without one.
        if (!folder && !arg_has(SND_P_FILE)) return 0;
        node = create(path, static_cast<uint8_t>(folder));
        if (!node) return -1;
    }
    if (!snd_channel(node)) return -1;
    // Loading comes before the other settings because opening a file resets the loop end to its
    // full length; a loop end applied earlier would be lost.
    if (arg_has(SND_P_FILE)) {
        const int r = load_file(node);
        // A missing file ends the command as a success and skips the remaining arguments, but a
        // node created above stays in the tree.
        if (r != 0) return r < 0 ? -1 : 0;
    }
    if (arg_has(SND_P_ENABLED)) {
        int32_t volume;
        {
            EngineLock lock(0);
            SoundChannel* ch = snd_channel(node);
            ch->enabled = static_cast<uint8_t>(int32_t(arg_int(SND_P_ENABLED)));
            volume = ch->volume;
        }
        // Posted after the lock is left, since posting takes lock 0 itself and may raise the
        // ring-full dialog. The volume is the current one, sent again after the flag has changed.
        snd_post(node, SND_OP_VOLUME, volume);
    }
    // These settings are posted without waiting. The ring is drained in posting order, so they are
    // handled before the play request further down.
    if (arg_has(SND_P_START)) snd_post(node, SND_OP_START_POS, int32_t(arg_int(SND_P_START)));
    if (arg_has(SND_P_LOOP_START)) snd_post(node, SND_OP_LOOP_START, int32_t(arg_int(SND_P_LOOP_START)));
    if (arg_has(SND_P_LOOP_END)) snd_post(node, SND_OP_LOOP_END, int32_t(arg_int(SND_P_LOOP_END)));
    if (arg_has(SND_P_LOOP_COUNT)) {
        {
            EngineLock lock(0);
            // Written directly as well as posted, so a query can see the new count before the
            // request is drained.
            snd_channel(node)->loop_target = int32_t(arg_int(SND_P_LOOP_COUNT));
        }
        snd_post(node, SND_OP_LOOP_COUNT, int32_t(arg_int(SND_P_LOOP_COUNT)));
    }
    if (arg_has(SND_P_PAN)) snd_post(node, SND_OP_PAN, int32_t(arg_int(SND_P_PAN)));
    if (arg_has(SND_P_FREQUENCY)) snd_post(node, SND_OP_FREQUENCY, int32_t(arg_int(SND_P_FREQUENCY)));
    if (arg_has(SND_P_EXISTS)) snd_post(node, SND_OP_EXISTS, int32_t(arg_int(SND_P_EXISTS)));
    // Only the presence of the play argument is tested here, so a call that stops the sound also
    // sends its volume as the target volume.
    if (arg_has(SND_P_VOLUME))
        snd_post(node, arg_has(SND_P_PLAY) ? SND_OP_TARGET_VOLUME : SND_OP_VOLUME, int32_t(arg_int(SND_P_VOLUME)));
    if (arg_has(SND_P_PLAY)) {
        // Only 1 starts the sound; another value fades it out. The start is waited for, the
        // fade-out is not.
        if (int32_t(arg_int(SND_P_PLAY)) == 1)
            post_wait(node, SND_OP_PLAY, int32_t(arg_int(SND_P_FADE_MS)));
        else
            snd_post(node, SND_OP_FADE_STOP, int32_t(arg_int(SND_P_FADE_MS)));
    }
    // Comes after play, so one call can start a sound and leave it paused. Values other than 1 are
    // posted as 0.
    if (arg_has(SND_P_PAUSE)) post_wait(node, SND_OP_PAUSE, int32_t(arg_int(SND_P_PAUSE)) == 1 ? 1 : 0);
    return 0;
}

int32_t cmd_sound_delete() {
    if (arg_fetch(SLOT_SOUND_DELETE) != 0) return -1;
    char path[TREE_PATH_MAX];
    const int8_t folder = resolve(path);
    if (folder < 0) return -1;
    ObjNode* node = find(path, folder);
    // Deleting something that is not there counts as success.
    if (!node) return 0;
    if (folder)
        snd_delete_folder(node);
    else
        snd_node_destroy(node);
    return 0;
}

int32_t cmd_sound_query() {
    if (arg_fetch(SLOT_SOUND_QUERY) != 0) return -1;
    char path[TREE_PATH_MAX];
    const int8_t folder = resolve(path);
    if (folder < 0) return -1;
    ObjNode* node = find(path, folder);
    int var = 0;
    int32_t element = 0;
    const bool out = output(&var, &element);
    // A missing sound is no error: the output is cleared to the zero or empty text of its type, so
    // the script does not go on with a stale value.
    if (!node || !snd_channel(node)) {
        const ScriptVar* v = out ? element_var(var, element) : nullptr;
        if (v && v->type == VAR_INT) var_set_int(var, element, 0);
        else if (v && v->type == VAR_REAL) var_set_fp(var, element, 0.0);
        else if (v && v->type == VAR_STR) var_set_string(var, element, "");
        return 0;
    }
    // The first of ids 1-7 present is answered alone; else every present id of 8-22,
    // in the order 9, 8, 10 ... 22 (the last one written wins).
    uint8_t ids[16];
    int n = 0;
    for (uint8_t id = SNDQ_P_HAS_KIND; id <= SNDQ_P_FREQUENCY && n == 0; ++id)
        if (arg_has(id)) ids[n++] = id;
    if (n == 0) {
        // With ids 8, 9 and 16 present the kind is written, then the name, then the length, and
        // the length is what remains. Fifteen ids at most, so the arrays of 16 hold them.
        const uint8_t order[] = {9, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
        for (uint8_t id : order)
            if (arg_has(id)) ids[n++] = id;
    }
    Answer answers[16];
    {
        // One hold of the lock for the whole set, so the answers belong to the same moment; the
        // script variables are written after it is left.
        EngineLock lock(0);
        SoundChannel* ch = snd_channel(node);
        for (int i = 0; i < n; ++i) answers[i] = answer(ch, ids[i]);
    }
    if (!out) return 0;
    for (int i = 0; i < n; ++i) {
        if (answers[i].is_text)
            var_set_string(var, element, answers[i].str.c_str());
        else
            var_set_int(var, element, answers[i].value);
    }
    return 0;
}

KV_CMD_LIST(KV_CMD_DECL_ROW)

int snd_register_commands() {
    // Static, so the table outlives the call. Declarations and rows come from the same list, which
    // keeps them in step.
    static constexpr CmdBinding k_rows[] = {KV_CMD_LIST(KV_CMD_BIND_ROW)};
    return vm_register_cmds(k_rows);
}
