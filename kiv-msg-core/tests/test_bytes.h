/*
 * Test helpers for building byte lists: hex turns pairs of hex digits into bytes, repeat fills a
 * run with one byte value, and cat joins two lists, so the varint tables can state their inputs
 * briefly.
 */
#pragma once
// Byte lists written as hex in the tables: "00 0a ff", blanks ignored.

#include <string>
#include <string_view>

#include "kiv_msg_core/bytes.h"

namespace kiv_msg_core_test {

inline kiv_msg_core::Bytes hex(std::string_view text) {
    kiv_msg_core::Bytes out;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        // Characters that are not hex digits are skipped, so "a b" still gives 0xab (10 * 16 +
        // 11). A final unpaired digit is dropped.
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

inline kiv_msg_core::Bytes repeat(std::uint8_t byte, std::size_t count) {
    return kiv_msg_core::Bytes(count, byte);
}

inline kiv_msg_core::Bytes cat(kiv_msg_core::Bytes a, const kiv_msg_core::Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace kiv_msg_core_test
