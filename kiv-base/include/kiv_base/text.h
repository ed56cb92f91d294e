#pragma once
// Trimming of the Unicode White_Space set from both ends of a UTF-8 text,
// whole characters only, and the one blank test built on it. Characters are
// those of the UTF-8 validator: a sequence that is no character is never
// white space.

#include <string_view>

namespace kiv_base {

bool is_unicode_whitespace(char32_t c);
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
// True when nothing is left after trimming.
bool is_blank(std::string_view text);

}  // namespace kiv_base
