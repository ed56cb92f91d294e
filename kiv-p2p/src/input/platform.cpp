#include "kiv_p2p/input/platform.h"

#include <cstdio>

namespace kiv_p2p::input::platform {

namespace {

// U+26A0 U+FE0F, two blanks, the sentence, a line break; written with one call
// so that the line is never interleaved with other output.
constexpr std::string_view kWarning =
    "\xE2\x9A\xA0\xEF\xB8\x8F  Input control backend is not yet implemented for this platform.\n";

// The exchange makes the warning once-only per backend value even when several
// threads feed the same backend.
kiv_base::Result<void, InputError> warn_once(std::atomic<bool>& warned) {
    if (!warned.exchange(true)) {
        std::fwrite(kWarning.data(), 1, kWarning.size(), stderr);
        std::fflush(stderr);
    }
    return {};
}

}  // namespace

kiv_base::Result<void, InputError> InputBackend::move_mouse_abs(std::uint32_t, std::uint32_t) {
    return warn_once(warned_);
}
kiv_base::Result<void, InputError> InputBackend::click_button(std::uint8_t) { return warn_once(warned_); }
kiv_base::Result<void, InputError> InputBackend::type_text(std::string_view) { return warn_once(warned_); }

kiv_base::Result<void, InputError> Backend::move_mouse_abs(std::uint32_t, std::uint32_t) { return warn_once(warned_); }
kiv_base::Result<void, InputError> Backend::click_button(std::uint8_t) { return warn_once(warned_); }
kiv_base::Result<void, InputError> Backend::type_text(std::string_view) { return warn_once(warned_); }

}  // namespace kiv_p2p::input::platform
