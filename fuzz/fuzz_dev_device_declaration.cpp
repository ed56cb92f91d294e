// Development device declarations of arbitrary bytes: a refusal has a text,
// and an accepted declaration renders to a text that reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kiv_node/governance_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto r = kiv_node::parse_declared_development_device(text);
    if (!r.ok()) {
        if (r.error().empty()) std::abort();
        return 0;
    }
    auto again = kiv_node::parse_declared_development_device(kiv_node::render_declared_development_device(*r));
    if (!again.ok() || !(*again == *r)) std::abort();
    return 0;
}
