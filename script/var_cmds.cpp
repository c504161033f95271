// The variable operation and variable query commands: number and text conversion, cut
// and delete by character, width and case, one-dimensional resize, insert and delete of
// elements, group re-initialisation; type, shape, length, first character, searches.
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/err.h"
#include "core/sjis.h"
#include "platform/arith.h"
#include "script/args.h"
#include "script/cmd_list.h"
#include "script/expr.h"
#include "script/text_width.h"
#include "script/vars.h"
#include "script/vm.h"

namespace {

uint8_t type_of(int64_t id) {
    const ScriptVar* v = var_at(id);
    return v ? v->type : VAR_NONE;
}
// An element number the setters take; outside int32 it names no element.
int32_t el32(int64_t e) { return (e < 0 || e > INT32_MAX) ? -1 : static_cast<int32_t>(e); }

// The text of an argument's element; an element outside its variable is empty.
std::string text_of(const ArgVar& a) {
    const char* s = var_get_string(a.id, a.index);
    return s ? s : "";
}

// Where a text result goes: the destination when given, else the source element.
ArgVar result_of() { return arg_has(1) ? arg_var(1) : arg_var(0); }

int store_text(const ArgVar& to, const std::string& s) {
    if (s.size() > INT32_MAX) return -1;
    var_set_string_checked(to.id, to.index, s.data(), static_cast<int32_t>(s.size()));
    return 0;
}

// Text operations need a string source and, when given, a string destination.
bool text_operands_ok() {
    if (type_of(arg_var(0).id) == VAR_STR && (!arg_has(1) || type_of(arg_var(1).id) == VAR_STR)) return true;
    vm_report_at(VAR_ERR_NOT_TEXT);
    return false;
}

int64_t parse_int(const char* s) {
    bool neg = *s == '-';
    if (neg) ++s;
    int64_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) v = arith_add(arith_mul(v, 10), *s - '0');
    return neg ? arith_neg(v) : v;
}
double parse_real(const char* s) {
    // The number ends at the first byte that does not continue it (a later "-" or a
    // second ".").
    const char* e = s + (*s == '-' ? 1 : 0);
    bool dot = false;
    while ((*e >= '0' && *e <= '9') || (*e == '.' && !dot)) dot |= *e++ == '.';
    double d = 0.0;
    std::from_chars(s, e, d);
    return d;
}

int convert() {
    if (!arg_has(1)) return 0;  // a conversion without a destination has nowhere to go
    const ArgVar src = arg_var(0), dst = arg_var(1);
    const uint8_t s = type_of(src.id), d = type_of(dst.id);
    if ((s <= 2 && d <= 2) || s == d) {
        vm_report_at(VAR_ERR_CONVERT_TYPES);
        return -1;
    }
    char buf[400];
    if (s == VAR_INT) {
        std::snprintf(buf, sizeof buf, "%" PRId64, var_get_int(src.id, el32(src.index)));
        return store_text(dst, buf);
    }
    if (s == VAR_REAL) {
        std::snprintf(buf, sizeof buf, "%f", var_get_fp(src.id, el32(src.index)));
        return store_text(dst, buf);
    }
    if (s != VAR_STR) return 0;
    const std::string t = text_of(src);
    if (t.compare(0, 2, "0x") == 0) {
        char dec[32];
        if (expr_hex_to_decimal(dec, t.c_str()) < 0) return -1;
        var_set_int(dst.id, el32(dst.index), parse_int(dec));
        return 0;
    }
    bool dot = false;
    for (char c : t) {
        if (c == '.') dot = true;
        else if (!(c >= '0' && c <= '9') && c != '-') {
            vm_report_at(ERR_NOT_NUMBER);
            return -1;
        }
    }
    if (dot) var_set_fp(dst.id, el32(dst.index), parse_real(t.c_str()));
    else var_set_int(dst.id, el32(dst.index), parse_int(t.c_str()));
    return 0;
}

int cut_or_delete(bool cut) {
    if (!text_operands_ok()) return -1;
    const std::string t = text_of(arg_var(0));
    const int64_t p = arg_int(4), n = arg_int(5);
    size_t pos = 0;
    for (int64_t k = 1; k < p; ++k) {
        pos += sjis_char_len(t.c_str() + pos);
        if (pos >= t.size()) {
            vm_report_at(cut ? VAR_ERR_CUT_START : VAR_ERR_DELETE_START);
            return -1;
        }
    }
    size_t end = pos;
    for (int64_t k = 0; k < n; ++k) {
        if (end >= t.size()) {
            vm_report_at(cut ? VAR_ERR_CUT_LENGTH : VAR_ERR_DELETE_LENGTH);
            return -1;
        }
        end += sjis_char_len(t.c_str() + end);
    }
    return store_text(result_of(), cut ? t.substr(pos, end - pos) : t.substr(0, pos) + t.substr(end));
}

