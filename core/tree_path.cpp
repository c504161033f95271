// Tree paths: joining to the current directory, normalising, and looking nodes up.
// Paths are code-page-932 text: a "/" that is the trail byte of a double-byte character
// never separates parts.
#include <array>
#include <cstring>
#include <string>

#include "core/err.h"
#include "core/hash.h"
#include "core/sjis.h"
#include "core/tree.h"
#include "core/tree_internal.h"

// Finds nodes from path text and carries the module's error reports. tree_resolve_path only
// rewrites text: it joins a path to a current directory and removes the dot parts, without looking
// at a tree. tree_find and tree_find_parent start from a node instead. They descend through
// tree_walk_folders, which asks tree_find_group for one folder at a time, and then deal with the
// last part in their own way. Refusals go through tree_report, which records the code here and
// then makes the report or keeps it in the calling thread's holder.
uint32_t g_tree_last_error = 0;

namespace {
// Borrowed from the caller of tree_hold_reports, so that object must outlive the hold. Setting a
// new holder replaces the old one; holds do not nest.
thread_local TreeHeldReport* t_held = nullptr;

void make_report(uint32_t code, const char* arg) {
    if (arg)
        err_report_fmt(code, 1, arg);
    else
        err_report_at(code, 1);
}
}  // namespace

// The code is recorded even while reports are held. After two held refusals, g_tree_last_error has
// the second code and the holder still has the first.
void tree_report(uint32_t code, const char* arg) {
    g_tree_last_error = code;
    if (!t_held) {
        make_report(code, arg);
        return;
    }
    if (t_held->code != 0) return;
    t_held->code = code;
    t_held->has_arg = arg != nullptr;
    // Copied, because the argument may be a temporary, as in tree_find_parent; has_arg keeps a
    // null argument distinct from an empty one.
    t_held->arg = arg ? arg : "";
}

void tree_hold_reports(TreeHeldReport* held) { t_held = held; }

void tree_report_too_long(const char* name) { tree_report(TREE_ERR_PATH_TOO_LONG, name); }

// Goes straight to make_report, so it leaves g_tree_last_error alone and reports even if a holder
// is still set.
void tree_report_held(const TreeHeldReport& held) {
    if (held.code != 0) make_report(held.code, held.has_arg ? held.arg.c_str() : nullptr);
}

// The hash loses its top bit so that only the kind of node decides it. With low bits 0x12345678, a
// leaf gets that key and bucket 18, while a group of the same name gets 0x92345678 and bucket 146.
uint32_t tree_key(const char* name, size_t len, bool group) {
    return (group ? TREE_GROUP_BIT : 0u) | (hash_murmur2(name, len) & ~TREE_GROUP_BIT);
}

namespace {

// The characters that send a path through the full join and normalisation.
constexpr std::array<uint8_t, 256> make_special_table() {
    std::array<uint8_t, 256> t{};
    t['.'] = t[':'] = t['/'] = 1;
    return t;
}
constexpr auto k_special = make_special_table();

bool name_equals(const ObjNode* n, const char* name, size_t len) {
    return size_t(n->name_len) == len && (len == 0 || std::memcmp(n->name, name, len) == 0);
}

}  // namespace

const char* tree_last_part(const char* path) {
    const char* part = path;
    for (const char* p = path; *p;) {
        if (*p == '/') {
            part = ++p;
        } else {
            p += sjis_char_len(p);
        }
    }
    return part;
}

// For "a/b/c" it looks up "a" below `node`, then "b" below that, and answers "b" with `*last` at
// "c". A leading or doubled "/" looks up a group with an empty name. Only the outputs of the
// actual outcome are written, and `node` must not be null: a path without "/" would answer that
// null with `*missing` unset.
ObjNode* tree_walk_folders(ObjNode* node, const char* path, const char** last,
                           const char** missing, size_t* missing_len) {
    const char* part = path;
    for (const char* p = path; *p;) {
        if (*p != '/') {
            p += sjis_char_len(p);
            continue;
        }
        ObjNode* group = tree_find_group(node, part, int32_t(p - part));
        if (!group) {
            *missing = part;
            *missing_len = size_t(p - part);
            return nullptr;
        }
        node = group;
        part = ++p;
    }
    *last = part;
    return node;
}

