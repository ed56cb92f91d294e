// The upgrade and governance commands run as processes: the input-file
// boundaries, the staged and evaluated enrollment, the device declaration and
// the key request, and the upgrade check and staging.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_common.h"
#include "process.h"

namespace kiv_e2e {
namespace {

namespace fs = std::filesystem;

// Used as the seed, founder, requesting and session node UUID in every command below: 32 lowercase
// hex digits, the same form that node_uuid_of returns.
const std::string kSeed = "0190f5a27c3e7abc8def0123456789ab";
// The attested time in milliseconds, written into time responses and passed as the seed's observed
// time. The responses declare themselves valid until 1797000300000, which is 300000 ms later.
const std::string kNow = "1797000000000";

// Creates the parent directories first, so files can land under a home that init has not made yet.
// Binary mode writes NUL bytes and line feeds exactly as given, and an existing file is truncated.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Each test gets a fresh temporary directory. home does not exist until a test runs init, and
// enrollment is where the staged and decided records are written.
class Governance : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path home = tmp.path() / "home";
    fs::path enrollment = home / "kivnode" / "status" / "enrollment";

    // Writes under home/tmp, the only place enrollment-stage accepts its --time-response from (see
    // the first boundary case below). The signature is written verbatim into the response.
    fs::path time_response(const std::string& signature = "sig") {
        fs::path p = home / "tmp" / "r.txt";
        write_file(p, "source=kivinfo/time\nunix_ms=" + kNow + "\nissued_at_unix_ms=" + kNow +
                          "\nvalid_until_unix_ms=1797000300000\nnonce=n\nsignature=" + signature + "\n");
        return p;
    }

    // Fixed placeholder hashes and device key. The tests only check what stage prints and writes,
    // not these values.
    Outcome stage(const fs::path& response) {
        return run_node({"enrollment-stage", "--kiv-home", home.string(), "--time-response", response.string(),
                         "--installer-sha256", "i", "--runtime-sha256", "r", "--device-public-key", "k"});
    }

    // Always points at the pending record that stage writes, so it only makes sense after a
    // successful stage.
    Outcome evaluate(const std::string& seed_signature) {
        return run_node({"enrollment-evaluate", "--kiv-home", home.string(), "--pending-record",
                         (enrollment / "pending-node-enrollment.json").string(), "--seed-node-uuid", kSeed,
                         "--seed-observed-unix-ms", kNow, "--seed-signature", seed_signature});
    }
};

// home is never initialised here, so the final exists check shows that no refused command created
// anything on its way to the error.
TEST_F(Governance, InputOutsideItsBoundaryIsRefusedBeforeTheHomeIsTouched) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // The home as text, used to build the expected paths inside each error message.
    const std::string h = home.string();
    // Four cases. Under kivnode/tmp is not under home/tmp. tmpx shares the tmp prefix but not the
    // enrollment boundary. A relative d.json is echoed back unchanged. The last path equals the
    // tmp boundary itself, passes the check and fails only when it is read, with the OS error
    // text.
    const Case cases[] = {
        {{"enrollment-stage", "--kiv-home", h, "--time-response", h + "/kivnode/tmp/r.txt", "--installer-sha256",
          "i", "--runtime-sha256", "r", "--device-public-key", "k"},
         "path must stay inside KIV tmp boundary: expected under " + h + "/tmp, got " + h + "/kivnode/tmp/r.txt\n"},
        {{"enrollment-evaluate", "--kiv-home", h, "--pending-record", h + "/tmpx/p.json", "--seed-node-uuid", kSeed,
          "--seed-observed-unix-ms", "1", "--seed-signature", "s"},
         "path must stay inside KIV enrollment boundary: expected under " + h +
             "/kivnode/status/enrollment, got " + h + "/tmpx/p.json\n"},
        {{"key-request-evaluate", "--kiv-home", h, "--founder-node-uuid", kSeed, "--declared-device", "d.json",
          "--requesting-node-uuid", kSeed, "--capability", "runtime-signing", "--transport-session", "s",
          "--session-node-uuid", kSeed, "--request-signature", "r", "--encrypted-secret-ref", "e"},
         "path must stay inside KIV governance boundary: expected under " + h +
             "/kivnode/status/governance, got d.json\n"},
        {{"enrollment-stage", "--kiv-home", h, "--time-response", h + "/tmp", "--installer-sha256", "i",
          "--runtime-sha256", "r", "--device-public-key", "k"},
         "read time response " + h + "/tmp failed: No such file or directory (os error 2)\n"},
    };
    // Each refusal must exit with status 1, print nothing on standard output and put exactly one
    // message line on standard error.
    for (const Case& c : cases) {
        Outcome o = run_node(c.args);
        EXPECT_EQ(o.status, 1) << c.error;
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.error);
    }
    EXPECT_FALSE(fs::exists(home));
}

