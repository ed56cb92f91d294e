#include "kiv_dht/error.h"

#include "kiv_base/assert.h"
#include "kiv_base/os_error.h"

namespace kiv_dht {

namespace {

std::string io_text(std::error_code code) {
    // Operating-system codes get the program's one OS error form; codes of
    // other categories only have their own message.
    if (code.category() == std::system_category() || code.category() == std::generic_category())
        return kiv_base::os_error_text(code.value());
    return code.message();
}

}  // namespace

std::string Error::to_string() const {
    switch (kind_) {
        case Kind::Io:
            return "IO error: " + io_text(io_);
        case Kind::Json:
            return "JSON error: " + text_;
        case Kind::NodeNotFound:
            return "Node not found: " + text_;
        case Kind::KeyNotFound:
            return "Key not found: " + text_;
        case Kind::InvalidNodeId:
            return "Invalid node ID: " + text_;
        case Kind::RoutingTableFull:
            return "Routing table full";
        case Kind::Timeout:
            return "Timeout";
        case Kind::Other:
            return text_;
    }
    KIV_ASSERT(false);
}

}  // namespace kiv_dht
