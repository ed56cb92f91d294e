#pragma once
// The one rule by which every key=value text of the system is read: lines end
// at a line feed (a carriage return right before it is dropped); the first line
// whose text before its first "=", trimmed of Unicode white space, equals the key
// decides; its value is the rest of the line trimmed of white space and then of
// every leading and trailing double quote. Nothing is unescaped. The caller
// words the missing-key failure itself, so the lookup only says "not found".

#include <optional>
#include <string_view>

namespace kiv_governed_time::detail {

// The value views into text; nullopt when no line carries the key.
std::optional<std::string_view> find_key_value(std::string_view text, std::string_view key);

}  // namespace kiv_governed_time::detail
