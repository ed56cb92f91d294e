// Node UUID texts of arbitrary bytes: an accepted text is, without its dashes
// and in lower case, the UUID's text form, which reads back to the same UUID.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kiv_node/node_uuid.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto r = kiv_node::NodeUuidV7::parse(text);
    if (!r.ok()) {
        if (r.error().empty()) std::abort();
        return 0;
    }
    std::string expected;
    for (char c : text) {
        if (c != '-') expected += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const std::string shown = r->to_string();
    if (shown != expected) std::abort();
    if ((r->bytes()[6] >> 4) != 7 || (r->bytes()[8] & 0xC0) != 0x80) std::abort();
    auto again = kiv_node::NodeUuidV7::parse(shown);
    if (!again.ok() || !(*again == *r)) std::abort();
    return 0;
}
