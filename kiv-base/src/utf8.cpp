#include "kiv_base/utf8.h"

namespace kiv_base {

std::string Utf8Error::text() const {
    if (error_len) {
        return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " +
               std::to_string(valid_up_to);
    }
    return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

namespace {

bool is_cont(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Length of the valid character at p[i..], or the fault. Follows the
// "maximal subpart" rule: an invalid sequence is as long as its longest prefix
// that could still have begun a valid character.
struct Step {
    std::size_t len;                       // valid character length when ok
    std::optional<std::size_t> error_len;  // set on an invalid sequence
    bool incomplete = false;
};

Step step(const std::uint8_t* p, std::size_t n) {
    std::uint8_t b0 = p[0];
    if (b0 < 0x80) return {1, std::nullopt};
    std::size_t width = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) width = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) width = 3;
    else if (b0 >= 0xF0 && b0 <= 0xF4) width = 4;
    else return {0, 1};
    if (n < 2) return {0, std::nullopt, true};
    std::uint8_t b1 = p[1];
    bool second_ok = false;
    switch (width) {
        case 2: second_ok = is_cont(b1); break;
        case 3:
            second_ok = (b0 == 0xE0) ? (b1 >= 0xA0 && b1 <= 0xBF)
                      : (b0 == 0xED) ? (b1 >= 0x80 && b1 <= 0x9F)
                                     : is_cont(b1);
            break;
        case 4:
            second_ok = (b0 == 0xF0) ? (b1 >= 0x90 && b1 <= 0xBF)
                      : (b0 == 0xF4) ? (b1 >= 0x80 && b1 <= 0x8F)
                                     : is_cont(b1);
            break;
    }
    if (!second_ok) return {0, 1};
    for (std::size_t k = 2; k < width; ++k) {
        if (n <= k) return {0, std::nullopt, true};
        if (!is_cont(p[k])) return {0, k};
    }
    return {width, std::nullopt};
}

const std::uint8_t* as_bytes(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// The code point of a sequence that `step` found to be a valid character.
char32_t code_point(const std::uint8_t* p, std::size_t len) {
    static constexpr std::uint8_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t c = p[0] & kLeadMask[len];
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (p[k] & 0x3F);
    return c;
}

}  // namespace

Result<void, Utf8Error> validate_utf8(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        Step s = step(bytes.data() + i, bytes.size() - i);
        if (s.incomplete) return err(Utf8Error{i, std::nullopt});
        if (s.error_len) return err(Utf8Error{i, s.error_len});
        i += s.len;
    }
    return {};
}

Result<void, Utf8Error> validate_utf8(std::string_view bytes) {
    return validate_utf8(std::span<const std::uint8_t>(as_bytes(bytes), bytes.size()));
}

bool is_valid_utf8(std::string_view bytes) { return validate_utf8(bytes).ok(); }

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const std::uint8_t* p = as_bytes(bytes);
    std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        Step s = step(p + i, n - i);
        if (s.incomplete) {
            out += "\xEF\xBF\xBD";
            break;
        }
        if (s.error_len) {
            out += "\xEF\xBF\xBD";
            i += *s.error_len;
            continue;
        }
        out.append(bytes.substr(i, s.len));
        i += s.len;
    }
    return out;
}

std::optional<Utf8Char> first_utf8_char(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    const std::uint8_t* p = as_bytes(bytes);
    Step s = step(p, bytes.size());
    if (s.incomplete || s.error_len) return std::nullopt;
    return Utf8Char{code_point(p, s.len), s.len};
}

// A faulty sequence never contains a byte that can begin a character (its
// bytes after the first are continuation bytes), so the character that ends
// the text, if any, begins at the last such byte of its final four, and the
// front-to-back division reaches that byte as the start of a unit. Looking
// back from the end therefore agrees with decoding from the front.
std::optional<Utf8Char> last_utf8_char(std::string_view bytes) {
    for (std::size_t width = 1; width <= 4 && width <= bytes.size(); ++width) {
        std::string_view tail = bytes.substr(bytes.size() - width);
        if (is_cont(static_cast<std::uint8_t>(tail[0]))) continue;
        auto c = first_utf8_char(tail);
        if (c && c->len == width) return c;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace kiv_base
