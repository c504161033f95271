// The bytes of every "ksbin" file from the game model.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/hash.h"
#include "core/scramble.h"
#include "tools/writer/kvwriter.h"
#include "tools/writer/writer_internal.h"

namespace kvw {

namespace {
// Turns the game model into the bytes of its output files, held in memory and paired with their
// names. emit_game calls one builder per file, and each builder fills its own Out, so no buffer
// state passes between them. Out appends at the end and splits integers by shifting, which makes
// the output little-endian on any host: u32(0x12345678) writes 78 56 34 12. Script files alone
// pass through kv_scramble, section by section, before being joined behind a plain header.
struct Out {
    std::vector<uint8_t> b;
    void u8(uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v) { u8(v), u8(v >> 8); }
    void u32(uint32_t v) { u16(v), u16(v >> 16); }
    void u64(uint64_t v) { u32(static_cast<uint32_t>(v)), u32(static_cast<uint32_t>(v >> 32)); }
    void text(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
    void textz(const std::string& s) { text(s), u8(0); }
    void zeros(size_t n) { b.insert(b.end(), n, 0); }
    void put32(size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
    }
};

std::vector<uint8_t> error_texts(const Game& g) {
    Out o;
    o.zeros(8);
    o.u32(static_cast<uint32_t>(g.errors.size()));
    o.zeros(4);
    for (auto& [code, text] : g.errors) o.u32(code), o.textz(text);
    return o.b;
}

// The errno texts and the 256 raw keymap bytes follow the command records with no count or offset
// of their own, so their order here is part of the format.
std::vector<uint8_t> command_table(const Game& g) {
    Out o;
    o.zeros(8);
    o.u32(kSlotCount);
    o.zeros(4);
    for (const CmdDecl& c : g.cmds) {
        o.textz(c.name);
        o.u8(static_cast<uint32_t>(c.args.size()));
        for (const ArgDecl& a : c.args) o.textz(a.name), o.u8(a.kind), o.u8(a.check);
    }
    for (const std::string& t : g.errno_texts) o.textz(t);
    o.b.insert(o.b.end(), g.keymap, g.keymap + 256);
    return o.b;
}

// Takes the maximum over all variables, including those var_defs leaves out. With a highest id of
// 1200 it writes 1200; with none above 999, or no variables, it writes 999.
std::vector<uint8_t> var_table(const Game& g) {
    uint32_t highest = 999;  // system variables always have their records
    for (const VarDef& v : g.vars) highest = std::max<uint32_t>(highest, v.id);
    Out o;
    o.u32(0);
    o.u32(555);
    o.u32(highest);
    o.u32(static_cast<uint32_t>(g.kst_value));
    return o.b;
}

std::vector<uint8_t> script_list(const Game& g) {
    Out o;
    o.zeros(8);
    o.u32(static_cast<uint32_t>(g.scripts.size()));
    for (size_t i = 0; i < g.scripts.size(); ++i) {
        const Script& s = g.scripts[i];
        // This index is the same number emit_game puts in the script's file name, so both must
        // follow the order of g.scripts.
        o.u32(static_cast<uint32_t>(i));
        o.u32(static_cast<uint32_t>(s.source_name.size()));
        o.text(s.source_name);
        o.zeros(16);
        o.u32(static_cast<uint32_t>(s.value));
    }
    return o.b;
}

std::vector<uint8_t> var_defs(const Game& g) {
    Out o;
    o.zeros(8);
    size_t count_at = o.b.size();
    // Holds the place of the record count, which is known only after the loop has skipped
    // variables without a record. It is patched low byte first: 300 becomes 2C 01.
    o.u16(0);
    uint32_t count = 0;
    for (const VarDef& v : g.vars) {
        if (!v.has_record) continue;
        ++count;
        o.u8(v.cls);
        o.u8(v.group);
        o.u16(v.script);
        o.u16(v.id);
        o.u8(static_cast<uint8_t>(v.type));
        o.u8(static_cast<uint32_t>(v.dims.size()));
        for (int32_t d : v.dims) o.u32(static_cast<uint32_t>(d));
        if (v.type == VType::Int) o.u64(static_cast<uint64_t>(v.ival));
        if (v.type == VType::Real) {
            uint64_t bits;
            // Copies the bit pattern of the real; a cast to an integer would drop the fraction.
            std::memcpy(&bits, &v.rval, sizeof bits);
            o.u64(bits);
        }
        if (v.type == VType::Str) o.u16(static_cast<uint32_t>(v.sexpr.size())), o.b.insert(o.b.end(), v.sexpr.begin(), v.sexpr.end());
    }
    o.b[count_at] = static_cast<uint8_t>(count);
    o.b[count_at + 1] = static_cast<uint8_t>(count >> 8);
    return o.b;
}

std::vector<uint8_t> labels(const Game& g) {
    struct L {
        const Label* l;
        uint32_t hash;
    };
    std::vector<L> ls;
    for (const Label& l : g.labels) ls.push_back({&l, hash_murmur2(l.name.data(), l.name.size())});
    // The lookup starts at the first label of a hash's top byte and scans on.
    std::stable_sort(ls.begin(), ls.end(), [](const L& a, const L& b) { return (a.hash >> 24) < (b.hash >> 24); });
    Out o;
    o.zeros(8);
    o.u32(static_cast<uint32_t>(ls.size()));
    size_t next = 0;
    // Entry b is the index of the first label whose top hash byte is at least b. With top bytes 2,
    // 2 and 5, entries 0 to 2 hold 0, entries 3 to 5 hold 2, and the rest hold 3, the label count.
    for (uint32_t b = 0; b < 256; ++b) {
        while (next < ls.size() && (ls[next].hash >> 24) < b) ++next;
        o.u32(static_cast<uint32_t>(next));
    }
    for (const L& x : ls) {
        o.u8(static_cast<uint32_t>(x.l->name.size()));
        o.text(x.l->name);
        o.u32(x.hash);
        o.u32(static_cast<uint32_t>(x.l->instr));
        o.u16(x.l->script);
        o.u8(x.l->if_depth);
        o.u8(x.l->loop_depth);
    }
    return o.b;
}

// Instructions take 4 bytes and arguments 12. Arguments carry no link to their instruction, so
// they are matched by order and by the argument count in each instruction.
std::vector<uint8_t> script_file(const Script& s) {
    Out instr, args, data, lines;
    for (const Instr& in : s.code) {
        instr.u8(in.slot);
        instr.u8(static_cast<uint32_t>(in.args.size()));
        instr.u16(static_cast<uint16_t>(in.operand));
        lines.u32(static_cast<uint32_t>(in.line));
        for (const ArgOut& a : in.args) {
            args.u8(a.id);
            args.u8(0);
            args.u8(a.kind);
            args.u8(a.op);
            // A jump stores its target where other arguments store their expression size, and adds
            // nothing to data.
            if (a.jump) {
                args.u32(a.target);
                args.u32(0);
            } else {
                args.u32(static_cast<uint32_t>(a.expr.size()));
                // The offset must be read before the append. Expressions of 5 and 7 bytes get
                // offsets 0 and 5.
                args.u32(static_cast<uint32_t>(data.b.size()));
                data.b.insert(data.b.end(), a.expr.begin(), a.expr.end());
            }
        }
    }
    Out o;
    o.zeros(8);
    o.u32(static_cast<uint32_t>(s.code.size()));
    o.u32(static_cast<uint32_t>(instr.b.size()));
    o.u32(static_cast<uint32_t>(args.b.size()));
    o.u32(static_cast<uint32_t>(data.b.size()));
    o.u32(static_cast<uint32_t>(lines.b.size()));
    o.zeros(4);
    // Each section is scrambled on its own: the key restarts at every section.
    for (Out* sec : {&instr, &args, &data, &lines}) {
        kv_scramble(sec->b.data(), sec->b.size());
        o.b.insert(o.b.end(), sec->b.begin(), sec->b.end());
    }
    return o.b;
}

std::vector<uint8_t> settings(const Game& g) {
    Out o;
    o.zeros(16);
    o.u32(static_cast<uint32_t>(g.width));
    o.u32(static_cast<uint32_t>(g.height));
    o.u32(static_cast<uint32_t>(g.shown));
    o.b.insert(o.b.end(), g.image_ext, g.image_ext + 8);
    o.b.insert(o.b.end(), g.sound_ext, g.sound_ext + 4);
    // These eight values follow 40 bytes of earlier fields, so their order fixes each offset;
    // unused60 lands at byte 60.
    for (int32_t v : {g.frame_thread, g.debug, g.snd_mode, g.sizing_border, g.window_style, g.unused60,
                      g.loose_debug, g.loose_release})
        o.u32(static_cast<uint32_t>(v));
    o.zeros(4);
    o.u16(static_cast<uint32_t>(g.caption.size()));
    o.text(g.caption);
    return o.b;
}
}  // namespace

std::vector<KvFileOut> emit_game(const Game& g) {
    std::vector<KvFileOut> files;
    files.push_back({"ksbin\\kse.kbn", error_texts(g)});
    files.push_back({"ksbin\\ksc.kbn", command_table(g)});
    files.push_back({"ksbin\\kst.kbn", var_table(g)});
    files.push_back({"ksbin\\kst_list.kbn", script_list(g)});
    files.push_back({"ksbin\\ksv.kbn", var_defs(g)});
    files.push_back({"ksbin\\ksl.kbn", labels(g)});
    files.push_back({"ksbin\\kscfg.kbn", settings(g)});
    for (size_t i = 0; i < g.scripts.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "ksbin\\kst%05u.kbn", static_cast<unsigned>(i));
        files.push_back({name, script_file(g.scripts[i])});
    }
    return files;
}

}  // namespace kvw

void kv_scramble(uint8_t* bytes, size_t n) {
    app_make_scramble_tables();
    // Bytes 0, 4 and 8 share a key byte. A second pass with the same key restores the input, and
    // the length never changes, so sizes taken beforehand stay right.
    for (size_t i = 0; i < n; ++i) bytes[i] ^= g_script_key[i & 3];
}