// Walks the enrollment states in order: not-staged, then pending after stage, then a decision file
// for each evaluation of the same pending record.
TEST_F(Governance, StageThenEvaluateAcceptedAndRejected) {
    ASSERT_NO_FATAL_FAILURE(init_home(home));
    Outcome status = run_node({"enrollment-status", "--kiv-home", home.string()});
    EXPECT_EQ(status.out, "enrollment = not-staged\n");

    Outcome staged = stage(time_response());
    ASSERT_EQ(staged.status, 0) << staged.err;
    const std::string pending = (enrollment / "pending-node-enrollment.json").string();
    std::vector<std::string> lines = lines_of(staged.out);
    // Four lines: the state, the network, the minted UUID and the path of the pending record.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "enrollment = pending");
    EXPECT_EQ(lines[1], "network_id = kiv-testnet-001");
    // The first 12 hex digits of a v7 UUID hold its millisecond timestamp, and 1797000000000 is
    // 0x01a2658bf200. The UUID is therefore taken from the time response, not from the clock.
    EXPECT_EQ(lines[2].substr(0, 27), "node_uuid_v7 = 01a2658bf200");  // minted at the attested time
    EXPECT_EQ(lines[3], "pending_record = " + pending);
    status = run_node({"enrollment-status", "--kiv-home", home.string()});
    // Once staged, enrollment-status names the pending record on a second line.
    EXPECT_EQ(status.out, "enrollment = pending\npending_record = " + pending + "\n");

    // The pending record is still there after acceptance, because the rejection below evaluates it
    // again.
    Outcome accepted = evaluate("seed-sig");
    ASSERT_EQ(accepted.status, 0) << accepted.err;
    EXPECT_EQ(accepted.out,
              "enrollment_decision = " + (enrollment / "accepted-node-enrollment.json").string() + "\n");

    // A blank seed signature is a rejection, and still a successful command.
    Outcome rejected = evaluate(" ");
    // Whitespace alone counts as blank. The command still exits 0, and the rejection is carried by
    // the decision file instead.
    ASSERT_EQ(rejected.status, 0) << rejected.err;
    fs::path rejected_file = enrollment / "rejected-node-enrollment.json";
    EXPECT_EQ(rejected.out, "enrollment_decision = " + rejected_file.string() + "\n");
    // The reason for the rejection is recorded inside the rejected record.
    EXPECT_NE(read_text(rejected_file)->find("missing_seed_signature"), std::string::npos);
}

