// The text-style commands and the message text. The text is appended by text statements
// during a task's turn, closed by the statement's end, and cleared before that task's
// next turn; scripts read it through system variables 122 and 123 and draw it
// themselves with the drawing command.
#include "imaging/text.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "core/err.h"
#include "core/sjis.h"
#include "graphics/kern.h"
#include "imaging/font.h"
#include "script/args.h"
#include "script/cmd_list.h"
#include "script/expr.h"
#include "script/sched.h"
#include "script/vars.h"

// Sets font slot styles, answers queries about slot 0's style, and builds the message text with
// its parallel class text. Raw literals and evaluated values both append to the one global record,
// and each character adds a class. Ending a statement adds 'E' and raises pending, without which
// text_buf_reset does nothing. Style changes go to the slot's own style and, for slot 0, also to
// the record, which is where the style query reads them. The record must be created first: until
// then the commands leave the message text alone and the query stores nothing.
TextBuf* g_text_buf = nullptr;

namespace {

// The raw bytes of an argument, when the whole expression lies inside the running
// script's data section (raw records are only checked for their start).
bool raw_bytes(uint8_t slot, uint8_t id, const uint8_t** bytes, uint32_t* n) {
    // A missing argument or no running task fails without a report; only a range error is
    // reported. On success the pointer leads into the task's own data, so the bytes are neither
    // copied nor NUL-terminated, and callers must go by the length.
    if (!arg_has(id) || !g_cur_task) return false;
    const ArgRec* r = arg_record(id);
    // Summed in 64 bits so that a large offset plus length cannot wrap round and pass the check.
    // An end equal to data_size is still inside.
    const uint64_t end = uint64_t(r->offset) + r->length;
    if (end > g_cur_task->data_size) {
        vm_report_at(VM_ERR_ARG_RANGE, vm_cmd_name(slot));
        return false;
    }
    *bytes = g_cur_task->data + r->offset;
    *n = r->length;
    return true;
}

// One style field: its bound, where it lives in a slot's style and in slot 0's mirror.
struct StyleField {
    // A TEXT_P_* id of the set command; the query's TEXTQ_* ids number the same fields
    // differently.
    uint8_t id;
    // Upper bound handed to the operator step in cmd_text_style; the lower bound is 0 for each
    // field.
    int64_t max;
    int64_t (*get)(const TextStyle&);
    void (*set)(TextStyle&, int64_t);
    void (*mirror)(TextBuf&, int64_t);
};

// Values are kept as given (the query reads them back); the glyph code refuses sizes
// beyond its cells and draws unknown gradients and directions upright and solid.
const StyleField k_fields[] = {
    {TEXT_P_COLOUR1, 0xFFFFFF, [](const TextStyle& s) { return int64_t(s.colour1); },
     [](TextStyle& s, int64_t v) { s.colour1 = uint32_t(v); }, [](TextBuf& b, int64_t v) { b.colour1 = uint32_t(v); }},
    {TEXT_P_COLOUR2, 0xFFFFFF, [](const TextStyle& s) { return int64_t(s.colour2); },
     [](TextStyle& s, int64_t v) { s.colour2 = uint32_t(v); }, [](TextBuf& b, int64_t v) { b.colour2 = uint32_t(v); }},
    {TEXT_P_GRADIENT, 8, [](const TextStyle& s) { return int64_t(s.gradient); },
     [](TextStyle& s, int64_t v) { s.gradient = uint8_t(v); }, [](TextBuf& b, int64_t v) { b.gradient = uint8_t(v); }},
    {TEXT_P_DIRECTION, 8, [](const TextStyle& s) { return int64_t(s.direction); },
     [](TextStyle& s, int64_t v) { s.direction = uint8_t(v); }, [](TextBuf& b, int64_t v) { b.direction = uint8_t(v); }},
    {TEXT_P_COMPOSE, 1, [](const TextStyle& s) { return int64_t(s.compose); },
     [](TextStyle& s, int64_t v) { s.compose = uint8_t(v); }, [](TextBuf& b, int64_t v) { b.compose = uint8_t(v); }},
    {TEXT_P_SIZE, 256, [](const TextStyle& s) { return int64_t(s.size); },
     [](TextStyle& s, int64_t v) { s.size = int32_t(v); }, [](TextBuf& b, int64_t v) { b.size = int32_t(v); }},
    {TEXT_P_HEIGHT, 256, [](const TextStyle& s) { return int64_t(s.height); },
     [](TextStyle& s, int64_t v) { s.height = int32_t(v); }, [](TextBuf& b, int64_t v) { b.height = int32_t(v); }},
    {TEXT_P_BOLD, 1, [](const TextStyle& s) { return int64_t(s.bold); },
     [](TextStyle& s, int64_t v) { s.bold = int32_t(v); }, [](TextBuf& b, int64_t v) { b.bold = uint8_t(v); }},
};

// Face numbers are 1-based; 0 when valid, else -1 after the report.
int check_face_number(uint8_t slot, uint8_t id, int64_t n) {
    // Accepts 1 to g_font_count. Callers subtract 1 afterwards to get the font index, so 0 must be
    // refused here or it would become index -1.
    if (n < 1) {
        vm_report_at(ERR_VALUE_BELOW, vm_cmd_name(slot), vm_arg_name(slot, id), n, int32_t(1));
        return -1;
    }
    if (n > g_font_count) {
        vm_report_at(TEXT_ERR_FACE_HIGH, vm_cmd_name(slot), vm_arg_name(slot, id), n, g_font_count);
        return -1;
    }
    return 0;
}

// Puts the selection back to slot 0, as the successful path does, so a refused face number does
// not leave another slot selected for later commands.
int32_t style_fail() {
    font_slot_select(0);
    return -1;
}

// The query's result into the variable element id 18 names.
bool out_element(int* id, int32_t* element) {
    // False means no result is stored: either the script gave no output variable, or its index
    // does not fit the 32 bits the setters take. Narrowing without this test could turn a huge
    // index into a valid one.
    if (!arg_has(TEXTQ_OUT)) return false;
    const ArgVar out = arg_var(TEXTQ_OUT);
    if (out.index < INT32_MIN || out.index > INT32_MAX) return false;
    *id = out.id;
    *element = int32_t(out.index);
    return true;
}
void out_int(int64_t v) {
    int id;
    int32_t e;
    if (out_element(&id, &e)) var_set_int(id, e, v);
}
void out_string(const char* s) {
    int id;
    int32_t e;
    if (out_element(&id, &e)) var_set_string(id, e, s);
}

// Mirror values as the query returns them: 32-bit fields sign-extended.
int64_t mirror_value(uint8_t id) {
    // Needs an existing record; cmd_text_style_get returns before this when there is none.
    const TextBuf& b = *g_text_buf;
    switch (id) {
        case TEXTQ_SMOOTH: return b.smooth;
        case TEXTQ_COLOUR1: return int32_t(b.colour1);
        // The default 0xFFFFFFFF comes back as -1, which tells "same as colour1" apart from a
        // white set by a script, 0xFFFFFF, read as 16777215.
        case TEXTQ_COLOUR2: return int32_t(b.colour2);
        case TEXTQ_GRADIENT: return b.gradient;
        case TEXTQ_DIRECTION: return b.direction;
        case TEXTQ_COMPOSE: return b.compose;
        case TEXTQ_SIZE: return b.size;
        case TEXTQ_HEIGHT: return b.height;
        case TEXTQ_BOLD: return b.bold;
        default: return 0;
    }
}

// Appends one class, unless the class text is full: nothing is ever written past it.
void push_class(char c) {
    TextBuf& b = *g_text_buf;
    // The last byte is kept for the terminator: class_len stops at 8191, with the NUL at index
    // 8191. Further classes are dropped without a report.
    if (b.class_len >= TEXT_BUF_BYTES - 1) return;
    b.classes[b.class_len++] = c;
    b.classes[b.class_len] = '\0';
}

const TextBuf k_defaults = {20, 20, 0xFFFFFF, 0xFFFFFFFF, 1, 0, 0, 0, 1, 0, nullptr, nullptr, 0, 0};

}  // namespace

