/*
 * Looks up a key in KEY=VALUE text. Lines hands out one line at a time, splitting on LF and
 * dropping a CR right before it; find_key_value takes the first line whose trimmed text before its
 * first '=' equals the key and returns its trimmed value with outer double quotes removed. Every
 * result is a view into the caller's text.
 */
#include "kiv_base/key_value.h"

#include "kiv_base/text.h"

namespace kiv_base {

// "a\n\nb" gives "a", "" and "b"; a final LF adds no empty line.
std::optional<std::string_view> Lines::next() {
    if (rest_.empty()) return std::nullopt;
    std::string_view line;
    const std::size_t lf = rest_.find('\n');
    if (lf == std::string_view::npos) {
        line = rest_;
        rest_ = {};
    } else {
        line = rest_.substr(0, lf);
        rest_.remove_prefix(lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    return line;
}

// Each end is stripped on its own, so an unbalanced "x also gives x.
std::string_view strip_double_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

std::optional<std::string_view> find_key_value(std::string_view text, std::string_view key) {
    Lines lines(text);
    while (auto line = lines.next()) {
        const std::size_t eq = line->find('=');
        if (eq == std::string_view::npos) continue;
        if (trim(line->substr(0, eq)) != key) continue;
        return strip_double_quotes(trim(line->substr(eq + 1)));
    }
    return std::nullopt;
}

}  // namespace kiv_base
