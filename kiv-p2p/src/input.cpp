/*
 * Encodes and decodes remote-input control messages as a one-byte tag followed by the fields, and
 * routes a message to the matching method of either input backend. serialize and deserialize
 * round-trip every message except an empty text, which deserialize refuses, and invalid UTF-8,
 * which comes back with replacement characters.
 */
#include "kiv_p2p/input.h"

#include <string_view>

#include "kiv_base/utf8.h"
#include "kiv_p2p/input/platform.h"

namespace kiv_p2p {

namespace {

constexpr std::uint8_t kTagMoveMouseAbs = 0;
constexpr std::uint8_t kTagClickButton = 1;
constexpr std::uint8_t kTagTypeText = 2;

// Low byte first: 0x04030201 is written as 01 02 03 04.
void put_u32_le(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t get_u32_le(std::span<const std::uint8_t> b) {
    std::uint32_t v = 0;
    // Starts from byte 3 and shifts each byte up, so bytes 01 02 03 04 give 0x04030201, matching
    // put_u32_le; b must hold at least 4 bytes.
    for (int i = 3; i >= 0; --i) v = (v << 8) | b[static_cast<std::size_t>(i)];
    return v;
}

// One visitor serves both backend classes, which share method names but no base class; each
// alternative goes to its method and the backend's result is returned unchanged.
template <typename B>
kiv_base::Result<void, InputError> apply_on(const ControlMessage& message, B& backend) {
    struct Visitor {
        B& backend;
        kiv_base::Result<void, InputError> operator()(const ControlMessage::MoveMouseAbs& m) {
            return backend.move_mouse_abs(m.x, m.y);
        }
        kiv_base::Result<void, InputError> operator()(const ControlMessage::ClickButton& m) {
            return backend.click_button(m.button);
        }
        kiv_base::Result<void, InputError> operator()(const ControlMessage::TypeText& m) {
            return backend.type_text(m.text);
        }
    };
    return std::visit(Visitor{backend}, message.value);
}

}  // namespace

std::string InputError::to_string() const {
    switch (kind_) {
        case Kind::Unsupported: return "input backend unsupported: " + text_;
        case Kind::BackendFailure: return "input backend error: " + text_;
    }
    KIV_ASSERT(false);
    return "";
}

std::vector<std::uint8_t> ControlMessage::serialize(const ControlMessage& message) {
    std::vector<std::uint8_t> out;
    if (const auto* m = std::get_if<MoveMouseAbs>(&message.value)) {
        out.reserve(9);
        out.push_back(kTagMoveMouseAbs);
        put_u32_le(out, m->x);
        put_u32_le(out, m->y);
    } else if (const auto* c = std::get_if<ClickButton>(&message.value)) {
        out = {kTagClickButton, c->button};
    } else {
        // TypeText is the one remaining alternative, so std::get cannot throw here.
        const auto& text = std::get<TypeText>(message.value).text;
        out.reserve(1 + text.size());
        out.push_back(kTagTypeText);
        out.insert(out.end(), text.begin(), text.end());
    }
    return out;
}

std::optional<ControlMessage> ControlMessage::deserialize(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    switch (bytes[0]) {
        case kTagMoveMouseAbs:
            // Tag plus two 4-byte coordinates; any bytes past the ninth are ignored.
            if (bytes.size() < 9) return std::nullopt;
            return std::optional<ControlMessage>(
                std::in_place, MoveMouseAbs{get_u32_le(bytes.subspan(1, 4)), get_u32_le(bytes.subspan(5, 4))});
        case kTagClickButton:
            if (bytes.size() < 2) return std::nullopt;
            return std::optional<ControlMessage>(std::in_place, ClickButton{bytes[1]});
        case kTagTypeText: {
            // A lone tag byte is refused, so serializing an empty text gives bytes that
            // deserialize does not accept.
            if (bytes.size() < 2) return std::nullopt;
            const auto rest = bytes.subspan(1);
            // The bytes are viewed as chars without copying; utf8_lossy builds the string from
            // them.
            std::string_view raw(reinterpret_cast<const char*>(rest.data()), rest.size());
            return std::optional<ControlMessage>(std::in_place, TypeText{kiv_base::utf8_lossy(raw)});
        }
        default: return std::nullopt;
    }
}

kiv_base::Result<void, InputError> ControlMessage::apply(const ControlMessage& message,
                                                         input::platform::InputBackend& backend) {
    return apply_on(message, backend);
}

kiv_base::Result<void, InputError> ControlMessage::apply(const ControlMessage& message,
                                                         input::platform::Backend& backend) {
    return apply_on(message, backend);
}

}  // namespace kiv_p2p