// Allocates everything before touching the old record, so running out of memory leaves that one
// usable. Because free accepts null, the failure path can release all three pointers whichever of
// them failed.
int text_buf_create() {
    auto* b = static_cast<TextBuf*>(std::calloc(1, sizeof(TextBuf)));
    char* t = static_cast<char*>(std::malloc(TEXT_BUF_BYTES));
    char* c = static_cast<char*>(std::malloc(TEXT_BUF_BYTES));
    if (!b || !t || !c) {
        std::free(b);
        std::free(t);
        std::free(c);
        return 1;
    }
    text_buf_free();
    *b = k_defaults;
    b->text = t;
    b->classes = c;
    // The defaults have pending at 0, which would make text_buf_reset return early and leave the
    // two malloc blocks uninitialised.
    b->pending = 1;
    g_text_buf = b;
    text_buf_reset();
    return 0;
}

void text_buf_reset() {
    TextBuf* b = g_text_buf;
    // Text appended since the last clear stays when no statement has ended, so a call in the
    // middle of a statement loses nothing.
    if (!b || !b->pending) return;
    b->pending = 0;
    b->text_len = b->class_len = 0;
    std::memset(b->text, 0, TEXT_BUF_BYTES);
    std::memset(b->classes, 0, TEXT_BUF_BYTES);
}

