#pragma once
// The line rules shared by every text record the system reads: lines end at a
// line feed, a carriage return directly before it being dropped (one
// elsewhere stays); and the one rule for key=value texts: the first line whose
// text before its first "=", trimmed of Unicode white space, equals the key
// decides; its value is the rest of the line trimmed of white space and then
// of every leading and trailing double quote. Nothing is unescaped.

#include <optional>
#include <string_view>

namespace kiv_base {

// Walks the lines of a text without copying. An empty text has no line; a
// last piece without a line feed is a line.
class Lines {
public:
    explicit Lines(std::string_view text) : rest_(text) {}
    std::optional<std::string_view> next();

private:
    std::string_view rest_;
};

// Every leading and trailing double quote removed.
std::string_view strip_double_quotes(std::string_view text);

// The value of key, viewing into text; nothing when no line carries the key.
// Callers word the missing-key failure themselves.
std::optional<std::string_view> find_key_value(std::string_view text, std::string_view key);

}  // namespace kiv_base