// The declared file lands under kivnode/status/governance, which is the boundary
// key-request-evaluate checks its --declared-device against.
TEST_F(Governance, DeclareDeviceThenEvaluateKeyRequest) {
    ASSERT_NO_FATAL_FAILURE(init_home(home));
    Outcome declared = run_node({"dev-device-declare", "--kiv-home", home.string(), "--founder-node-uuid", kSeed,
                                 "--node-uuid", kSeed, "--declared-at-unix-ms", "5", "--device-public-key", "dk",
                                 "--capabilities", "runtime-signing", "--founder-signature", "fs"});
    ASSERT_EQ(declared.status, 0) << declared.err;
    std::vector<std::string> lines = lines_of(declared.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "development_device = declared");
    // The path is whatever follows "declaration = " on the second output line.
    const std::string declaration = lines[1].substr(std::string("declaration = ").size());
    EXPECT_TRUE(fs::is_regular_file(declaration));

    Outcome granted = run_node({"key-request-evaluate", "--kiv-home", home.string(), "--founder-node-uuid", kSeed,
                                "--declared-device", declaration, "--requesting-node-uuid", kSeed, "--capability",
                                "runtime-signing", "--transport-session", "sess", "--session-node-uuid", kSeed,
                                "--request-signature", "rs", "--encrypted-secret-ref", "ref"});
    ASSERT_EQ(granted.status, 0) << granted.err;
    // rfind at position 0 tests for the prefix without searching the rest of the output.
    ASSERT_EQ(granted.out.rfind("key_grant_decision = ", 0), 0u) << granted.out;
    std::string file = lines_of(granted.out)[0].substr(std::string("key_grant_decision = ").size());
    // Same founder, node, requester and session UUID, and a capability listed in the declaration,
    // give an accepted decision.
    EXPECT_NE(read_text(file)->find("\"decision\": \"accepted\""), std::string::npos);
}

// upgrade-check needs only the manifest. It must neither read nor create a home.
TEST_F(Governance, UpgradeCheckWithoutHomeAndApplyStages) {
    fs::path artifact = tmp.path() / "kiv-node.bin";
    write_file(artifact, "artifact bytes");
    fs::path manifest = tmp.path() / "update.txt";
    // The manifest is key=value lines. artifact_ref is an absolute path to a file that exists.
    write_file(manifest, "network_id=kiv-testnet-001\nplatform=linux-x86_64\nversion=0.2.0\nartifact_ref=" +
                             artifact.string() + "\nsha256=abc\nsignature=sig\nmin_state_version=1\nrollback_ref=0.1.0\n");
    Outcome check = run_node({"upgrade-check", "--manifest", manifest.string()});
    ASSERT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, "update_version = 0.2.0\nnetwork_id = kiv-testnet-001\nplatform = linux-x86_64\n"
                         "artifact_ref = " + artifact.string() + "\nmin_state_version = 1\n");
    // The check alone leaves no trace on disk.
    EXPECT_FALSE(fs::exists(home));

    ASSERT_NO_FATAL_FAILURE(init_home(home));
    Outcome apply = run_node({"upgrade-apply", "--manifest", manifest.string(), "--kiv-home", home.string()});
    ASSERT_EQ(apply.status, 0) << apply.err;
    // The staging directory is named after the manifest's version.
    const fs::path stage = home / "kivnode" / "tmp" / "upgrades" / "0.2.0";
    EXPECT_EQ(apply.out, "upgrade_staged = " + stage.string() + "\nactive_runtime = " +
                             (home / "kivnode/status/runtime/active").string() + "\nprevious_runtime = " +
                             (home / "kivnode/status/runtime/previous").string() + "\npersist_preserved = " +
                             (home / "kivnode/persist").string() + "\n");
    // The artifact is copied into the stage byte for byte under a fixed name.
    EXPECT_EQ(*read_text(stage / "kiv-node.artifact"), "artifact bytes");
}

