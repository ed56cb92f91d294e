#pragma once
// The DHT library's error values: the enumeration `Error` that the routing
// table returns (and callers may use), and the JSON error of the record
// readers.

#include <string>
#include <system_error>
#include <utility>

namespace kiv_dht {

// Why a JSON text could not be read as one of the library's records. The text
// names what was expected, e.g. "invalid type: string \"x\", expected
// tuple struct NodeId", prefixed by the place in the document when the fault
// lies inside it ("endpoints[0].protocol: ...").
struct JsonError {
    std::string text;

    bool operator==(const JsonError&) const = default;
};

class Error {
public:
    enum class Kind {
        Io,                // "IO error: {error}"
        Json,              // "JSON error: {error}"
        NodeNotFound,      // "Node not found: {text}"
        KeyNotFound,       // "Key not found: {text}"
        InvalidNodeId,     // "Invalid node ID: {text}"
        RoutingTableFull,  // "Routing table full"
        Timeout,           // "Timeout"
        Other,             // the text alone
    };

    static Error io(std::error_code code) { return Error(Kind::Io, {}, code); }
    static Error json(JsonError e) { return Error(Kind::Json, std::move(e.text), {}); }
    static Error node_not_found(std::string text) { return Error(Kind::NodeNotFound, std::move(text), {}); }
    static Error key_not_found(std::string text) { return Error(Kind::KeyNotFound, std::move(text), {}); }
    static Error invalid_node_id(std::string text) { return Error(Kind::InvalidNodeId, std::move(text), {}); }
    static Error routing_table_full() { return Error(Kind::RoutingTableFull, {}, {}); }
    static Error timeout() { return Error(Kind::Timeout, {}, {}); }
    static Error other(std::string text) { return Error(Kind::Other, std::move(text), {}); }

    Kind kind() const { return kind_; }
    // The carried text (for Json, the JSON error's text); empty for Io,
    // RoutingTableFull and Timeout.
    const std::string& text() const { return text_; }
    // Meaningful for Kind::Io only.
    std::error_code io_error() const { return io_; }

    std::string to_string() const;

    bool operator==(const Error&) const = default;

private:
    Error(Kind kind, std::string text, std::error_code io) : kind_(kind), text_(std::move(text)), io_(io) {}

    Kind kind_;
    std::string text_;
    std::error_code io_;
};

}  // namespace kiv_dht
