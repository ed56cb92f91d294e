/*
 * Walks the text one line at a time and returns at the first line whose key matches, so later
 * lines carrying the same key are never read.
 */
#include "key_value.h"

#include "kiv_base/text.h"

namespace kiv_governed_time::detail {

namespace {

// Every leading and trailing quote goes, not just one pair: ""x"" becomes x, and a value made only
// of quotes becomes empty.
std::string_view strip_quotes(std::string_view s) {
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::string_view> find_key_value(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        // A final line without a line feed is still read; it is the one line whose carriage return
        // is not dropped here.
        if (lf == std::string_view::npos) {
            text = {};
        } else {
            text.remove_prefix(lf + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        }
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        if (kiv_base::trim(line.substr(0, eq)) != key) continue;
        return strip_quotes(kiv_base::trim(line.substr(eq + 1)));
    }
    return std::nullopt;
}

}  // namespace kiv_governed_time::detail
