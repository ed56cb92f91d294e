// Remote-input control messages of arbitrary bytes: an accepted message
// serializes to bytes that deserialize to the same message; those bytes are
// the input's own prefix for a move or a click, and the whole input for a
// text that was valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <variant>

#include "kiv_base/utf8.h"
#include "kiv_p2p/input.h"

using kiv_p2p::ControlMessage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto r = ControlMessage::deserialize({data, size});
    if (!r) return 0;
    const auto bytes = ControlMessage::serialize(*r);
    if (bytes.empty() || bytes.size() > 1 + 3 * size) std::abort();
    auto again = ControlMessage::deserialize(bytes);
    if (!again || !(*again == *r)) std::abort();

    const bool text = std::holds_alternative<ControlMessage::TypeText>(r->value);
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (!text || kiv_base::utf8_lossy(rest) == rest) {
        const std::size_t expected = text ? size : bytes.size();
        if (bytes.size() != expected || std::memcmp(bytes.data(), data, expected) != 0) std::abort();
    }
    return 0;
}
