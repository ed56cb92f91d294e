#pragma once
// The codec error: a kind and its owned text, with one display form.

#include <string>
#include <utility>

namespace kiv_msg_core {

struct MsgError {
    enum class Kind { InvalidPayload, Handler };

    Kind kind = Kind::InvalidPayload;
    std::string message;

    static MsgError invalid_payload(std::string message) {
        return MsgError{Kind::InvalidPayload, std::move(message)};
    }
    static MsgError handler(std::string message) { return MsgError{Kind::Handler, std::move(message)}; }

    // "invalid payload: {message}" or "handler error: {message}".
    std::string to_string() const;

    bool operator==(const MsgError&) const = default;
};

}  // namespace kiv_msg_core
