#include "kiv_base/text.h"

#include <cstdint>

namespace kiv_base {

bool is_unicode_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

namespace {

// Decodes the well-formed character starting at s[i] (its length in len), or
// returns a value outside Unicode when s[i..] is not a whole valid character.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[i + k]); };
    std::size_t rest = s.size() - i;
    std::uint8_t b0 = b(0);
    if (b0 < 0x80) {
        len = 1;
        return b0;
    }
    if ((b0 & 0xE0) == 0xC0 && rest >= 2 && (b(1) & 0xC0) == 0x80) {
        len = 2;
        return (char32_t(b0 & 0x1F) << 6) | (b(1) & 0x3F);
    }
    if ((b0 & 0xF0) == 0xE0 && rest >= 3 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) {
        len = 3;
        return (char32_t(b0 & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    }
    len = 1;
    return 0x110000;
}

// Start of the character that ends at s[end-1], when it is a two- or
// three-byte sequence (the only widths a white-space character has).
bool whitespace_ending_at(std::string_view s, std::size_t end, std::size_t& len) {
    for (std::size_t w = 1; w <= 3 && w <= end; ++w) {
        std::size_t l = 0;
        char32_t c = decode_at(s, end - w, l);
        if (c < 0x110000 && l == w) {
            len = w;
            return is_unicode_whitespace(c);
        }
    }
    return false;
}

}  // namespace

std::string_view trim_start(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t len = 0;
        char32_t c = decode_at(text, i, len);
        if (!is_unicode_whitespace(c)) break;
        i += len;
    }
    return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t len = 0;
        if (!whitespace_ending_at(text, end, len)) break;
        end -= len;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim(text).empty(); }

}  // namespace kiv_base
