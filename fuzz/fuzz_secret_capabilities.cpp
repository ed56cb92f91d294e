// Secret capability texts and lists of arbitrary bytes: a single capability is
// accepted only as its exact text form, a refusal quotes the text, and an
// accepted list renders to a text that reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kiv_node/capabilities.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto one = kiv_node::parse_secret_capability(text);
    if (one.ok()) {
        if (kiv_node::as_str(*one) != text) std::abort();
    } else if (one.error() != "unknown secret capability: " + std::string(text)) {
        std::abort();
    }

    auto list = kiv_node::parse_secret_capabilities(text);
    if (!list.ok()) {
        if (!list.error().starts_with("unknown secret capability: ")) std::abort();
        return 0;
    }
    if (one.ok() && (list->size() != 1 || list->front() != *one)) std::abort();
    auto again = kiv_node::parse_secret_capabilities(kiv_node::render_secret_capabilities(*list));
    if (!again.ok() || *again != *list) std::abort();
    return 0;
}
