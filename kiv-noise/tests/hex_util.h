/*
 * Turns hex text from test vectors into bytes and then into fixed-size key arrays: unhex decodes
 * two digits per byte, and to_array checks the decoded length against the array before copying.
 */
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace kiv_noise_test {

inline std::vector<std::uint8_t> unhex(std::string_view s) {
    auto nib = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("bad hex digit");
    };
    if (s.size() % 2 != 0) throw std::invalid_argument("odd hex length");
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < s.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(nib(s[i]) * 16 + nib(s[i + 1])));
    return out;
}

template <typename A>
A to_array(const std::vector<std::uint8_t>& v) {
    A a{};
    if (v.size() != a.size()) throw std::invalid_argument("wrong key length");
    std::copy(v.begin(), v.end(), a.begin());
    return a;
}

}  // namespace kiv_noise_test
