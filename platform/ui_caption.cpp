// The one reading of menu and button captions: access-key marks and the shortcut part.
#include "platform/edit_field.h"
#include "platform/ui.h"

PlatCaption plat_caption_parse(std::string_view s) {
    PlatCaption c;
    std::string* out = &c.text;
    for (size_t i = 0; i < s.size();) {
        const size_t n = plat_cp932_char_len(s.substr(i));
        if (n == 1 && s[i] == '\t' && out == &c.text) {
            out = &c.shortcut;
            ++i;
            continue;
        }
        if (n == 1 && s[i] == '&') {
            if (i + 1 < s.size() && s[i + 1] == '&') {
                *out += '&';
                i += 2;
                continue;
            }
            // The first mark of the caption names its key; later ones only vanish.
            if (out == &c.text && c.key_at < 0 && i + 1 < s.size() && s[i + 1] != '\t') {
                c.key_at = int32_t(c.text.size());
                c.key_len = int32_t(plat_cp932_char_len(s.substr(i + 1)));
            }
            ++i;
            continue;
        }
        out->append(s.substr(i, n));
        i += n;
    }
    return c;
}

int32_t plat_caption_key(std::string_view s) {
    const PlatCaption c = plat_caption_parse(s);
    if (c.key_at < 0 || c.key_len != 1) return 0;
    const char k = c.text[size_t(c.key_at)];
    if (k >= 'a' && k <= 'z') return k - 'a' + 'A';
    if ((k >= 'A' && k <= 'Z') || (k >= '0' && k <= '9')) return k;
    return 0;
}