int width_or_case(uint8_t id) {
    if (!text_operands_ok()) return -1;
    std::string t = text_of(arg_var(0));
    switch (id) {
        case 11: t = sjis_to_full_width(t); break;
        case 12: t = sjis_to_half_width(t); break;
        case 7: var_upper_ascii(t.data()); break;
        case 8: sjis_upper(t); break;
        case 9:
            for (size_t i = 0; i < t.size(); i += size_t(sjis_char_len(t.c_str() + i)))
                if (t[i] >= 'A' && t[i] <= 'Z') t[i] = static_cast<char>(t[i] + 0x20);
            break;
        case 10: sjis_lower(t); break;
    }
    return store_text(result_of(), t);
}

// The one-dimensional variable of argument 0, or null after the notice.
ScriptVar* one_dim(const char* notice) {
    ScriptVar* v = var_at(arg_var(0).id);
    if (v && v->dim_count == 1) return v;
    err_msgbox(nullptr, notice);
    return nullptr;
}
// Elements a move may touch: the first dimension, never past the arrays.
int64_t elements_of(const ScriptVar* v) { return v->dims[0] < v->count ? v->dims[0] : v->count; }

void clear_element(ScriptVar* v, int64_t k) {
    if (v->type == VAR_INT && v->ints) v->ints[k] = 0;
    else if (v->type == VAR_REAL && v->reals) v->reals[k] = 0.0;
    else if (v->type == VAR_STR && v->strs && v->strs[k]) v->strs[k][0] = '\0';
}
// Moves elements [from, from + n) to `to` (the ranges overlap by all but one); string
// elements move their buffers, so no text is copied.
void move_elements(ScriptVar* v, int64_t to, int64_t from, int64_t n) {
    if (n <= 0) return;
    if (v->type == VAR_INT && v->ints) {
        std::memmove(v->ints + to, v->ints + from, size_t(n) * sizeof(int64_t));
    } else if (v->type == VAR_REAL && v->reals) {
        std::memmove(v->reals + to, v->reals + from, size_t(n) * sizeof(double));
    } else if (v->type == VAR_STR && v->strs && v->caps) {
        // The buffer pushed out at one end takes the freed place at the other.
        const int64_t freed = to > from ? from : from + n - 1;
        const int64_t lost = to > from ? from + n : to;
        char* keep = v->strs[lost];
        uint16_t keep_cap = v->caps[lost];
        std::memmove(v->strs + to, v->strs + from, size_t(n) * sizeof(char*));
        std::memmove(v->caps + to, v->caps + from, size_t(n) * sizeof(uint16_t));
        v->strs[freed] = keep;
        v->caps[freed] = keep_cap;
    }
}

int resize() {
    ScriptVar* v = one_dim("配列サイズを変更しようとしましたが、この変数は１次元配列ではありません。");
    if (!v) return -1;
    const int64_t size = arg_apply_op(arg_op(13), v->dims[0], arg_int(13));
    if (size <= 0) {
        err_msgbox(nullptr, "変更後の配列サイズが不正です。");
        return -1;
    }
    if (size != v->dims[0]) var_resize_1d(arg_var(0).id, size);
    return 0;
}

int insert() {
    ScriptVar* v = one_dim("配列挿入処理をしようとしましたが、この変数は１次元配列ではありません。");
    if (!v) return -1;
    const int64_t c = elements_of(v);
    int64_t m = arg_int(14);
    if (m < 0) m = 0;  // a negative index inserts at the first element
    if (c <= 0) return 0;
    if (m < c - 1) {
        move_elements(v, m + 1, m, c - 1 - m);
        clear_element(v, m);
    } else {
        clear_element(v, c - 1);
    }
    return 0;
}

int erase() {
    ScriptVar* v = one_dim("配列削除処理をしようとしましたが、この変数は１次元配列ではありません。");
    if (!v) return -1;
    const int64_t c = elements_of(v);
    int64_t m = static_cast<int32_t>(arg_int(15));
    if (m < 0) m = 0;  // a negative index deletes the first element
    if (m >= c) return 0;
    if (m < c - 1) move_elements(v, m, m + 1, c - 1 - m);
    clear_element(v, c - 1);
    return 0;
}

