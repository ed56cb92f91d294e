#pragma once
// Private support for the record readers: walking a parsed JSON document and
// wording what was expected where it does not fit. Inside the walk a mismatch
// is thrown as Failure and caught again by read_document, so no exception
// leaves the library.

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kiv_base/result.h"
#include "kiv_base/socket_addr.h"
#include "kiv_dht/error.h"
#include "kiv_dht/node.h"

namespace kiv_dht::json_read {

using Json = nlohmann::json;

struct Failure {
    std::string text;
};

// The place of a value in the document, such as "endpoints[0].protocol"; empty
// for the document itself.
std::string field_path(const std::string& path, std::string_view name);
std::string index_path(const std::string& path, std::size_t index);

[[noreturn]] void fail(const std::string& path, std::string message);
// "invalid type: {what the value is}, expected {expected}".
[[noreturn]] void invalid_type(const Json& v, std::string_view expected, const std::string& path);
// The value as the messages name it: "string \"x\"", "integer `5`", "map"...
std::string describe(const Json& v);

std::uint64_t read_unsigned(const Json& v, std::uint64_t max, std::string_view type_name, const std::string& path);
template <typename T>
T read_uint(const Json& v, std::string_view type_name, const std::string& path) {
    return static_cast<T>(read_unsigned(v, std::numeric_limits<T>::max(), type_name, path));
}
bool read_bool(const Json& v, const std::string& path);
std::string read_string(const Json& v, const std::string& path);
kiv_base::SocketAddr read_socket_addr(const Json& v, const std::string& path);

// A unit-variant enumeration written as the name of its value.
template <typename E>
E read_enum(const Json& v, std::string_view expected, std::initializer_list<std::pair<std::string_view, E>> values,
            const std::string& path) {
    if (!v.is_string()) invalid_type(v, expected, path);
    const std::string& name = v.get_ref<const std::string&>();
    std::string known;
    for (const auto& [value_name, value] : values) {
        if (value_name == name) return value;
        known += known.empty() ? "`" : ", `";
        known += value_name;
        known += "`";
    }
    fail(path, "unknown variant `" + name + "`, expected variant identifier: one of " + known);
}

// An object whose keys must all be among the record's field names.
class Fields {
public:
    Fields(const Json& v, std::string_view expected, std::initializer_list<std::string_view> names,
           std::string path);

    // The field's value; a missing field fails.
    const Json& required(std::string_view name) const;
    // The field's value, or nothing when the key is absent or its value null.
    const Json* optional(std::string_view name) const;
    std::string path_of(std::string_view name) const { return field_path(path_, name); }

private:
    const Json& object_;
    std::string path_;
};

template <typename T, typename Read>
std::optional<T> read_optional(const Fields& f, std::string_view name, Read read) {
    const Json* v = f.optional(name);
    if (v == nullptr) return std::nullopt;
    return read(*v, f.path_of(name));
}

// Parses text as one JSON document (duplicate keys refused) and applies
// read(document, "") to it.
Json parse(std::string_view text);

template <typename T, typename Read>
kiv_base::Result<T, JsonError> read_document(std::string_view text, Read read) {
    try {
        Json document = parse(text);
        return read(document, std::string());
    } catch (Failure& f) {
        return kiv_base::err(JsonError{std::move(f.text)});
    }
}

// Defined with the node types; the presence record names its node by one.
NodeId read_node_id(const Json& v, const std::string& path);

}  // namespace kiv_dht::json_read
