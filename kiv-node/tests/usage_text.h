/*
 * Returns the expected help output from a function-local static that is built once, on the first
 * call, and returned by const reference. Every test therefore compares against the same vector
 * without copying it.
 */
#pragma once
// The usage text that `help` must print, written out once for the parser's
// tests and the end-to-end tests alike.

#include <string>
#include <vector>

namespace kiv_test {

// The usage text of `help`, line by line, as literal text.
inline const std::vector<std::string>& expected_usage_lines() {
    // Each entry is one output line without its newline: the header first, then one line per
    // command indented by two spaces. Adjacent literals are joined at compile time, so a long
    // command is still a single entry.
    static const std::vector<std::string> lines = {
        "usage: kiv-node <command> [options]",
        "  init [--kiv-home PATH]",
        "  run [--kiv-home PATH] [--bind UDP_ADDR]",
        "  serve-once [--kiv-home PATH] [--bind UDP_ADDR] [--timeout-ms MS]",
        "  status [--kiv-home PATH]",
        "  peers [--lan-peer UDP_ADDR[,NETWORK_ID[,MANIFEST_HASH]]]",
        "  kivskill-send --peer UDP_ADDR --kivskill ID --action ID --topic TEXT --body TEXT [--bind UDP_ADDR] "
        "[--kiv-home PATH]",
        "  presence-advertise --peer UDP_ADDR [--bind UDP_ADDR] [--advertised-udp-addr UDP_ADDR] [--kiv-home PATH]",
        "  presence-list [--kiv-home PATH]",
        "  dht-node-lookup --node-uuid UUID [--kiv-home PATH]",
        "  skill-list [--kiv-home PATH]",
        "  skill-enable kiv-seed-skill [--kiv-home PATH]",
        "  version",
        "  upgrade-check --manifest PATH",
        "  upgrade-apply --manifest PATH [--kiv-home PATH]",
        "  enrollment-stage --time-response PATH --installer-sha256 SHA --runtime-sha256 SHA --device-public-key KEY",
        "  enrollment-status [--kiv-home PATH]",
        "  enrollment-evaluate --pending-record PATH --seed-node-uuid UUID --seed-observed-unix-ms MS "
        "--seed-signature SIG",
        "  dev-device-declare --founder-node-uuid UUID --node-uuid UUID --declared-at-unix-ms MS "
        "--device-public-key KEY --capabilities LIST --founder-signature SIG",
        "  key-request-evaluate --founder-node-uuid UUID --declared-device PATH --requesting-node-uuid UUID "
        "--capability CAP --transport-session ID --session-node-uuid UUID --request-signature SIG "
        "--encrypted-secret-ref REF",
    };
    // Initialization of a function-local static is thread-safe under C++11 and later, so
    // concurrent first calls all see one fully built vector.
    return lines;
}

}  // namespace kiv_test