// Texts that carry their input unchanged reach standard error whole: cut at
// a NUL byte, each would say something else (an empty capability, a
// mismatch between equal ids, a supported source refused). A path that holds
// a NUL byte names no file, though cut there it would name the artifact.
TEST_F(Governance, ErrorTextsWithANulByteArePrintedWhole) {
    ASSERT_NO_FATAL_FAILURE(init_home(home));
    // A one-byte string built with a count, since a string literal would end at the NUL.
    const std::string nul(1, '\0');
    fs::path artifact = tmp.path() / "art.bin";
    write_file(artifact, "artifact bytes");
    // Counts the manifests made so far, so each one gets its own file name.
    int manifests = 0;
    auto manifest = [&](const std::string& network_id, const std::string& artifact_ref) {
        const fs::path m = tmp.path() / ("update-" + std::to_string(manifests++) + ".txt");
        write_file(m, "network_id=" + network_id + "\nplatform=linux-x86_64\nversion=0.2.0\nartifact_ref=" +
                          artifact_ref + "\nsha256=abc\nsignature=sig\nmin_state_version=1\nrollback_ref=0.1.0\n");
        return m.string();
    };
    // Declares a device with a valid capability, then rewrites allowed_capabilities in the stored
    // file. The key request then reads a value that dev-device-declare was never given.
    auto declaration = [&](const std::string& capabilities) {
        Outcome declared = run_node({"dev-device-declare", "--kiv-home", home.string(), "--founder-node-uuid", kSeed,
                                     "--node-uuid", kSeed, "--declared-at-unix-ms", "5", "--device-public-key", "dk",
                                     "--capabilities", "runtime-signing", "--founder-signature", "fs"});
        EXPECT_EQ(declared.status, 0) << declared.err;
        // at(1) fails loudly if the declaration printed fewer than two lines.
        const std::string path = lines_of(declared.out).at(1).substr(std::string("declaration = ").size());
        std::string text = *read_text(path);
        const std::string field = "\"allowed_capabilities\": \"runtime-signing\"";
        text.replace(text.find(field), field.size(), "\"allowed_capabilities\": \"" + capabilities + "\"");
        write_file(path, text);
        return path;
    };
    auto key_request = [&](const std::string& declared) -> std::vector<std::string> {
        return {"key-request-evaluate", "--kiv-home", home.string(), "--founder-node-uuid", kSeed,
                "--declared-device", declared, "--requesting-node-uuid", kSeed, "--capability", "runtime-signing",
                "--transport-session", "sess", "--session-node-uuid", kSeed, "--request-signature", "rs",
                "--encrypted-secret-ref", "ref"};
    };
    // Overwrites the same r.txt on each call, so only the last source written is the one on disk.
    auto stage_with_source = [&](const std::string& source) -> std::vector<std::string> {
        write_file(home / "tmp" / "r.txt", "source=" + source + "\nunix_ms=" + kNow + "\nissued_at_unix_ms=" + kNow +
                                               "\nvalid_until_unix_ms=1797000300000\nnonce=n\nsignature=sig\n");
        return {"enrollment-stage", "--kiv-home", home.string(), "--time-response", (home / "tmp" / "r.txt").string(),
                "--installer-sha256", "i", "--runtime-sha256", "r", "--device-public-key", "k"};
    };
    auto apply = [&](const std::string& m) -> std::vector<std::string> {
        return {"upgrade-apply", "--manifest", m, "--kiv-home", home.string()};
    };
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string error;
    };
    // The helpers run while this array is built. Declarations, manifests and the time response are
    // all written before the loop starts.
    const Case cases[] = {
        {"capability", key_request(declaration(nul + "bogus")), "unknown secret capability: " + nul + "bogus"},
        {"network", apply(manifest("kiv-testnet-001" + nul + "x", artifact.string())),
         "update network mismatch: expected kiv-testnet-001, got kiv-testnet-001" + nul + "x"},
        {"time source", stage_with_source("kivinfo/time" + nul), "unsupported time source: kivinfo/time" + nul},
        {"artifact", apply(manifest("kiv-testnet-001", artifact.string() + nul + ".missing")),
         "upgrade artifact missing: " + artifact.string() + nul + ".missing"},
    };
    for (const Case& c : cases) {
        Outcome o = run_node(c.args);
        EXPECT_EQ(o.status, 1) << c.what;
        EXPECT_EQ(o.out, "") << c.what;
        // The expected text runs on past the NUL byte to a single line feed at the very end.
        EXPECT_EQ(o.err, c.error + "\n") << c.what;
    }
    // Both upgrade cases fail before any staging directory is made.
    EXPECT_FALSE(fs::exists(home / "kivnode" / "tmp" / "upgrades")) << "nothing is staged";
}

}  // namespace
}  // namespace kiv_e2e
