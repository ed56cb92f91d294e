/*
 * Writes and reads the small JSON-shaped records the node keeps on disk, one "key": value pair per
 * line, without a general JSON parser. render_record lays the pairs out, and the field readers
 * find a key's line through find_json_line and take the text after its first colon. As a result,
 * they read back only text laid out line by line like render_record's output.
 * parse_key_value_string reads a named value from key=value text such as a received message body.
 */
#include "kiv_node/records.h"

#include <optional>

#include "kiv_base/integer.h"
#include "kiv_base/key_value.h"
#include "kiv_base/text.h"

namespace kiv_node {

using kiv_base::err;
using kiv_base::ok;
using kiv_base::Result;
using kiv_base::Lines;
using kiv_base::strip_double_quotes;
using kiv_base::trim;

namespace {

struct JsonMatch {
    // The value text after the colon, trimmed and without trailing commas;
    // nothing when the matching line has no colon.
    std::optional<std::string_view> value;
};

// The first line that begins with the quoted key after its leading white
// space, or nothing when no line does.
std::optional<JsonMatch> find_json_line(std::string_view record, std::string_view key) {
    // The closing quote is part of the pattern, so looking up source does not match a line whose
    // key is source_id.
    const std::string pattern = "\"" + std::string(key) + "\"";
    Lines lines(record);
    while (auto line = lines.next()) {
        if (!kiv_base::trim_start(*line).starts_with(pattern)) continue;
        // The first colon on the line is taken as the end of the key, which holds as long as keys
        // contain no colon.
        const std::size_t colon = line->find(':');
        if (colon == std::string_view::npos) return JsonMatch{std::nullopt};
        std::string_view value = trim(line->substr(colon + 1));
        while (!value.empty() && value.back() == ',') value.remove_suffix(1);
        return JsonMatch{trim(value)};
    }
    return std::nullopt;
}

std::string malformed(std::string_view key) { return "record field " + std::string(key) + " is malformed"; }

}  // namespace

std::string render_record(std::initializer_list<RecordField> fields) {
    std::string text = "{\n";
    std::size_t left = fields.size();
    for (const RecordField& f : fields) {
        text += "  \"";
        text += f.key;
        text += "\": ";
        text += f.value;
        // Every field but the last gets a comma. With two fields, left drops to 1 after the first
        // (comma) and to 0 after the second (none). An empty list gives just the two braces.
        text += --left > 0 ? ",\n" : "\n";
    }
    text += "}\n";
    return text;
}

std::string record_quoted(std::string_view value) {
    std::string text = "\"";
    text += value;
    text += '"';
    return text;
}

std::string record_number(std::uint64_t value) { return std::to_string(value); }

Result<std::string, std::string> json_string_field(std::string_view record, std::string_view key) {
    const auto match = find_json_line(record, key);
    if (!match) return err("record missing string field " + std::string(key));
    // A key line with no colon is reported as malformed rather than missing, in each of the three
    // readers.
    if (!match->value) return err(malformed(key));
    return ok(std::string(strip_double_quotes(*match->value)));
}

Result<std::optional<std::string>, std::string> json_nullable_string_field(std::string_view record,
                                                                           std::string_view key) {
    const auto match = find_json_line(record, key);
    if (!match) return err("record missing nullable string field " + std::string(key));
    if (!match->value) return err(malformed(key));
    // Only the bare word null means no value; a quoted "null" differs from it and is read as a
    // string.
    if (*match->value == "null") return std::optional<std::string>();
    return std::optional<std::string>(strip_double_quotes(*match->value));
}

Result<std::uint64_t, std::string> json_u64_field(std::string_view record, std::string_view key) {
    const auto match = find_json_line(record, key);
    if (!match) return err("record missing integer field " + std::string(key));
    if (!match->value) return err(malformed(key));
    auto number = kiv_base::parse_u64(*match->value);
    if (!number) return err("record field " + std::string(key) + " is not a valid u64");
    return *number;
}

Result<std::string, std::string> parse_key_value_string(std::string_view text, std::string_view key) {
    auto value = kiv_base::find_key_value(text, key);
    // Unlike the JSON readers, a missing key is the only failure here; the error text names the
    // key.
    if (!value) return err("kivskill packed state missing " + std::string(key));
    return ok(std::string(*value));
}

}  // namespace kiv_node
