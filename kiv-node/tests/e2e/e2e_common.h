#pragma once
// Texts and small steps shared by the end-to-end tests of the kiv-node binary.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process.h"

namespace kiv_e2e {

inline constexpr const char* kNetworkId = "kiv-testnet-001";
inline constexpr const char* kManifestHash =
    "sha256:8bf4091959382878ca5f691287afe533ba75d7f53e5eddfb8939fc4ad3ccf0fc";
inline constexpr const char* kSkillSummary =
    "1:node-presence,2:peer-bootstrap,3:dht-lookup,4:node-enrollment,5:runtime-upgrade-check,"
    "6:runtime-upgrade-apply,7:development-key-grant";

// Runs `init` on home and checks that it succeeded.
inline void init_home(const std::filesystem::path& home) {
    Outcome o = run_node({"init", "--kiv-home", home.string()});
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(o.err, "");
}

inline std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The value after "key = " on the line that begins with it; empty when absent.
inline std::string value_of(const std::string& out, const std::string& key) {
    for (const std::string& line : lines_of(out)) {
        if (line.rfind(key + " = ", 0) == 0) return line.substr(key.size() + 3);
    }
    return "";
}

// The node UUID that `init` wrote into the home's identity file.
inline std::string node_uuid_of(const std::filesystem::path& home) {
    auto text = read_text(home / "kivnode" / "status" / "node-identity.json");
    if (!text) return "";
    const std::string key = "  \"node_uuid_v7\": \"";
    auto at = text->find(key);
    if (at == std::string::npos) return "";
    return text->substr(at + key.size(), 32);
}

// The usage text of `help`, line by line.
inline const std::vector<std::string>& usage_lines() {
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
    return lines;
}

}  // namespace kiv_e2e
