#pragma once
// Texts and small steps shared by the end-to-end tests of the kiv-node binary.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../usage_text.h"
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

// A wrapper for Background: strace kills the program at its k-th call of the
// given system call ("rename": the moment a whole-file write puts its
// temporary file in place; "fsync": a directory made, its parent not yet
// flushed).
inline std::vector<std::string> killed_at(const std::string& call, int k) {
    return {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
            "inject=" + call + ":signal=KILL:when=" + std::to_string(k)};
}

// The usage text of `help`, line by line.
inline const std::vector<std::string>& usage_lines() { return kiv_test::expected_usage_lines(); }

}  // namespace kiv_e2e
