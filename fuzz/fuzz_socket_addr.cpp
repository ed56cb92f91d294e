// Socket address texts of arbitrary bytes: an accepted address's text form
// reads back to the same address, as does its platform form; every refusal
// has the one syntax text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kiv_base/socket_addr.h"

using kiv_base::SocketAddr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto r = SocketAddr::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!r.ok()) {
        if (r.error() != "invalid socket address syntax") std::abort();
        return 0;
    }
    auto again = SocketAddr::parse(r->to_string());
    if (!again.ok() || !(*again == *r)) std::abort();
    sockaddr_storage ss{};
    const socklen_t len = r->to_sockaddr(ss);
    auto back = SocketAddr::from_sockaddr(ss, len);
    if (!back.ok() || !(*back == *r)) std::abort();
    return 0;
}