// With `cwd` "W0", "a" gives "W0/a" and 0. The empty path joins to "W0/", loses the final "/" and
// gives "W0" and 1.
int8_t tree_resolve_path(char* out, const char* path, const char* cwd, uint8_t allow_spaces) {
    if (!out) return -1;
    if (!path) path = "";
    if (!cwd) cwd = "";
    const size_t cwd_len = std::strlen(cwd);
    const size_t path_len = std::strlen(path);
    constexpr size_t max_len = TREE_PATH_MAX - 1;

    // Fast form: a plain name joined to the current directory, spaces allowed. The empty
    // path takes the full form, which makes it the current directory itself.
    bool plain = path_len > 0;
    // The cast matters where char is signed: a lead byte such as 0x83 would otherwise be a
    // negative index.
    for (size_t i = 0; plain && i < path_len; ++i) plain = !k_special[uint8_t(path[i])];
    if (plain) {
        const size_t sep = cwd_len ? 1 : 0;
        if (cwd_len + sep + path_len > max_len) {
            tree_report(TREE_ERR_PATH_TOO_LONG, path);
            return -1;
        }
        // Built aside first: `out` may be the current directory itself.
        char tmp[TREE_PATH_MAX];
        std::memcpy(tmp, cwd, cwd_len);
        if (sep) tmp[cwd_len] = '/';
        std::memcpy(tmp + cwd_len + sep, path, path_len + 1);
        std::memcpy(out, tmp, cwd_len + sep + path_len + 1);
        return 0;
    }

    // Join: ":/rest" and ":rest" are absolute; a leading "/" alone is still relative.
    char joined[TREE_PATH_MAX];
    size_t n = 0;
    const char* rest = path;
    if (rest[0] == ':') {
        ++rest;
        if (rest[0] == '/') ++rest;
    } else {
        if (rest[0] == '/') ++rest;
        // Checked before the copy, since `joined` has room for 255 bytes and the NUL; the rest of
        // the path is measured separately below.
        if (cwd_len + (cwd_len ? 1 : 0) > max_len) {
            tree_report(TREE_ERR_PATH_TOO_LONG, path);
            return -1;
        }
        std::memcpy(joined, cwd, cwd_len);
        n = cwd_len;
        if (cwd_len) joined[n++] = '/';
    }
    const size_t rest_len = std::strlen(rest);
    if (n + rest_len > max_len) {
        tree_report(TREE_ERR_PATH_TOO_LONG, path);
        return -1;
    }
    std::memcpy(joined + n, rest, rest_len + 1);
    n += rest_len;

    // Normalise part by part, aside: on a refusal `out` is left as it was. Parts are at
    // least one byte and a "/" apart, so 255 bytes hold at most 128 of them.
    char norm[TREE_PATH_MAX];
    size_t part_start[TREE_PATH_MAX / 2 + 1];
    size_t part_len[TREE_PATH_MAX / 2 + 1];
    size_t parts = 0;
    size_t o = 0;
    bool ends_with_separator = false;  // a final "/" that is not a trail byte
    size_t i = 0;
    while (i < n) {
        if (joined[i] == '/') {
            norm[o++] = '/';
            ends_with_separator = true;
            ++i;
            continue;
        }
        size_t e = i;
        bool space = false;
        while (e < n && joined[e] != '/') {
            if (joined[e] == ' ') space = true;
            e += size_t(sjis_char_len(joined + e));
        }
        if (space && !allow_spaces) {
            tree_report(TREE_ERR_SPACE, joined);
            return -1;
        }
        const size_t len = e - i;
        const bool has_slash = e < n;
        if (has_slash && len == 2 && joined[i] == '.' && joined[i + 1] == '.') {
            // Drop the previous part and its "/" run, keeping one "/" after the part
            // before it.
            if (parts) --parts;
            if (parts) {
                // The "/" after the earlier part is still in `norm`, so moving `o` just past it is
                // enough. For "W0/a/../b", "a" is dropped, `o` becomes 0 + 2 + 1 = 3, and "b"
                // lands there to give "W0/b".
                o = part_start[parts - 1] + part_len[parts - 1] + 1;
                ends_with_separator = true;
            } else {
                o = 0;
                ends_with_separator = false;
            }
            i = e + 1;
            continue;
        }
        if (has_slash && len == 1 && joined[i] == '.') {
            // Nothing is written, and the "/" before the dot still counts as the last separator:
            // "a/./b" becomes "a/b", and "a/./" is the folder "a".
            i = e + 1;
            continue;
        }
        part_start[parts] = o;
        part_len[parts] = len;
        ++parts;
        std::memcpy(norm + o, joined + i, len);
        o += len;
        ends_with_separator = false;
        i = e;
    }
    const bool folder = o && ends_with_separator;
    if (folder) --o;
    norm[o] = '\0';
    // Written last, after `cwd` and `path` have been read in full, so `out` may share storage with
    // `cwd`.
    std::memcpy(out, norm, o + 1);
    return folder ? 1 : 0;
}