int reinit() {
    uint32_t masks[3] = {0, 0, 0};
    for (int k = 0; k < 12; ++k)
        if (arg_has(static_cast<uint8_t>(17 + k))) masks[k / 4] |= 1u << (k % 4);
    var_reinit_kinds(-1, masks[0], masks[1], masks[2]);
    return 0;
}

void answer(int64_t value) {
    const ArgVar t = arg_var(1);
    var_set_int(t.id, el32(t.index), value);
}

int64_t char_count(const std::string& t) {
    int64_t n = 0;
    for (size_t i = 0; i < t.size(); i += size_t(sjis_char_len(t.c_str() + i))) ++n;
    return n;
}

int64_t search(const ScriptVar* v) {
    if (v->type < VAR_INT || v->type > VAR_STR) return 0;
    const int64_t c = elements_of(v);
    int64_t t = static_cast<int32_t>(arg_int(20));
    if (t < 0) t = 0;  // a search from a negative index starts at the first element
    if (t > c) return t;
    for (int64_t k = t; k < c; ++k) {
        if (v->type == VAR_INT && v->ints && v->ints[k] == arg_int(17)) return k;
        if (v->type == VAR_REAL && v->reals && v->reals[k] == static_cast<double>(arg_int(18))) return k;
        if (v->type == VAR_STR && v->strs && std::strcmp(v->strs[k] ? v->strs[k] : "", arg_str(19)) == 0) return k;
    }
    return -1;
}

// The index of the smallest text of elements s..e; only elements inside the variable
// are compared (the first of them is the starting best when s lies outside).
int64_t smallest(const ScriptVar* v) {
    const int64_t c = elements_of(v);
    const int64_t s = arg_int(20), e = arg_has(21) ? arg_int(21) : c;
    int64_t best = s;
    const char* best_text = (s >= 0 && s < c && v->strs[s]) ? v->strs[s] : nullptr;
    if (e < s) return s;
    const int64_t last = e < c - 1 ? e : c - 1;
    for (int64_t i = s < 0 ? 0 : s; i <= last; ++i) {
        const char* t = v->strs[i] ? v->strs[i] : "";
        if (!best_text || std::strcmp(best_text, t) > 0) {
            best_text = t;
            best = i;
        }
    }
    return best;
}
}  // namespace

int32_t cmd_var_op() {
    if (arg_fetch(SLOT_VAR_OP) != 0) return -1;
    if (arg_has(6)) return convert();
    if (arg_has(3)) return cut_or_delete(true);
    if (arg_has(2)) return cut_or_delete(false);
    for (uint8_t id : {11, 12, 7, 8, 9, 10})
        if (arg_has(id) && width_or_case(id) != 0) return -1;
    if (arg_has(13) && resize() != 0) return -1;
    if (arg_has(14) && insert() != 0) return -1;
    if (arg_has(15) && erase() != 0) return -1;
    if (arg_has(16)) return reinit();
    return 0;
}

int32_t cmd_var_query() {
    if (arg_fetch(SLOT_VAR_QUERY) != 0) return -1;
    const ArgVar src = arg_var(0);
    const ScriptVar* v = var_at(src.id);
    for (uint8_t id = 2; id <= 12; ++id) {
        if (!arg_has(id)) continue;
        if (id == 2) answer(v ? v->type : 0);
        if (id == 3) {
            const std::string t = text_of(src);
            if (t.empty()) {
                vm_report_at(VAR_ERR_EMPTY_TEXT, vm_cmd_name(SLOT_VAR_QUERY), vm_arg_name(SLOT_VAR_QUERY, 3));
                return -1;
            }
            answer(sjis_char_len(t.c_str()));
        }
        if (id == 4) answer(v ? v->dim_count : 0);
        if (id >= 5) answer(v ? v->dims[id - 5] : 0);
        return 0;
    }
    if (arg_has(13)) {
        if (type_of(src.id) != VAR_STR) {
            vm_report_at(VAR_ERR_NOT_TEXT);
            return -1;
        }
        answer(char_count(text_of(src)));
        return 0;
    }
    if (arg_has(14) && v) answer(search(v));
    if (arg_has(15) && v && v->type == VAR_STR && v->strs) answer(smallest(v));
    if (arg_has(16)) {
        const std::string t = text_of(src);
        const auto b = [&](size_t i) { return static_cast<uint8_t>(t[i]); };
        answer(t.empty() ? 0 : sjis_char_len(t.c_str()) == 2 ? b(0) * 256 + b(1) : b(0));
    }
    return 0;
}
