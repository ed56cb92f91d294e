#include "kiv_base/os_error.h"

#include <cerrno>
#include <cstring>

namespace kiv_base {

std::string os_error_text(int code) {
    char buf[256];
    // GNU strerror_r returns the text, not always in buf.
    const char* text = strerror_r(code, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace kiv_base