// Walks the child list, so of several groups with one name the lowest priority wins. The key only
// filters; the name comparison settles hash collisions. Length 0 is valid and finds a group with
// an empty name.
ObjNode* tree_find_group(ObjNode* node, const char* name, int32_t length) {
    if (!node || length < 0 || (!name && length > 0)) return nullptr;
    const uint32_t key = tree_key(name, size_t(length), true);
    for (ObjNode* c = node->first_child; c; c = c->next)
        if (c->key == key && name_equals(c, name, size_t(length))) return c;
    return nullptr;
}

// A missing folder answers null without a report, unlike in tree_find_parent. Among equal leaf
// names, mode 0 returns the newest, because tree_index_insert puts it first, while the list modes
// return the one with the lowest priority.
ObjNode* tree_find(ObjNode* node, const char* path, int mode) {
    if (!node || !path) return nullptr;
    const char* last = nullptr;
    const char* missing = nullptr;
    size_t missing_len = 0;
    ObjNode* dir = tree_walk_folders(node, path, &last, &missing, &missing_len);
    if (!dir) return nullptr;
    const size_t len = std::strlen(last);
    const uint32_t h = tree_key(last, len, false);
    if (mode == 0) {
        if (dir->index_count <= 0 || !dir->index_keys) return nullptr;
        // `h` has no group bit here, so only the leaf buckets 0 to 127 are reached; an empty
        // bucket has start equal to end and the loop does not run.
        const int start = dir->bucket_start[h >> 24];
        const int end = start + dir->bucket_count[h >> 24];
        for (int i = start; i < end; ++i)
            if (dir->index_keys[i] == h && name_equals(dir->index_nodes[i], last, len))
                return dir->index_nodes[i];
        return nullptr;
    }
    for (ObjNode* c = dir->first_child; c; c = c->next) {
        const bool key_ok = mode == 1 ? c->key == (h | TREE_GROUP_BIT) : (c->key & ~TREE_GROUP_BIT) == h;
        if (key_ok && name_equals(c, last, len)) return c;
    }
    return nullptr;
}

ObjNode* tree_find_parent(const char* path, ObjNode* node) {
    if (!node || !path) return nullptr;
    const char* last = nullptr;
    const char* missing = nullptr;
    size_t missing_len = 0;
    ObjNode* dir = tree_walk_folders(node, path, &last, &missing, &missing_len);
    // The missing part runs on into the rest of the path: without a "b" in "a/b/c", `missing`
    // points at "b/c" with length 1. The string cuts it to "b".
    if (!dir) tree_report(TREE_ERR_NO_FOLDER, std::string(missing, missing_len).c_str());
    return dir;
}
