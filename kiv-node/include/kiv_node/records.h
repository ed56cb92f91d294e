#pragma once
// The node's record files, written from one template and read back line by
// line and by key; no JSON parser is involved. Reading covers key=value texts
// too. A line ends at a line feed, and a
// carriage return directly before that line feed is dropped, so LF and CRLF
// texts read the same. The first line that matches its key decides. Keys are
// used as given. The readers never fail for any other reason.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "kiv_base/result.h"

namespace kiv_node {

// One line of a record file: its key and its value in written form (see
// record_quoted and record_number; the bare word null for an absent text).
struct RecordField {
    std::string_view key;
    std::string value;
};

// "{", then one line per field: two-space indent, the quoted key, ": ", the
// value, a comma after every field but the last; then "}". Every line,
// the last included, ends with a line feed.
std::string render_record(std::initializer_list<RecordField> fields);

// The value between double quotes, exactly as held: the format has no escaping.
std::string record_quoted(std::string_view value);
// The number in decimal.
std::string record_number(std::uint64_t value);

// The first line that, after its leading white space, begins with the quoted
// key; its value after the first ":" with white space, trailing commas and
// surrounding double quotes removed. Nothing is unescaped.
// Errors: "record field {key} is malformed" (no colon),
// "record missing string field {key}".
kiv_base::Result<std::string, std::string> json_string_field(std::string_view record, std::string_view key);

// As json_string_field, but the bare word null (unquoted) gives nothing; the
// null test comes before the quotes go, so a quoted "null" is a text.
// Errors: "record missing nullable string field {key}",
// "record field {key} is malformed".
kiv_base::Result<std::optional<std::string>, std::string> json_nullable_string_field(std::string_view record,
                                                                                     std::string_view key);

// As json_string_field, the value being an unsigned decimal number (an
// optional leading "+").
// Errors: "record field {key} is malformed", "record field {key} is not a
// valid u64", "record missing integer field {key}".
kiv_base::Result<std::uint64_t, std::string> json_u64_field(std::string_view record, std::string_view key);

// The first line whose text before its first "=", trimmed, equals the key:
// the rest of the line, trimmed, then with surrounding double quotes removed.
// Error: "kivskill packed state missing {key}".
kiv_base::Result<std::string, std::string> parse_key_value_string(std::string_view text, std::string_view key);

}  // namespace kiv_node
