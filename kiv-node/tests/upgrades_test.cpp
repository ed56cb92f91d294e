/*
 * Tests the runtime update manifest end to end: parsing it from a key=value file, rendering it
 * back, staging its artifact under a home's persist tree, and comparing a staged upgrade's persist
 * root with a home. UpgradeTest extends TempHome and uses its home_, write, read, init_persist and
 * persist_root helpers. Inputs are written under home_/in, apart from the kivnode tree that
 * staging writes into. The staging tests check the first failing precondition's exact text and
 * that nothing was created. They then check that a successful stage leaves exactly an artifact
 * copy and a rendered manifest in a directory named after the version.
 */
#include "kiv_node/upgrades.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "registry_test_home.h"

namespace kiv_node {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// The keys appear out of render order, among a comment, a blank line and an unknown key. Spaces
// around keys and values are trimmed, and the surrounding quotes are removed even when doubled, as
// with platform.
constexpr const char* kFullManifest =
    "# runtime update for the test network\n"
    "rollback_ref=\"r-0.9\"\n"
    "min_state_version=1\n"
    "\n"
    "signature=\"sig-abc\"\n"
    "sha256=deadbeef\n"
    "note = ignored\n"
    "artifact_ref=\"/opt/kiv/kiv-node-1.2.0.bin\"\n"
    "version = 1.2.0 \n"
    "platform=\"\"windows-x86_64\"\"\n"
    "network_id=kiv-testnet-001\n";

// This is what kFullManifest must parse to. Its min_state_version of 1 also passes the
// state-version check in the staging tests, which report a current state version of 1.
RuntimeUpdateManifest full_manifest() {
    return RuntimeUpdateManifest{
        .network_id = "kiv-testnet-001",
        .platform = "windows-x86_64",
        .version = "1.2.0",
        .artifact_ref = "/opt/kiv/kiv-node-1.2.0.bin",
        .sha256 = "deadbeef",
        .signature = "sig-abc",
        .min_state_version = 1,
        .rollback_ref = "r-0.9",
    };
}

// Returns sorted file names. The error_code overload ends iteration on failure, so a missing or
// unreadable directory reads as an empty list.
std::vector<std::string> dir_names(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class UpgradeTest : public TempHome {
protected:
    fs::path write_manifest(std::string_view text) {
        // Always the same path, so each call overwrites the previous manifest.
        fs::path path = home_ / "in" / "update.txt";
        write(path, text);
        return path;
    }
    // An artifact outside the home, so that its place never passes for a
    // staged file.
    fs::path write_artifact(std::string_view bytes, const char* name = "artifact.bin") {
        fs::path path = home_ / "in" / name;
        write(path, bytes);
        return path;
    }
    // The file's bytes, whatever they are.
    std::string bytes_of(const fs::path& path) {
        auto bytes = kiv_base::read_file_bytes(path);
        EXPECT_TRUE(bytes.ok()) << kiv_base::path_text(path);
        return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
    }
    // Staging puts each version's directory under this path, inside the home's kivnode/tmp tree.
    fs::path upgrades() const { return home_ / "kivnode" / "tmp" / "upgrades"; }
};

// --- parsing -------------------------------------------------------------

TEST_F(UpgradeTest, ParsesKeysInAnyOrderAmongOtherLines) {
    auto parsed = parse_update_manifest(write_manifest(kFullManifest));
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(*parsed, full_manifest());

    // CRLF endings, a repeated key (the first decides) and empty texts.
    auto crlf = parse_update_manifest(write_manifest(
        "network_id=a\r\nnetwork_id=b\r\nplatform=\r\nversion=\"\"\r\nartifact_ref=x\r\nsha256=\r\n"
        "signature=\r\nmin_state_version=0\r\nrollback_ref=\r\n"));
    ASSERT_TRUE(crlf.ok()) << crlf.error();
    // A default manifest has empty texts and min_state_version 0, so only the two non-empty keys
    // need setting.
    RuntimeUpdateManifest expected;
    expected.network_id = "a";
    expected.artifact_ref = "x";
    EXPECT_EQ(*crlf, expected);
}

TEST_F(UpgradeTest, MinStateVersionIsAnUnsigned32BitDecimal) {
    struct Case {
        const char* value;
        bool ok;
        std::uint32_t parsed;
    };
    // Accepted: one leading +, leading zeros, one pair of quotes, and values up to 4294967295.
    // Rejected: one past that maximum, a minus sign, a fraction, empty text, a bare +, an inner
    // space, a doubled + and a hex prefix, all with the same message.
    const Case cases[] = {
        {"1", true, 1},           {"+1", true, 1},          {"0007", true, 7},
        {"\"2\"", true, 2},       {"4294967295", true, 4294967295u},
        {"4294967296", false, 0}, {"-1", false, 0},         {"1.0", false, 0},
        {"", false, 0},           {"+", false, 0},          {"1 2", false, 0},
        {"++1", false, 0},        {"0x1", false, 0},
    };
    for (const Case& c : cases) {
        // Every other key is present and valid, so min_state_version is the only possible source
        // of failure.
        std::string text = std::string("network_id=n\nplatform=p\nversion=v\nartifact_ref=a\nsha256=s\nsignature=g\n") +
                           "min_state_version=" + c.value + "\nrollback_ref=r\n";
        auto parsed = parse_update_manifest(write_manifest(text));
        if (c.ok) {
            ASSERT_TRUE(parsed.ok()) << c.value << " -> " << parsed.error();
            EXPECT_EQ(parsed->min_state_version, c.parsed) << c.value;
        } else {
            ASSERT_FALSE(parsed.ok()) << c.value;
            EXPECT_EQ(parsed.error(), "invalid min_state_version") << c.value;
        }
    }
}

TEST_F(UpgradeTest, FirstFailureInLookupOrderWins) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The keys are looked up in render order (network_id, platform, version, artifact_ref, sha256,
    // signature, min_state_version, rollback_ref), and the first missing or invalid one is
    // reported.
    const Case cases[] = {
        {"", "update manifest missing network_id"},
        {"network_id=n\n", "update manifest missing platform"},
        // platform and rollback_ref both missing: platform is looked up first
        {"network_id=n\nversion=v\nartifact_ref=a\nsha256=s\nsignature=g\nmin_state_version=1\n",
         "update manifest missing platform"},
        {"network_id=n\nplatform=p\n", "update manifest missing version"},
        {"network_id=n\nplatform=p\nversion=v\n", "update manifest missing artifact_ref"},
        {"network_id=n\nplatform=p\nversion=v\nartifact_ref=a\n", "update manifest missing sha256"},
        {"network_id=n\nplatform=p\nversion=v\nartifact_ref=a\nsha256=s\n", "update manifest missing signature"},
        {"network_id=n\nplatform=p\nversion=v\nartifact_ref=a\nsha256=s\nsignature=g\n",
         "update manifest missing min_state_version"},
        // an invalid number is reported before the missing rollback_ref
        {"network_id=n\nplatform=p\nversion=v\nartifact_ref=a\nsha256=s\nsignature=g\nmin_state_version=x\n",
         "invalid min_state_version"},
        {"network_id=n\nplatform=p\nversion=v\nartifact_ref=a\nsha256=s\nsignature=g\nmin_state_version=1\n",
         "update manifest missing rollback_ref"},
        // a key without "=" is no key line
        {"network_id\nplatform=p\n", "update manifest missing network_id"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_update_manifest(write_manifest(c.text));
        ASSERT_FALSE(parsed.ok()) << c.text;
        EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
}

TEST_F(UpgradeTest, ReadFailuresNameThePath) {
    // The missing-file reason carries the OS error number, ENOENT = 2 here.
    const std::string missing = (home_ / "absent.txt").string();
    auto absent = parse_update_manifest(home_ / "absent.txt");
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.error(),
              "read update manifest " + missing + " failed: No such file or directory (os error 2)");

    // One 0xFF byte makes the whole read fail before any key is parsed, and the message names the
    // file.
    auto not_utf8 = parse_update_manifest(write_manifest("network_id=\xff\n"));
    ASSERT_FALSE(not_utf8.ok());
    EXPECT_EQ(not_utf8.error(), "read update manifest " + (home_ / "in" / "update.txt").string() +
                                    " failed: stream did not contain valid UTF-8");

    // The reason for failing to read a directory varies by platform, so only the prefix that names
    // the path is compared.
    auto directory = parse_update_manifest(home_);
    ASSERT_FALSE(directory.ok());
    EXPECT_EQ(directory.error().rfind("read update manifest " + home_.string() + " failed: ", 0), 0u)
        << directory.error();
}

// --- rendering -----------------------------------------------------------

TEST(RenderUpdateManifest, FixedOrderEveryTextQuotedButTheStateVersion) {
    EXPECT_EQ(render_update_manifest(full_manifest()),
              "network_id=\"kiv-testnet-001\"\n"
              "platform=\"windows-x86_64\"\n"
              "version=\"1.2.0\"\n"
              "artifact_ref=\"/opt/kiv/kiv-node-1.2.0.bin\"\n"
              "sha256=\"deadbeef\"\n"
              "signature=\"sig-abc\"\n"
              "min_state_version=1\n"
              "rollback_ref=\"r-0.9\"\n");
    // Nothing is escaped, and empty texts stay empty.
    RuntimeUpdateManifest bare;
    bare.platform = "a\"b\\c";
    bare.artifact_ref = "rel/x";
    // The largest u32 value is printed in full, unquoted.
    bare.min_state_version = 4294967295u;
    EXPECT_EQ(render_update_manifest(bare),
              "network_id=\"\"\n"
              "platform=\"a\"b\\c\"\n"
              "version=\"\"\n"
              "artifact_ref=\"rel/x\"\n"
              "sha256=\"\"\n"
              "signature=\"\"\n"
              "min_state_version=4294967295\n"
              "rollback_ref=\"\"\n");
}

// --- staging -------------------------------------------------------------

TEST_F(UpgradeTest, StagesArtifactAndManifestUnderTheVersion) {
    // Staging needs a started persist tree, which init_persist provides.
    init_persist();
    // The 18 bytes include a leading NUL, 0xFF and CRLF, so a text-mode or C-string copy would
    // alter them; the explicit length keeps the NUL.
    const std::string bytes("\x00\x01\xff kiv artifact\r\n", 18);
    RuntimeUpdateManifest m = full_manifest();
    m.artifact_ref = write_artifact(bytes);

    // The second pass restages the same version over the first, and both state versions pass
    // against the tree's version 1.
    for (std::uint32_t min_state_version : {1u, 0u}) {
        m.min_state_version = min_state_version;
        auto staged = stage_upgrade(home_, m);
        ASSERT_TRUE(staged.ok()) << staged.error();
        const fs::path runtime = home_ / "kivnode" / "status" / "runtime";
        // The result names the version directory, the runtime's active and previous slots, and the
        // persist root; the slots are not created by staging.
        EXPECT_EQ(*staged, (StagedUpgrade{.stage_dir = upgrades() / "1.2.0",
                                          .active_runtime = runtime / "active",
                                          .previous_runtime = runtime / "previous",
                                          .persist_root = home_ / "kivnode" / "persist"}));
        // After restaging there is still only one version directory.
        EXPECT_EQ(dir_names(upgrades()), (std::vector<std::string>{"1.2.0"}));
        EXPECT_EQ(dir_names(staged->stage_dir), (std::vector<std::string>{"kiv-node.artifact", "manifest.txt"}));
        EXPECT_EQ(bytes_of(staged->stage_dir / "kiv-node.artifact"), bytes);
        // The staged manifest keeps the artifact reference as given.
        EXPECT_EQ(read(staged->stage_dir / "manifest.txt"),
                  "network_id=\"kiv-testnet-001\"\n"
                  "platform=\"windows-x86_64\"\n"
                  "version=\"1.2.0\"\n"
                  "artifact_ref=\"" + m.artifact_ref.string() + "\"\n"
                  "sha256=\"deadbeef\"\n"
                  "signature=\"sig-abc\"\n"
                  "min_state_version=" + std::to_string(min_state_version) + "\n"
                  "rollback_ref=\"r-0.9\"\n");
        EXPECT_FALSE(fs::exists(staged->active_runtime));
        EXPECT_FALSE(fs::exists(staged->previous_runtime));
        EXPECT_TRUE(upgrade_preserves_standard_persist(*staged, home_));
    }
}

TEST_F(UpgradeTest, StagingTheSameVersionAgainReplacesBothFiles) {
    init_persist();
    RuntimeUpdateManifest m = full_manifest();
    // The first artifact is longer than the second, so a copy that failed to truncate would leave
    // a tail behind.
    m.artifact_ref = write_artifact("first build, longer than the second");
    ASSERT_TRUE(stage_upgrade(home_, m).ok());

    m.artifact_ref = write_artifact("second", "other.bin");
    m.sha256 = "cafe";
    auto again = stage_upgrade(home_, m);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(read(again->stage_dir / "kiv-node.artifact"), "second");
    // The manifest is rewritten too and shows the new sha256.
    EXPECT_EQ(read(again->stage_dir / "manifest.txt"), render_update_manifest(m));
    // No temporary file is left beside them.
    EXPECT_EQ(dir_names(again->stage_dir), (std::vector<std::string>{"kiv-node.artifact", "manifest.txt"}));

    // Restaging from the staged copy itself keeps its bytes.
    m.artifact_ref = again->stage_dir / "kiv-node.artifact";
    ASSERT_TRUE(stage_upgrade(home_, m).ok());
    // The source and the destination are the same file here, yet the bytes survive.
    EXPECT_EQ(read(again->stage_dir / "kiv-node.artifact"), "second");
}

// Every refusal comes before anything is written, in this order: network,
// state version, version name, artifact, home.
TEST_F(UpgradeTest, ChecksInOrderBeforeAnythingIsWritten) {
    const fs::path artifact = write_artifact("bytes");
    const fs::path absent = home_ / "in" / "absent.bin";
    struct Case {
        const char* what;
        bool init;
        const char* network_id;
        std::uint32_t min_state_version;
        std::string version;
        fs::path artifact_ref;
        std::string error;
    };
    // Cases with init false have no persist tree, so reaching the home check would give a persist
    // error; their earlier errors prove the order. The network is compared byte for byte, trailing
    // space included. Versions are rejected when they are ".", "..", empty, absolute, or contain a
    // slash, a backslash or a NUL.
    const std::vector<Case> cases = {
        {"network before all else", false, "kiv-testnet-002", 9, "../x", absent,
         "update network mismatch: expected kiv-testnet-001, got kiv-testnet-002"},
        {"network compared exactly", true, "kiv-testnet-001 ", 1, "1", artifact,
         "update network mismatch: expected kiv-testnet-001, got kiv-testnet-001 "},
        {"empty network", true, "", 1, "1", artifact, "update network mismatch: expected kiv-testnet-001, got "},
        {"state version", false, "kiv-testnet-001", 2, "../x", absent, "state version 1 is below required 2"},
        {"largest state version", true, "kiv-testnet-001", 4294967295u, "1", artifact,
         "state version 1 is below required 4294967295"},
        {"parent reference", true, "kiv-testnet-001", 1, "..", artifact, "invalid upgrade version: .."},
        {"escaping path", true, "kiv-testnet-001", 1, "../../../escape", artifact,
         "invalid upgrade version: ../../../escape"},
        {"nested path", true, "kiv-testnet-001", 1, "1/2", artifact, "invalid upgrade version: 1/2"},
        {"absolute path", true, "kiv-testnet-001", 1, (home_ / "escape").string(), artifact,
         "invalid upgrade version: " + (home_ / "escape").string()},
        {"backslash", true, "kiv-testnet-001", 1, "..\\x", artifact, "invalid upgrade version: ..\\x"},
        {"current directory", true, "kiv-testnet-001", 1, ".", artifact, "invalid upgrade version: ."},
        {"empty version", true, "kiv-testnet-001", 1, "", artifact, "invalid upgrade version: "},
        {"NUL byte", true, "kiv-testnet-001", 1, std::string("1\0/../x", 7), artifact,
         "invalid upgrade version: " + std::string("1\0/../x", 7)},
        {"version before artifact", false, "kiv-testnet-001", 1, "a/b", absent, "invalid upgrade version: a/b"},
        {"artifact before home", false, "kiv-testnet-001", 1, "1", absent,
         "upgrade artifact missing: " + absent.string()},
        {"artifact is a directory", true, "kiv-testnet-001", 0, "1", home_ / "in",
         "upgrade artifact missing: " + (home_ / "in").string()},
        {"empty artifact reference", true, "kiv-testnet-001", 0, "1", "", "upgrade artifact missing: "},
        // Cut at the NUL, the name would be the artifact's.
        {"NUL byte in the artifact reference", true, "kiv-testnet-001", 0, "1",
         artifact.string() + std::string("\0.missing", 9),
         "upgrade artifact missing: " + artifact.string() + std::string("\0.missing", 9)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // Each case in a home of its own, beside the inputs.
        const fs::path home = home_ / ("home" + std::to_string(i));
        ASSERT_TRUE(kiv_base::create_dir_all(home).ok());
        kiv_standard_persist::StandardPersist persist{persist_root(home)};
        if (c.init) {
            ASSERT_TRUE(persist.create_full("kiv-node").ok());
            ASSERT_TRUE(persist.start_instance().ok());
        }
        RuntimeUpdateManifest m = full_manifest();
        m.network_id = c.network_id;
        m.min_state_version = c.min_state_version;
        m.version = c.version;
        m.artifact_ref = c.artifact_ref;
        auto staged = stage_upgrade(home, m);
        ASSERT_FALSE(staged.ok());
        EXPECT_EQ(staged.error(), c.error);
        if (c.init) {
            // With a tree present, no upgrades directory and no escape target may appear, whether
            // in the runtime directory, this home or the outer home.
            EXPECT_FALSE(fs::exists(persist.layout().upgrades_dir()));
            EXPECT_FALSE(fs::exists(persist.layout().runtime / "escape"));
            EXPECT_FALSE(fs::exists(home / "escape"));
            EXPECT_FALSE(fs::exists(home_ / "escape"));
        } else {
            // Without a tree the home stays empty, so staging did not even create the persist
            // layout.
            EXPECT_TRUE(dir_names(home).empty());
        }
    }
    // The inputs directory still holds only the artifact; absent.bin was never created.
    EXPECT_EQ(dir_names(home_ / "in"), (std::vector<std::string>{"artifact.bin"}));
}

TEST_F(UpgradeTest, HomeMustValidateAsAStartedPersistTree) {
    RuntimeUpdateManifest m = full_manifest();
    m.artifact_ref = write_artifact("bytes");

    // A bare home fails with the persist root followed by a reason whose text is not pinned, so
    // only the prefix is compared.
    auto never = stage_upgrade(home_, m);
    ASSERT_FALSE(never.ok());
    EXPECT_EQ(never.error().rfind("standard KIV persist is incomplete or not running: " +
                                      (home_ / "kivnode" / "persist").string() + ", ",
                                  0),
              0u)
        << never.error();
    // A failed validation creates nothing, leaving only the inputs directory.
    EXPECT_EQ(dir_names(home_), (std::vector<std::string>{"in"}));

    // Laid out but not started: only the running marker is missing.
    kiv_standard_persist::StandardPersist persist{persist_root(home_)};
    ASSERT_TRUE(persist.create_full("kiv-node").ok());
    auto stopped = stage_upgrade(home_, m);
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error(), "standard KIV persist is incomplete or not running: " +
                                   (home_ / "kivnode" / "status" / "runtime" / "standard-persist.running").string());
    EXPECT_FALSE(fs::exists(upgrades()));
}

// A failed write keeps what was made before it and reports the step.
TEST_F(UpgradeTest, WriteFailuresNameTheirStep) {
    init_persist();
    RuntimeUpdateManifest m = full_manifest();
    m.artifact_ref = write_artifact("bytes");

    m.version = "file";
    // A regular file where the version directory should go makes the directory creation fail with
    // EEXIST (17).
    write(upgrades() / "file", "in the way");
    auto dir = stage_upgrade(home_, m);
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error(), "create stage dir failed: File exists (os error 17)");

    m.version = "artifact";
    // A non-empty directory at the artifact's name makes the copy fail with EISDIR (21); the stage
    // directory made before it remains.
    ASSERT_TRUE(kiv_base::create_dir_all(upgrades() / "artifact" / "kiv-node.artifact" / "sub").ok());
    auto artifact = stage_upgrade(home_, m);
    ASSERT_FALSE(artifact.ok());
    EXPECT_EQ(artifact.error(), "stage artifact failed: Is a directory (os error 21)");
    EXPECT_EQ(dir_names(upgrades() / "artifact"), (std::vector<std::string>{"kiv-node.artifact"}));

    m.version = "manifest";
    // The artifact is staged before the manifest, so a failure at the manifest step keeps the
    // copied artifact.
    ASSERT_TRUE(kiv_base::create_dir_all(upgrades() / "manifest" / "manifest.txt" / "sub").ok());
    auto manifest = stage_upgrade(home_, m);
    ASSERT_FALSE(manifest.ok());
    EXPECT_EQ(manifest.error(), "write staged manifest failed: Is a directory (os error 21)");
    EXPECT_EQ(read(upgrades() / "manifest" / "kiv-node.artifact"), "bytes");
    EXPECT_EQ(dir_names(upgrades() / "manifest"), (std::vector<std::string>{"kiv-node.artifact", "manifest.txt"}));
}

TEST(UpgradePreservesStandardPersist, ComparesComponentsAsWritten) {
    struct Case {
        const char* persist_root;
        const char* home;
        bool same;
    };
    // Repeated or trailing separators and "." components compare equal, but ".." is not resolved,
    // case matters, and a relative path never matches an absolute one.
    const Case cases[] = {
        {"/h/kivnode/persist", "/h", true},
        {"/h/kivnode/persist/", "/h", true},
        {"/h//kivnode///persist", "/h/", true},
        {"/h/./kivnode/persist", "/h", true},
        {"h/kivnode/persist", "h", true},
        {"/h/kivnode/persist", "/g", false},
        {"/h/kivnode/persist", "h", false},
        {"/h/kivnode", "/h", false},
        {"/h/kivnode/persist/x", "/h", false},
        {"/h/x/../kivnode/persist", "/h", false},  // nothing is resolved
        {"/h/kivnode/Persist", "/h", false},
    };
    for (const Case& c : cases) {
        StagedUpgrade staged;
        // Only persist_root is set; the other fields keep their defaults and do not affect the
        // result.
        staged.persist_root = c.persist_root;
        EXPECT_EQ(upgrade_preserves_standard_persist(staged, c.home), c.same) << c.persist_root << " vs " << c.home;
    }
}

}  // namespace
}  // namespace kiv_node
