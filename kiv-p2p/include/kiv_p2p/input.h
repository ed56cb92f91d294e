#pragma once
// Remote-input control messages and the failure value of an input backend.
// Unlike every other wire integer of the transport, the two coordinates of a
// mouse move travel little-endian.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "kiv_base/result.h"

namespace kiv_p2p {

namespace input::platform {
class InputBackend;
class Backend;
}  // namespace input::platform

class InputError {
public:
    enum class Kind {
        Unsupported,     // "input backend unsupported: {text}"
        BackendFailure,  // "input backend error: {text}"
    };

    // The text is fixed: it names what the platform lacks.
    static InputError unsupported(const char* text) { return InputError(Kind::Unsupported, text); }
    static InputError backend_failure(std::string text) { return InputError(Kind::BackendFailure, std::move(text)); }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    std::string to_string() const;

private:
    InputError(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

class ControlMessage {
public:
    // Tag 0: 00, x as 4 bytes little-endian, y as 4 bytes little-endian.
    struct MoveMouseAbs {
        std::uint32_t x = 0;
        std::uint32_t y = 0;
        bool operator==(const MoveMouseAbs&) const = default;
    };
    // Tag 1: 01, the button byte.
    struct ClickButton {
        std::uint8_t button = 0;
        bool operator==(const ClickButton&) const = default;
    };
    // Tag 2: 02, the text's UTF-8 bytes.
    struct TypeText {
        std::string text;
        bool operator==(const TypeText&) const = default;
    };
    using Variant = std::variant<MoveMouseAbs, ClickButton, TypeText>;

    ControlMessage(MoveMouseAbs m) : value(m) {}
    ControlMessage(ClickButton m) : value(m) {}
    ControlMessage(TypeText m) : value(std::move(m)) {}

    Variant value;

    static std::vector<std::uint8_t> serialize(const ControlMessage& message);
    // Nothing for an empty input, an unknown tag or a message cut short. Bytes
    // after a mouse move or a click are ignored; a text is decoded with every
    // invalid UTF-8 sequence replaced by U+FFFD, and an empty one (the single
    // byte 02) gives nothing.
    static std::optional<ControlMessage> deserialize(std::span<const std::uint8_t> bytes);
    // The backend's once-only warning, then success, whatever the message.
    static kiv_base::Result<void, InputError> apply(const ControlMessage& message,
                                                    input::platform::InputBackend& backend);
    static kiv_base::Result<void, InputError> apply(const ControlMessage& message, input::platform::Backend& backend);

    bool operator==(const ControlMessage&) const = default;
};

}  // namespace kiv_p2p
