/*
 * Builds, parses and prints a 16-byte version-7 UUID. The first six bytes hold a Unix millisecond
 * time, most significant byte first. The remaining bytes are random, apart from fixed version and
 * variant bits. generate draws ten random bytes and hands them to from_unix_ms_and_random, parse
 * reads hex text back and rejects anything lacking the version and variant bits, and timestamp_ms
 * recovers the time from the first six bytes.
 */
#include "kiv_node/node_uuid.h"

#include "kiv_base/hex.h"
#include "kiv_base/random.h"

namespace kiv_node {

using kiv_base::err;
using kiv_base::Result;

Result<NodeUuidV7, std::string> NodeUuidV7::from_unix_ms_and_random(std::uint64_t unix_ms,
                                                                     const std::array<std::uint8_t, 10>& r) {
    if (unix_ms >= kTimeLimitMs) {
        return err("node UUID time " + std::to_string(unix_ms) + " ms does not fit in 48 bits");
    }
    NodeUuidV7 u;
    // Most significant byte first: unix_ms 0x018F12345678 gives bytes 01 8F 12 34 56 78.
    for (int i = 0; i < 6; ++i) u.bytes_[i] = static_cast<std::uint8_t>(unix_ms >> (8 * (5 - i)));
    u.bytes_[6] = static_cast<std::uint8_t>(0x70 | (r[0] & 0x0F));
    u.bytes_[7] = r[1];
    u.bytes_[8] = static_cast<std::uint8_t>(0x80 | (r[2] & 0x3F));
    for (int i = 0; i < 7; ++i) u.bytes_[9 + i] = r[3 + i];
    return u;
}

Result<NodeUuidV7, std::string> NodeUuidV7::generate(std::uint64_t unix_ms) {
    // Refuse before drawing, so a bad time costs no randomness.
    if (unix_ms >= kTimeLimitMs) {
        return err("node UUID time " + std::to_string(unix_ms) + " ms does not fit in 48 bits");
    }
    std::array<std::uint8_t, 10> r;
    kiv_base::random_bytes(r);
    return from_unix_ms_and_random(unix_ms, r);
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Result<NodeUuidV7, std::string> NodeUuidV7::parse(std::string_view text) {
    std::string digits;
    digits.reserve(text.size());
    for (char c : text) {
        if (c != '-') digits += c;
    }
    // Dashes are dropped wherever they stand, so grouped and ungrouped text both read, and so do
    // 32 digits split by any dash pattern.
    if (digits.size() != 32) return err(std::string("node UUID must contain 32 hexadecimal digits"));
    NodeUuidV7 u;
    for (int i = 0; i < 16; ++i) {
        int hi = hex_value(digits[2 * i]);
        int lo = hex_value(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) return err(std::string("node UUID contains non-hexadecimal digits"));
        u.bytes_[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    if ((u.bytes_[6] & 0xF0) != 0x70) return err(std::string("node UUID is not version 7"));
    if ((u.bytes_[8] & 0xC0) != 0x80) return err(std::string("node UUID has invalid RFC 4122 variant"));
    return u;
}

std::uint64_t NodeUuidV7::timestamp_ms() const {
    std::uint64_t t = 0;
    // Undoes the packing in from_unix_ms_and_random: bytes 01 8F 12 34 56 78 give 0x018F12345678.
    for (int i = 0; i < 6; ++i) t = (t << 8) | bytes_[i];
    return t;
}

std::string NodeUuidV7::to_string() const { return kiv_base::hex_lower(bytes_); }

}  // namespace kiv_node