void text_buf_free() {
    if (!g_text_buf) return;
    std::free(g_text_buf->text);
    std::free(g_text_buf->classes);
    std::free(g_text_buf);
    g_text_buf = nullptr;
}

// Copies at most out_size - 1 bytes and terminates them; with out_size 4, a text of 10 bytes
// yields 3. Without a record the output is an empty string. Any nonzero which selects the classes.
void text_buf_read(int which, char* out, int32_t out_size) {
    if (!out || out_size <= 0) return;
    out[0] = '\0';
    if (!g_text_buf) return;
    const char* src = which == 0 ? g_text_buf->text : g_text_buf->classes;
    const int32_t len = which == 0 ? g_text_buf->text_len : g_text_buf->class_len;
    const int32_t n = len < out_size - 1 ? len : out_size - 1;
    std::memcpy(out, src, size_t(n));
    out[n] = '\0';
}

void text_buf_write(int which, const char* t) {
    if (!g_text_buf || !t) return;
    char* dst = which == 0 ? g_text_buf->text : g_text_buf->classes;
    // Longer input is cut to 8191 bytes. The length stored below is where the next append starts;
    // the other text and pending stay as they are, so a script that writes one text must keep the
    // two in step itself.
    const size_t n = strnlen(t, TEXT_BUF_BYTES - 1);
    std::memset(dst, 0, TEXT_BUF_BYTES);
    std::memcpy(dst, t, n);
    (which == 0 ? g_text_buf->text_len : g_text_buf->class_len) = int32_t(n);
}

int32_t cmd_text_style() {
    if (arg_fetch(SLOT_TEXT_STYLE) != 0) return -1;
    if (arg_has(TEXT_P_SLOT)) font_slot_select(int32_t(arg_int(TEXT_P_SLOT)));
    if (arg_has(TEXT_P_FACE_NUM)) {
        const int64_t n = arg_int(TEXT_P_FACE_NUM);
        if (check_face_number(SLOT_TEXT_STYLE, TEXT_P_FACE_NUM, n) != 0) return style_fail();
        font_slot_set_face(int32_t(n - 1));
    }
    if (arg_has(TEXT_P_FACE_NAME)) font_slot_find_face(arg_str(TEXT_P_FACE_NAME));
    // Read back after the selection above, so without a slot argument the command works on the
    // slot already current.
    const int32_t slot = g_font_slot_current;
    TextStyle& style = g_text_styles[slot];
    const bool mirrored = slot == 0 && g_text_buf;
    if (arg_has(TEXT_P_SMOOTH)) {
        // Smooth is not in k_fields: it is stored as its low byte, with no operator and no bounds.
        style.smooth = uint8_t(arg_int(TEXT_P_SMOOTH));
        if (mirrored) g_text_buf->smooth = style.smooth;
    }
    for (const StyleField& f : k_fields) {
        if (!arg_has(f.id)) continue;
        // The old value comes from the slot's style, not from the mirror, so the mirror's colour2
        // marker 0xFFFFFFFF never enters the arithmetic.
        const int64_t v = arg_apply_op_clamped(arg_op(f.id), f.get(style), arg_int(f.id), 0, f.max);
        f.set(style, v);
        if (mirrored) f.mirror(*g_text_buf, v);
    }
    font_slot_select(0);
    return 0;
}

