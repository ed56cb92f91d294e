#pragma once
// The input backends of this platform. None moves a pointer or types a key
// yet: each tells the operator so once, on standard error, and reports success
// so that a peer's input stream is not broken off by a missing backend.

#include <atomic>
#include <cstdint>
#include <string_view>

#include "kiv_p2p/input.h"

namespace kiv_p2p::input::platform {

class InputBackend {
public:
    InputBackend() = default;
    InputBackend(const InputBackend&) = delete;
    InputBackend& operator=(const InputBackend&) = delete;

    kiv_base::Result<void, InputError> move_mouse_abs(std::uint32_t x, std::uint32_t y);
    kiv_base::Result<void, InputError> click_button(std::uint8_t button);
    kiv_base::Result<void, InputError> type_text(std::string_view text);

private:
    std::atomic<bool> warned_{false};
};

class Backend {
public:
    Backend() = default;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    kiv_base::Result<void, InputError> move_mouse_abs(std::uint32_t x, std::uint32_t y);
    kiv_base::Result<void, InputError> click_button(std::uint8_t button);
    kiv_base::Result<void, InputError> type_text(std::string_view text);

private:
    std::atomic<bool> warned_{false};
};

}  // namespace kiv_p2p::input::platform
