// Time authority responses of arbitrary bytes: an accepted response keeps the
// documented promises, and its rendering reads back the same when its texts
// are of the kind that rendering keeps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kiv_base/text.h"
#include "kiv_governed_time/attestation.h"

namespace {

// Texts that survive rendering unchanged: one line, no outer quote or blank.
bool renders_back(std::string_view s) {
    if (s.find('\n') != std::string_view::npos || s.find('\r') != std::string_view::npos) return false;
    if (s.empty()) return true;
    if (s.front() == '"' || s.back() == '"') return false;
    return kiv_base::trim(s) == s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto r = kiv_governed_time::parse_kiv_info_time_response(
        std::string_view(reinterpret_cast<const char*>(data), size));
    if (!r.ok()) {
        if (r.error().empty()) std::abort();
        return 0;
    }
    if (r->source != "kivinfo/time" || !r->has_signature_value()) std::abort();
    if (r->valid_until_unix_ms < r->issued_at_unix_ms) std::abort();
    if (renders_back(r->nonce) && renders_back(r->signature)) {
        auto again = kiv_governed_time::parse_kiv_info_time_response(kiv_governed_time::render_kiv_info_time_response(*r));
        if (!again.ok() || !(*again == *r)) std::abort();
    }
    return 0;
}
