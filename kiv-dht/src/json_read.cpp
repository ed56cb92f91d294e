/*
 * Implements the helpers the record readers share: building value paths, wording mismatches,
 * reading scalars, checking an object's keys, and parsing text. Each mismatch is thrown as Failure
 * with the value's path in front, to be turned into a JsonError by read_document. parse runs
 * nlohmann's parser with a callback that tracks the keys of each open object, so a repeated key
 * fails the whole document after parsing ends. Fields keeps a reference to the object it checked,
 * so it must not outlive the parsed document.
 */
#include "json_read.h"

#include <set>

namespace kiv_dht::json_read {

// At the root the name stands alone: ("", "nat") gives "nat", and ("nat", "ice_usable") gives
// "nat.ice_usable".
std::string field_path(const std::string& path, std::string_view name) {
    if (path.empty()) return std::string(name);
    std::string out = path;
    out += '.';
    out += name;
    return out;
}

// ("endpoints", 0) gives "endpoints[0]".
std::string index_path(const std::string& path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

// At the root the message stands alone; elsewhere it reads like "endpoints[0].protocol: invalid
// type: ...".
void fail(const std::string& path, std::string message) {
    if (path.empty()) throw Failure{std::move(message)};
    throw Failure{path + ": " + message};
}

// Scalars are echoed with their text, and strings keep their JSON quotes. Arrays and objects are
// named without their contents, so a message never grows with the offending value.
std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "boolean `" + v.dump() + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer `" + v.dump() + "`";
        case Json::value_t::number_float:
            return "floating point `" + v.dump() + "`";
        case Json::value_t::string:
            return "string " + v.dump();
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "unexpected value";
    }
}

void invalid_type(const Json& v, std::string_view expected, const std::string& path) {
    fail(path, "invalid type: " + describe(v) + ", expected " + std::string(expected));
}

// An unsigned value within max is returned. Any non-integer (float, string, bool, ...) is an
// invalid type. A signed integer, or an unsigned one above max, falls through to invalid value.
// For example, 256 read as u8 gives "invalid value: integer `256`, expected u8".
std::uint64_t read_unsigned(const Json& v, std::uint64_t max, std::string_view type_name, const std::string& path) {
    if (v.is_number_unsigned()) {
        std::uint64_t n = v.get<std::uint64_t>();
        if (n <= max) return n;
    } else if (!v.is_number_integer()) {
        invalid_type(v, type_name, path);
    }
    // A negative integer, or one beyond the type's range.
    fail(path, "invalid value: " + describe(v) + ", expected " + std::string(type_name));
}

bool read_bool(const Json& v, const std::string& path) {
    if (!v.is_boolean()) invalid_type(v, "a boolean", path);
    return v.get<bool>();
}

std::string read_string(const Json& v, const std::string& path) {
    if (!v.is_string()) invalid_type(v, "a string", path);
    return v.get<std::string>();
}

// A string that SocketAddr::parse rejects is reported as an invalid value, with the string echoed
// back.
kiv_base::SocketAddr read_socket_addr(const Json& v, const std::string& path) {
    if (!v.is_string()) invalid_type(v, "socket address", path);
    auto addr = kiv_base::SocketAddr::parse(v.get_ref<const std::string&>());
    if (!addr) fail(path, "invalid value: " + describe(v) + ", expected socket address");
    return *addr;
}

// Only unknown keys are checked here, and the first one fails with every accepted name listed.
// Missing keys are found later, one at a time, by required.
Fields::Fields(const Json& v, std::string_view expected, std::initializer_list<std::string_view> names,
               std::string path)
    : object_(v), path_(std::move(path)) {
    if (!v.is_object()) invalid_type(v, expected, path_);
    for (const auto& item : v.items()) {
        bool known = false;
        for (std::string_view name : names) known = known || name == item.key();
        if (known) continue;
        std::string list;
        for (std::string_view name : names) {
            list += list.empty() ? "`" : ", `";
            list += name;
            list += "`";
        }
        fail(path_, "unknown field `" + item.key() + "`, expected field identifier: one of " + list);
    }
}

// A missing key is reported at the path of the object that lacks it, not at the path of the field.
const Json& Fields::required(std::string_view name) const {
    auto it = object_.find(name);
    if (it == object_.end()) fail(path_, "missing field `" + std::string(name) + "`");
    return *it;
}

// Absent and null are treated the same, so "region": null reads as no region at all.
const Json* Fields::optional(std::string_view name) const {
    auto it = object_.find(name);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
}

Json parse(std::string_view text) {
    // nlohmann keeps the last of duplicate keys silently; a record with two
    // values for one field is ambiguous, so it is refused instead.
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> duplicate;
    // Each object that opens pushes its own set of seen keys, so the same key in nested or sibling
    // objects is not a duplicate. Returning true keeps every parsed value.
    auto track = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case Json::parse_event_t::key:
                // Only the first repeated key is kept for the message.
                if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second &&
                    !duplicate)
                    duplicate = parsed.get<std::string>();
                break;
            default:
                break;
        }
        return true;
    };
    Json document;
    try {
        document = Json::parse(text.begin(), text.end(), track);
    } catch (const Json::exception& e) {
        // Drop the library's "[json.exception.parse_error.101] " prefix.
        std::string what = e.what();
        // When the text has no bracketed prefix followed by "] ", it is passed on as it stands.
        if (auto close = what.find("] "); !what.empty() && what[0] == '[' && close != std::string::npos)
            what.erase(0, close + 2);
        throw Failure{std::move(what)};
    }
    // Checked only after a successful parse, so a syntax error anywhere in the text is reported
    // instead of an earlier duplicate.
    if (duplicate) throw Failure{"duplicate field `" + *duplicate + "`"};
    return document;
}

}  // namespace kiv_dht::json_read