int32_t cmd_text_style_get() {
    if (arg_fetch(SLOT_TEXT_STYLE_GET) != 0) return -1;
    if (!g_text_buf) return 0;
    // One result per call: the first id present wins, in the order of the tests below. The loop
    // relies on TEXTQ_SMOOTH to TEXTQ_BOLD being consecutive.
    for (uint8_t id = TEXTQ_SMOOTH; id <= TEXTQ_BOLD; ++id) {
        if (arg_has(id)) {
            out_int(mirror_value(id));
            return 0;
        }
    }
    if (arg_has(TEXTQ_FONT_COUNT) && arg_int(TEXTQ_FONT_COUNT) == 1) {
        out_int(g_font_count);
        return 0;
    }
    if (arg_has(TEXTQ_ZERO)) {
        out_int(0);
        return 0;
    }
    for (uint8_t id : {TEXTQ_GLYPH_WIDTH, TEXTQ_GLYPH_HEIGHT}) {
        if (!arg_has(id)) continue;
        // Without a character there is nothing to measure.
        const char* ch = arg_str(TEXTQ_CHAR);
        int32_t w = 0, h = 0;
        if (arg_has(TEXTQ_CHAR) && ch[0]) {
            // The sizes and flags passed below mirror slot 0, so its font has to be the selected
            // one as well.
            font_slot_select(0);
            const TextBuf& b = *g_text_buf;
            glyph_render(ch, b.size, b.height, b.bold, b.smooth, &w, &h);
        }
        out_int(id == TEXTQ_GLYPH_WIDTH ? w : h);
        return 0;
    }
    const bool name = arg_has(TEXTQ_FACE_NAME) && arg_int(TEXTQ_FACE_NAME) == 1;
    const bool non_japanese = arg_has(TEXTQ_NON_JAPANESE) && arg_int(TEXTQ_NON_JAPANESE) == 1;
    if (name || non_japanese) {
        // Slot 0's stored face counts from 0 and the script's numbers from 1: a stored 2 becomes 3
        // here, passes the check, and is turned back into index 2. The name query takes precedence
        // over the other one.
        const int64_t n = arg_has(TEXTQ_FACE_NUM) ? arg_int(TEXTQ_FACE_NUM) : int64_t(g_font_slot_face[0]) + 1;
        if (check_face_number(SLOT_TEXT_STYLE_GET, TEXTQ_FACE_NUM, n) != 0) return -1;
        if (name) {
            const char* face = font_name_at(int32_t(n - 1));
            if (face && face[0])
                out_string(face);
            else
                out_int(0);
        } else {
            out_int(font_is_non_japanese(int32_t(n - 1)));
        }
        return 0;
    }
    out_int(0);
    return 0;
}

int32_t cmd_text_end() {
    if (arg_fetch(SLOT_TEXT_END) != 0) return -1;
    TaskCtx* t = g_cur_task;
    if (t) {
        // Kept with the task's state string: the first argument record's two words.
        t->text_mark_1 = t->text_mark_2 = 0;
        if (t->arg_counts[g_cur_instr] > 0 && t->args[g_cur_instr]) {
            const ArgRec& r = t->args[g_cur_instr][0];
            // Packed from the low byte up: id 2, unused 0, kind 3 and op 1 give 0x01030002. Both
            // marks are zeroed first so a statement without arguments does not keep those of an
            // earlier one.
            t->text_mark_1 = int32_t(uint32_t(r.id) | uint32_t(r.unused) << 8 | uint32_t(r.kind) << 16 |
                                     uint32_t(r.op) << 24);
            t->text_mark_2 = int32_t(r.length);
        }
        t->text_reset = 1;
    }
    if (g_text_buf) {
        g_text_buf->pending = 1;
        // Several tasks may end text in one frame: an end that does not fit is dropped.
        push_class('E');
    }
    // Not a failure here: the marks, the flags and the 'E' are already in place, and this command
    // returns -1 on every path.
    return -1;
}

