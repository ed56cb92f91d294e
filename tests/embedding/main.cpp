// Calls into kiv_base so that the library's objects, and whatever runtime
// they were compiled against, end up in this executable's link.
#include <iostream>

#include "kiv_base/socket_addr.h"

int main() {
    auto addr = kiv_base::SocketAddr::parse("[2001:db8:0:0:0:0:0:1]:443");
    if (!addr) {
        std::cerr << addr.error() << "\n";
        return 1;
    }
    std::cout << addr->to_string() << "\n";
    return 0;
}
