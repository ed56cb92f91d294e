/*
 * Tests the control message wire form and the placeholder input backends. A message is a tag byte
 * (0 for an absolute mouse move, 1 for a button click, 2 for typed text), followed by two
 * little-endian 32-bit coordinates, one button byte or the raw text bytes. Decoding rejects short
 * input and unknown tags, ignores trailing bytes and replaces invalid text bytes. The backends
 * accept every call but print one warning line to standard error per backend object.
 */
#include "kiv_p2p/input.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "kiv_p2p/input/platform.h"

namespace {

using kiv_p2p::ControlMessage;
using kiv_p2p::InputError;
using Bytes = std::vector<std::uint8_t>;

// The exact text each backend object writes to standard error on its first call.
const char* const kWarningLine =
    "\xE2\x9A\xA0\xEF\xB8\x8F  Input control backend is not yet implemented for this platform.\n";

TEST(ControlMessage, SerializesEachVariant) {
    struct Case {
        ControlMessage message;
        Bytes bytes;
    };
    // Coordinates are little-endian, so 0x12345678 goes out as 78 56 34 12.
    const Case cases[] = {
        {ControlMessage::MoveMouseAbs{1, 2}, {0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}},
        {ControlMessage::MoveMouseAbs{0x12345678, 0xFFFFFFFF},
         {0x00, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF}},
        {ControlMessage::ClickButton{7}, {0x01, 0x07}},
        {ControlMessage::ClickButton{255}, {0x01, 0xFF}},
        {ControlMessage::TypeText{""}, {0x02}},
        {ControlMessage::TypeText{"h\xC3\xA9"}, {0x02, 'h', 0xC3, 0xA9}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ControlMessage::serialize(c.message), c.bytes);
    }
}

TEST(ControlMessage, DeserializesOrGivesNothing) {
    struct Case {
        Bytes bytes;
        std::optional<ControlMessage> expected;
    };
    // Empty text fails to decode. Each invalid or cut-off byte sequence in text becomes one
    // three-byte replacement, as the last two text cases show.
    const Case cases[] = {
        {{0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}, ControlMessage::MoveMouseAbs{1, 2}},
        // One byte short of the second coordinate.
        {{0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00}, std::nullopt},
        // Trailing bytes after a complete move are ignored.
        {{0x00, 0x78, 0x56, 0x34, 0x12, 0x01, 0x00, 0x00, 0x80, 0xEE},
         ControlMessage::MoveMouseAbs{0x12345678, 0x80000001}},
        {{0x01, 0x07, 0xFF}, ControlMessage::ClickButton{7}},
        {{0x01}, std::nullopt},
        {{0x02}, std::nullopt},
        {{0x02, 'h', 'i'}, ControlMessage::TypeText{"hi"}},
        {{0x02, 0xC3}, ControlMessage::TypeText{"\xEF\xBF\xBD"}},
        {{0x02, 'a', 0xFF, 'b', 0xE2, 0x82}, ControlMessage::TypeText{"a\xEF\xBF\xBD" "b\xEF\xBF\xBD"}},
        {{0x03, 0x00}, std::nullopt},
        {{0xFF}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ControlMessage::deserialize(c.bytes), c.expected) << ::testing::PrintToString(c.bytes);
    }
}

TEST(ControlMessage, NonEmptyMessagesRoundTrip) {
    // Empty text is left out because it decodes to nothing, while an embedded NUL byte survives
    // the trip.
    const ControlMessage messages[] = {
        ControlMessage::MoveMouseAbs{0, 0},
        ControlMessage::MoveMouseAbs{0xFFFFFFFF, 1},
        ControlMessage::ClickButton{0},
        ControlMessage::TypeText{"x"},
        ControlMessage::TypeText{std::string("nul\0inside", 10)},
    };
    for (const auto& m : messages) {
        EXPECT_EQ(ControlMessage::deserialize(ControlMessage::serialize(m)), m);
    }
}

TEST(InputError, DisplayTexts) {
    EXPECT_EQ(InputError::unsupported("no pointer device").to_string(),
              "input backend unsupported: no pointer device");
    EXPECT_EQ(InputError::backend_failure("device busy").to_string(), "input backend error: device busy");
}

// The warning is printed once per backend value, whatever mix of calls follows, and a fresh value
// prints it again.
template <typename B>
void expect_warns_once_per_value() {
    B first;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(first.type_text("a").ok());
    EXPECT_TRUE(first.type_text("b").ok());
    EXPECT_TRUE(first.move_mouse_abs(1, 2).ok());
    EXPECT_TRUE(first.click_button(1).ok());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), kWarningLine);

    B second;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(second.click_button(3).ok());
    EXPECT_TRUE(second.type_text("c").ok());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), kWarningLine);
}

TEST(InputBackends, WarnOncePerBackendValue) {
    expect_warns_once_per_value<kiv_p2p::input::platform::InputBackend>();
    expect_warns_once_per_value<kiv_p2p::input::platform::Backend>();
}

TEST(InputBackends, ApplySucceedsForEveryMessageAndWarnsOnce) {
    // Two backend values, each warning once, give exactly two lines over all six calls.
    kiv_p2p::input::platform::InputBackend input_backend;
    kiv_p2p::input::platform::Backend backend;
    const ControlMessage messages[] = {ControlMessage::MoveMouseAbs{5, 6}, ControlMessage::ClickButton{1},
                                       ControlMessage::TypeText{"hello"}};
    ::testing::internal::CaptureStderr();
    for (const auto& m : messages) {
        EXPECT_TRUE(ControlMessage::apply(m, input_backend).ok());
        EXPECT_TRUE(ControlMessage::apply(m, backend).ok());
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(kWarningLine) + kWarningLine);
}

}  // namespace
