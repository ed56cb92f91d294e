#include "kiv_base/text.h"

#include "kiv_base/utf8.h"

namespace kiv_base {

bool is_unicode_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// A sequence that is no character (overlong, surrogate, beyond U+10FFFF, cut
// short) is never white space, whatever value its bits would spell: trimming
// stops at it.
std::string_view trim_start(std::string_view text) {
    while (auto c = first_utf8_char(text)) {
        if (!is_unicode_whitespace(c->code_point)) break;
        text.remove_prefix(c->len);
    }
    return text;
}

std::string_view trim_end(std::string_view text) {
    while (auto c = last_utf8_char(text)) {
        if (!is_unicode_whitespace(c->code_point)) break;
        text.remove_suffix(c->len);
    }
    return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim(text).empty(); }

}  // namespace kiv_base