int32_t cmd_text_raw() {
    if (arg_fetch(SLOT_TEXT_RAW) != 0) return -1;
    const uint8_t* bytes = nullptr;
    uint32_t n = 0;
    if (!arg_has(0) || !g_text_buf) return 0;
    if (!raw_bytes(SLOT_TEXT_RAW, 0, &bytes, &n)) return -1;
    TextBuf& b = *g_text_buf;
    // The text may reach exactly 8190 bytes: with 8000 present, 190 more fit and 191 are refused.
    // The test precedes the copy, so a refused literal leaves both texts unchanged.
    if (int64_t(b.text_len) + n >= TEXT_RAW_MAX + 1) {
        vm_report_at(TEXT_ERR_FULL);
        return -1;
    }
    g_kern_table.kern_copy(b.text + b.text_len, bytes, n);
    b.text_len += int32_t(n);
    b.text[b.text_len] = '\0';
    // A lead byte takes its trail byte with it, but never one past the literal.
    for (uint32_t i = 0; i < n;) {
        // The bytes 82 A0 41 give the classes "21". A lead byte that ends the literal counts as a
        // single '1'.
        const bool pair = sjis_is_lead(bytes[i]) && i + 1 < n;
        push_class(pair ? '2' : '1');
        i += pair ? 2 : 1;
    }
    return 0;
}

int32_t cmd_text_value() {
    if (arg_fetch(SLOT_TEXT_VALUE) != 0) return -1;
    if (!arg_has(0) || !g_text_buf) return 0;
    const uint8_t* expr = nullptr;
    uint32_t len = 0;
    if (!raw_bytes(SLOT_TEXT_VALUE, 0, &expr, &len)) return -1;
    // Static, so it holds the last value between calls; it is emptied each time so that a kind
    // without a case appends nothing.
    static char piece[EXPR_STR_CAP];
    piece[0] = '\0';
    switch (arg_record(0)->kind) {
        case 1: {
            const int64_t v = g_expr_int_evals[1](expr, len);
            *std::to_chars(piece, piece + sizeof piece - 1, v).ptr = '\0';
            break;
        }
        case 2: {
            // "%f" in the "C" locale, whatever locale the process runs in.
            const double v = g_expr_fp_evals[2](expr, len);
            // Six decimals, so 1.5 becomes "1.500000". A number too long for the buffer leaves an
            // empty piece instead of a partial one.
            auto r = std::to_chars(piece, piece + sizeof piece - 1, v, std::chars_format::fixed, 6);
            *(r.ec == std::errc() ? r.ptr : piece) = '\0';
            break;
        }
        case 3: g_expr_str_evals[3](piece, expr, len); break;
        default: break;
    }
    TextBuf& b = *g_text_buf;
    const int64_t l = int64_t(std::strlen(piece));
    // Checked before anything is appended. The loop below writes one byte for each byte it reads,
    // so this length is also what the text grows by: from 8000, 189 bytes fit and 190 do not.
    if (b.text_len + l > TEXT_VALUE_MAX) {
        vm_report_at(TEXT_ERR_FULL);
        return -1;
    }
    if (l > TEXT_VALUE_PIECE) {
        vm_report_at(TEXT_ERR_PIECE);
        return -1;
    }
    for (const char* p = piece; *p;) {
        if (sjis_char_len(p) == 2) {
            b.text[b.text_len++] = p[0];
            b.text[b.text_len++] = p[1];
            push_class('2');
            p += 2;
            continue;
        }
        const uint8_t c = uint8_t(*p++);
        // Unlike literals, which are copied as they are, values have single bytes outside 32 to
        // 126 replaced by a blank; a tab or a half-width katakana becomes a space of class '1'.
        b.text[b.text_len++] = (c >= 32 && c <= 126) ? char(c) : ' ';
        push_class('1');
    }
    b.text[b.text_len] = '\0';
    return 0;
}
