/*
 * Tests the seed-presence registry: enabling the seed skill through its marker files, rendering,
 * writing and reading one JSON record per node, listing the stored records as text lines, and
 * building records from presence advertisement messages. The TempHome fixture supplies a temporary
 * home, and most tests call init_persist first because every home-based entry point otherwise
 * fails with the persist validation error. Listing tests also call enable(), since listing refuses
 * to run while the skill is disabled. A shared sample record and a sorted directory listing let
 * tests compare exact text and confirm that writes leave no temporary files behind.
 */
#include "kiv_node/seed_registry.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv_base/clock.h"
#include "registry_test_home.h"

namespace kiv_node {
namespace {

namespace fs = std::filesystem;
using kiv_base::SocketAddr;

// These two node UUID texts differ in their first character ('0' against 'f'), so byte order puts
// kUuid0 first; the listing test writes them in the opposite order to show that the sort does not
// come from the directory.
constexpr const char* kUuid0 = "01900000000070008000000000000001";
constexpr const char* kUuidF = "f1900000000070008000000000000002";

// Both helpers dereference the parse result without checking it, so callers pass only literals
// known to parse.
NodeUuidV7 uuid(const char* text) { return *NodeUuidV7::parse(text); }
SocketAddr addr(const char* text) { return *SocketAddr::parse(text); }

// Each call returns a fresh default testnet manifest, so a test may change its copy freely.
KivNetworkManifest manifest() { return KivNetworkManifest::default_testnet(); }

// Every field is set, including the optional advertised address, so tests that need the absent
// form reset it. first_seen (1000) differs from last_seen (2000), which lets the rewrite tests
// tell which stored value survived.
SeedPresenceRecord sample_record(const char* node_uuid = kUuid0) {
    SeedPresenceRecord r;
    r.network_id = "kiv-testnet-001";
    r.network_manifest_hash = "sha256:abc";
    r.node_uuid_v7 = uuid(node_uuid);
    r.observed_udp_addr = addr("[2001:db8::7]:7001");
    r.advertised_udp_addr = addr("192.0.2.1:7001");
    r.first_seen_unix_ms = 1000;
    r.last_seen_unix_ms = 2000;
    r.source = "kivskill:node-presence:advertise";
    return r;
}

// The names are sorted because directory_iterator order is unspecified. Comparing the full list,
// not just the expected files, is what catches a leftover temporary file.
std::vector<std::string> dir_names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class SeedRegistryTest : public testing::TempHome {
protected:
    // layout().root is the persist root; as the directory test below shows, the registry sits
    // beside it under status/service-registry/<network>/node-presence, with one file per node
    // named by its UUID text plus ".json".
    fs::path registry_dir() const { return seed_presence_registry_dir(layout().root, "kiv-testnet-001"); }
    fs::path record_path(const char* node_uuid) const {
        return registry_dir() / (std::string(node_uuid) + ".json");
    }
    // ASSERT_TRUE inside a void helper returns only from the helper, so a failed enable does not
    // stop the calling test by itself.
    void enable() {
        auto r = enable_kiv_seed_skill(home_);
        ASSERT_TRUE(r.ok()) << r.error();
    }
};

// ---- The seed skill's files ----

TEST_F(SeedRegistryTest, EnablingWritesManifestAndMarkerAndFlipsTheSkillLine) {
    // init_persist has to run first; on a fresh home the skill list shows the packaged skill as
    // disabled.
    init_persist();
    auto before = skill_list_lines(home_);
    ASSERT_TRUE(before.ok()) << before.error();
    EXPECT_EQ(*before, std::vector<std::string>{"skill = kiv-seed-skill source=packaged-local enabled=false"});

    fs::path dir = home_ / "kivnode" / "status" / "skills" / "kiv-seed-skill";
    // Two rounds show that enabling is repeatable: the second call rewrites the same two files
    // with the same text and returns the same marker path.
    for (int round = 0; round < 2; ++round) {
        auto marker = enable_kiv_seed_skill(home_);
        ASSERT_TRUE(marker.ok()) << marker.error();
        EXPECT_EQ(*marker, dir / "enabled");
        EXPECT_EQ(read(dir / "skill-manifest.txt"),
                  "name=\"kiv-seed-skill\"\nversion=\"0.1.0\"\nsource=\"packaged-local\"\n");
        EXPECT_EQ(read(dir / "enabled"), "enabled=true\nsource=packaged-local\n");
        // The writes go through a temporary file that must not be left behind.
        EXPECT_EQ(dir_names(dir), (std::vector<std::string>{"enabled", "skill-manifest.txt"}));
        auto after = skill_list_lines(home_);
        ASSERT_TRUE(after.ok());
        EXPECT_EQ(*after, std::vector<std::string>{"skill = kiv-seed-skill source=packaged-local enabled=true"});
        auto enabled = is_kiv_seed_skill_enabled(home_);
        ASSERT_TRUE(enabled.ok());
        EXPECT_TRUE(*enabled);
    }
}

// A directory at the marker path does not count as enabled. The valid record in the registry shows
// that listing refuses on the marker check alone, not because the registry is empty.
TEST_F(SeedRegistryTest, DirectoryNamedEnabledLeavesTheSkillDisabled) {
    init_persist();
    fs::create_directories(kiv_seed_skill_enabled_marker(layout()));
    write(record_path(kUuid0), render_seed_presence_record(sample_record()));

    EXPECT_FALSE(is_kiv_seed_skill_enabled_for_layout(layout()));
    auto lines = seed_presence_lines(home_, manifest());
    ASSERT_FALSE(lines.ok());
    EXPECT_EQ(lines.error(), "kiv-seed-skill is not enabled; run `kiv-node skill-enable kiv-seed-skill` first");
}

// The marker is checked through the link: a link to an existing file counts, but once its target
// is removed the dangling link no longer does.
TEST_F(SeedRegistryTest, MarkerThroughSymbolicLinkCounts) {
    init_persist();
    fs::path target = home_ / "elsewhere";
    write(target, "anything");
    fs::create_directories(kiv_seed_skill_dir(layout()));
    fs::create_symlink(target, kiv_seed_skill_enabled_marker(layout()));
    EXPECT_TRUE(is_kiv_seed_skill_enabled_for_layout(layout()));
    fs::remove(target);
    EXPECT_FALSE(is_kiv_seed_skill_enabled_for_layout(layout()));
}

// Without init_persist, all four entry points fail with the same validation prefix. The final
// emptiness check shows that none of them creates directories or files before validating the home.
TEST_F(SeedRegistryTest, UninitialisedHomeFailsWithTheValidationTextAndCreatesNothing) {
    const std::string prefix = "standard KIV persist is incomplete or not running: ";
    // Only the prefix is compared, because the text after it carries the validation detail.
    auto expect_validation = [&](const std::string& error) {
        EXPECT_EQ(error.substr(0, prefix.size()), prefix) << error;
    };
    auto enabled = enable_kiv_seed_skill(home_);
    ASSERT_FALSE(enabled.ok());
    expect_validation(enabled.error());
    auto skills = skill_list_lines(home_);
    ASSERT_FALSE(skills.ok());
    expect_validation(skills.error());
    auto lines = seed_presence_lines(home_, manifest());
    ASSERT_FALSE(lines.ok());
    expect_validation(lines.error());
    auto test = is_kiv_seed_skill_enabled(home_);
    ASSERT_FALSE(test.ok());
    expect_validation(test.error());
    EXPECT_TRUE(fs::is_empty(home_));
}

// ---- Record files ----

TEST(SeedPresenceRecordText, FollowsTheFixedTemplate) {
    // The template has a fixed key order, two-space indentation, unquoted numbers and a trailing
    // newline; addresses are quoted in their SocketAddr text form.
    SeedPresenceRecord r = sample_record();
    EXPECT_EQ(render_seed_presence_record(r),
              "{\n"
              "  \"network_id\": \"kiv-testnet-001\",\n"
              "  \"network_manifest_hash\": \"sha256:abc\",\n"
              "  \"node_uuid_v7\": \"01900000000070008000000000000001\",\n"
              "  \"observed_udp_addr\": \"[2001:db8::7]:7001\",\n"
              "  \"advertised_udp_addr\": \"192.0.2.1:7001\",\n"
              "  \"first_seen_unix_ms\": 1000,\n"
              "  \"last_seen_unix_ms\": 2000,\n"
              "  \"source\": \"kivskill:node-presence:advertise\"\n"
              "}\n");
    // An absent advertised address is written as a bare null, not as a quoted string.
    r.advertised_udp_addr.reset();
    EXPECT_NE(render_seed_presence_record(r).find("\n  \"advertised_udp_addr\": null,\n"), std::string::npos);
}

// The path comes from text, not from the filesystem: the persist root's last component is dropped
// (a trailing slash is ignored), and status/service-registry/<network>/node-presence is appended
// to its parent. "/" stays "/", and a relative root gives a relative result.
TEST(SeedPresenceRegistryDir, IsJoinedByHandBesideThePersistRoot) {
    EXPECT_EQ(seed_presence_registry_dir("/h/kivnode/persist", "net-1"),
              fs::path("/h/kivnode/status/service-registry/net-1/node-presence"));
    EXPECT_EQ(seed_presence_registry_dir("/h/kivnode/persist/", "n"),
              fs::path("/h/kivnode/status/service-registry/n/node-presence"));
    EXPECT_EQ(seed_presence_registry_dir("/", "n"), fs::path("/status/service-registry/n/node-presence"));
    EXPECT_EQ(seed_presence_registry_dir("persist", "n"), fs::path("status/service-registry/n/node-presence"));
}

// Both the full and the null-address form read back equal to what was written. Reading also
// accepts CRLF line endings, tested by rewriting each rendered record with "\r\n".
TEST_F(SeedRegistryTest, RecordReadsBackEqualWithOrWithoutAdvertisedAddressAndWithCrlf) {
    init_persist();
    SeedPresenceRecord with = sample_record();
    // Using kUuidF puts the second record in its own file instead of rewriting the first one,
    // whose stored first_seen would then be kept.
    SeedPresenceRecord without = sample_record(kUuidF);
    without.advertised_udp_addr.reset();
    for (const SeedPresenceRecord& r : {with, without}) {
        auto path = write_seed_presence_record(layout().root, r);
        ASSERT_TRUE(path.ok()) << path.error();
        auto back = read_seed_presence_record(*path);
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(*back, r);

        std::string crlf;
        for (char c : render_seed_presence_record(r)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        fs::path crlf_path = home_ / "crlf.json";
        write(crlf_path, crlf);
        auto crlf_back = read_seed_presence_record(crlf_path);
        ASSERT_TRUE(crlf_back.ok()) << crlf_back.error();
        EXPECT_EQ(*crlf_back, r);
    }
}

// Each case corrupts a good rendering. The cases with more than one fault fix the order of checks:
// the advertised key is looked up before every other key, and the observed address is parsed
// before the advertised one. A quoted "null" is treated as address text and fails to parse, unlike
// a bare null.
TEST_F(SeedRegistryTest, ReadFailsWithTheTextOfTheFirstBadFieldInKeyOrder) {
    const std::string good = render_seed_presence_record(sample_record());
    // A 'from' text that is not found fails the test and leaves the text unchanged, so a template
    // change shows up as a failure instead of quietly yielding a valid record.
    auto replace_in = [](std::string text, const std::string& from, const std::string& to) {
        auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    auto replace = [&](const std::string& from, const std::string& to) { return replace_in(good, from, to); };
    struct Case {
        std::string name;
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"quoted null is an address text",
         replace("\"192.0.2.1:7001\"", "\"null\""),
         "presence advertised UDP address is invalid: invalid socket address syntax"},
        {"advertised key looked up before any other", "{\n}\n",
         "record missing nullable string field advertised_udp_addr"},
        {"advertised line without colon",
         replace("\"advertised_udp_addr\": \"192.0.2.1:7001\"", "\"advertised_udp_addr\" null"),
         "record field advertised_udp_addr is malformed"},
        {"network id missing", replace("\"network_id\"", "\"network\""), "record missing string field network_id"},
        {"bad uuid", replace("01900000000070008000000000000001", "0190"),
         "node UUID must contain 32 hexadecimal digits"},
        {"observed before advertised",
         replace_in(replace("[2001:db8::7]:7001", "nowhere"), "192.0.2.1:7001", "elsewhere"),
         "presence observed UDP address is invalid: invalid socket address syntax"},
        {"first seen not a number", replace(": 1000,", ": \"1000\","),
         "record field first_seen_unix_ms is not a valid u64"},
        {"last seen missing", replace("  \"last_seen_unix_ms\": 2000,\n", ""),
         "record missing integer field last_seen_unix_ms"},
        {"source missing", replace("  \"source\"", "  \"origin\""), "record missing string field source"},
    };
    // Every case writes to the same path, overwriting the previous case's text.
    for (const Case& c : cases) {
        fs::path path = home_ / "record.json";
        write(path, c.text);
        auto r = read_seed_presence_record(path);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }

    // Read errors name the path and carry the operating-system or UTF-8 decoding message after
    // "failed:".
    fs::path missing = home_ / "absent.json";
    auto r = read_seed_presence_record(missing);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "read seed presence record " + missing.string() +
                             " failed: No such file or directory (os error 2)");
    fs::path latin1 = home_ / "latin1.json";
    // These two bytes are not valid UTF-8, so the whole file is rejected before any field is
    // looked at.
    write(latin1, "\xff\xfe");
    r = read_seed_presence_record(latin1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "read seed presence record " + latin1.string() +
                             " failed: stream did not contain valid UTF-8");
}

// The second write goes to the same file (the name depends only on the UUID). It keeps the stored
// first_seen of 1000 but takes last_seen 5000 and the absent advertised address from the new
// record.
TEST_F(SeedRegistryTest, RewriteKeepsTheStoredFirstSeenTime) {
    init_persist();
    ASSERT_TRUE(write_seed_presence_record(layout().root, sample_record()).ok());
    SeedPresenceRecord later = sample_record();
    later.first_seen_unix_ms = 5000;
    later.last_seen_unix_ms = 5000;
    later.advertised_udp_addr.reset();
    auto path = write_seed_presence_record(layout().root, later);
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(*path, record_path(kUuid0));

    auto back = read_seed_presence_record(*path);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->first_seen_unix_ms, 1000u);
    EXPECT_EQ(back->last_seen_unix_ms, 5000u);
    EXPECT_FALSE(back->advertised_udp_addr.has_value());
    // No temporary file of either write is left for the listing to meet.
    EXPECT_EQ(dir_names(registry_dir()), std::vector<std::string>{std::string(kUuid0) + ".json"});
}

// When the stored first_seen cannot be read back (no such line, a quoted value, or an invalid byte
// anywhere in the file), the write does not fail. It falls back to the new record's first_seen,
// 7000 here.
TEST_F(SeedRegistryTest, RewriteTakesTheNewFirstSeenWhenTheStoredOneDoesNotRead) {
    init_persist();
    // These stored texts are not complete records; only whether a first_seen value can be read
    // from them matters to the write.
    const std::vector<std::pair<std::string, std::string>> stored = {
        {"no first-seen line", "{\n  \"last_seen_unix_ms\": 1,\n}\n"},
        {"quoted value", "{\n  \"first_seen_unix_ms\": \"1000\",\n}\n"},
        {"not UTF-8", "{\n  \"first_seen_unix_ms\": 1000,\n\xff}\n"},
    };
    for (const auto& [name, text] : stored) {
        // Each round overwrites the file, so a good record written by the previous round cannot
        // supply the first_seen.
        write(record_path(kUuid0), text);
        SeedPresenceRecord r = sample_record();
        r.first_seen_unix_ms = 7000;
        auto path = write_seed_presence_record(layout().root, r);
        ASSERT_TRUE(path.ok()) << name << ": " << path.error();
        auto back = read_seed_presence_record(*path);
        ASSERT_TRUE(back.ok()) << name;
        EXPECT_EQ(back->first_seen_unix_ms, 7000u) << name;
    }
}

// ---- The listing ----

TEST_F(SeedRegistryTest, ListingIsEmptyWithoutRegistryAndSkipsNamesNotEndingInJson) {
    // With no registry directory yet, the listing is an empty success. The name filter is
    // case-sensitive and needs at least one character before ".json": a bare ".json" is skipped,
    // while "..json" is listed.
    init_persist();
    enable();
    auto empty = seed_presence_lines(home_, manifest());
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_TRUE(empty->empty());

    const std::string record = render_seed_presence_record(sample_record());
    // Each name misses the rule in one way: upper-case suffix, empty stem, other extension,
    // trailing dot, no dot, or a temporary-file suffix.
    for (const char* name : {"a.JSON", ".json", "notes.txt", "x.json.", "json", ".x.json.tmp"})
        write(registry_dir() / name, record);
    auto skipped = seed_presence_lines(home_, manifest());
    ASSERT_TRUE(skipped.ok()) << skipped.error();
    EXPECT_TRUE(skipped->empty());

    write(registry_dir() / "..json", record);
    auto dotted = seed_presence_lines(home_, manifest());
    ASSERT_TRUE(dotted.ok()) << dotted.error();
    EXPECT_EQ(dotted->size(), 1u);
}

// An entry that passes the name filter is read as a record even when it is a directory; that read
// failure aborts the whole listing, and the error text does not name the path.
TEST_F(SeedRegistryTest, ListingFailsOnASubdirectoryNamedJson) {
    init_persist();
    enable();
    fs::create_directories(registry_dir() / "d.json");
    auto lines = seed_presence_lines(home_, manifest());
    ASSERT_FALSE(lines.ok());
    EXPECT_EQ(lines.error(), "read seed presence record failed: Is a directory (os error 21)");
}

// Lines are ordered by the bytes of the stored UUID text, not by file name: "hand.json" lands
// between the other two because 'A' sorts between '0' and 'f'. Each line shows only the UUID, the
// observed address and last_seen. The first two are copied as stored, and last_seen is parsed as
// an integer, so "+7" is shown as 7.
TEST_F(SeedRegistryTest, ListingSortsByBytesAndShowsTextsAsStored) {
    init_persist();
    enable();
    // Written f first, so the directory order cannot be what puts 0 first.
    SeedPresenceRecord f = sample_record(kUuidF);
    f.observed_udp_addr = addr("10.0.0.2:9");
    f.last_seen_unix_ms = 42;
    ASSERT_TRUE(write_seed_presence_record(layout().root, f).ok());
    ASSERT_TRUE(write_seed_presence_record(layout().root, sample_record(kUuid0)).ok());
    // A hand-made record: upper-case digits, another network inside, a name
    // that is no UUID; none of it is checked.
    write(registry_dir() / "hand.json",
          "{\n  \"network_id\": \"other\",\n  \"node_uuid_v7\": \"A1900000000070008000000000000003\",\n"
          "  \"observed_udp_addr\": \"not an address\",\n  \"last_seen_unix_ms\": +7\n}\n");

    auto lines = seed_presence_lines(home_, manifest());
    ASSERT_TRUE(lines.ok()) << lines.error();
    EXPECT_EQ(*lines, (std::vector<std::string>{
                          "node_uuid=01900000000070008000000000000001 observed_udp_addr=[2001:db8::7]:7001 "
                          "last_seen_unix_ms=2000",
                          "node_uuid=A1900000000070008000000000000003 observed_udp_addr=not an address "
                          "last_seen_unix_ms=7",
                          "node_uuid=f1900000000070008000000000000002 observed_udp_addr=10.0.0.2:9 "
                          "last_seen_unix_ms=42",
                      }));
}

// One unreadable record fails the whole listing, even though a valid record is present too.
TEST_F(SeedRegistryTest, ListingFailsOnARecordWithoutLastSeen) {
    init_persist();
    enable();
    ASSERT_TRUE(write_seed_presence_record(layout().root, sample_record(kUuidF)).ok());
    // This record has only the UUID and the observed address; the missing last_seen is what the
    // listing reports.
    write(record_path(kUuid0), "{\n  \"node_uuid_v7\": \"x\",\n  \"observed_udp_addr\": \"y\"\n}\n");
    auto lines = seed_presence_lines(home_, manifest());
    ASSERT_FALSE(lines.ok());
    EXPECT_EQ(lines.error(), "record missing integer field last_seen_unix_ms");
}

// ---- Presence advertisements ----

TEST(PresenceAdvertisement, RendersFiveKeyValueLines) {
    // An advertisement is five key=value lines with quoted strings and an unquoted time. An absent
    // address is written as the quoted word "none".
    KivNetworkManifest m = manifest();
    m.network_id = "net-x";
    m.manifest_hash = "sha256:00";
    EXPECT_EQ(render_presence_advertisement(m, uuid(kUuid0), addr("[::1]:7001"), 123),
              "network_id=\"net-x\"\nnetwork_manifest_hash=\"sha256:00\"\n"
              "node_uuid_v7=\"01900000000070008000000000000001\"\nadvertised_udp_addr=\"[::1]:7001\"\n"
              "observed_at_unix_ms=123\n");
    EXPECT_EQ(render_presence_advertisement(m, uuid(kUuid0), std::nullopt, 0),
              "network_id=\"net-x\"\nnetwork_manifest_hash=\"sha256:00\"\n"
              "node_uuid_v7=\"01900000000070008000000000000001\"\nadvertised_udp_addr=\"none\"\n"
              "observed_at_unix_ms=0\n");
}

// Parsing the body is lenient: keys may come in any order, '=' may have spaces around it, quotes
// are optional, CRLF is accepted, and observed_at may be missing or not a number. The record's
// observed address comes from the transport sender, and both times are taken from the wall clock
// at receipt.
TEST(SeedPresenceRecordFromMessage, BuildsTheRecordFromBodyAndTransport) {
    const SocketAddr sender = addr("198.51.100.4:40000");
    struct Case {
        std::string name;
        std::string body;
        std::optional<SocketAddr> advertised;
    };
    const std::vector<Case> cases = {
        {"none, no observed_at",
         "network_id=\"kiv-testnet-001\"\nnetwork_manifest_hash=\"h\"\nnode_uuid_v7=\"" + std::string(kUuid0) +
             "\"\nadvertised_udp_addr=\"none\"\n",
         std::nullopt},
        {"address, observed_at not a number, CRLF",
         "advertised_udp_addr = \"[2001:db8::1]:7001\"\r\nobserved_at_unix_ms=soon\r\nnetwork_id=kiv-testnet-001"
         "\r\nnetwork_manifest_hash=h\r\nnode_uuid_v7=" +
             std::string(kUuid0) + "\r\n",
         addr("[2001:db8::1]:7001")},
    };
    for (const Case& c : cases) {
        // Reading the clock before and after the call bounds the receipt time stored in the
        // record.
        auto before = kiv_base::wall_clock_unix_ms();
        auto r = seed_presence_record_from_message("kiv-testnet-001", sender,
                                                   KivSkillMessage{"presence.advertise", c.body, 1});
        auto after = kiv_base::wall_clock_unix_ms();
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
        ASSERT_TRUE(r->has_value()) << c.name;
        const SeedPresenceRecord& rec = **r;
        EXPECT_EQ(rec.network_id, "kiv-testnet-001");
        EXPECT_EQ(rec.network_manifest_hash, "h");
        EXPECT_EQ(rec.node_uuid_v7, uuid(kUuid0));
        EXPECT_EQ(rec.observed_udp_addr, sender);
        EXPECT_EQ(rec.advertised_udp_addr, c.advertised) << c.name;
        EXPECT_EQ(rec.first_seen_unix_ms, rec.last_seen_unix_ms);
        EXPECT_GE(rec.first_seen_unix_ms, *before);
        EXPECT_LE(rec.first_seen_unix_ms, *after);
        EXPECT_EQ(rec.source, "kivskill:node-presence:advertise");
    }
}

// The network id is taken from the same manifest, so the rendered body passes the network check
// and the manifest hash and addresses survive the round trip.
TEST(SeedPresenceRecordFromMessage, RoundTripsARenderedAdvertisement) {
    KivNetworkManifest m = manifest();
    std::string body = render_presence_advertisement(m, uuid(kUuidF), addr("192.0.2.9:7001"), 5);
    auto r = seed_presence_record_from_message(m.network_id, addr("127.0.0.1:1"),
                                               KivSkillMessage{"presence.advertise", body, 1});
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->network_manifest_hash, m.manifest_hash);
    EXPECT_EQ((*r)->node_uuid_v7, uuid(kUuidF));
    EXPECT_EQ((*r)->advertised_udp_addr, addr("192.0.2.9:7001"));
}

// Three outcomes are possible: no record and no error (a topic that is not exactly
// "presence.advertise", or no network_id), an error, or a record. A foreign network_id is reported
// even when it is the only line in the body, and only the lower-case "none" means no address.
TEST(SeedPresenceRecordFromMessage, GivesNoRecordOrTheFirstFailingCheck) {
    const std::string uuid_line = "node_uuid_v7=\"" + std::string(kUuid0) + "\"\n";
    const std::string good = "network_id=\"kiv-testnet-001\"\nnetwork_manifest_hash=\"h\"\n" + uuid_line +
                             "advertised_udp_addr=\"none\"\n";
    struct Case {
        std::string name;
        std::string topic;
        std::string body;
        std::optional<std::string> error;  // nothing: no record and no error
    };
    const std::vector<Case> cases = {
        {"trailing space in topic", "presence.advertise ", good, std::nullopt},
        {"capitals in topic", "Presence.Advertise", good, std::nullopt},
        {"no network_id", "presence.advertise", "network_manifest_hash=h\n" + uuid_line, std::nullopt},
        {"another network wins over everything", "presence.advertise", "network_id=\"kiv-testnet-002\"\n",
         "presence advertise network mismatch: expected kiv-testnet-001, got kiv-testnet-002"},
        {"NONE is no keyword", "presence.advertise",
         "network_id=kiv-testnet-001\nadvertised_udp_addr=NONE\nnetwork_manifest_hash=h\n" + uuid_line,
         "presence advertised UDP address is invalid: invalid socket address syntax"},
        {"advertised missing", "presence.advertise",
         "network_id=kiv-testnet-001\nnetwork_manifest_hash=h\n" + uuid_line,
         "kivskill packed state missing advertised_udp_addr"},
        {"manifest hash missing", "presence.advertise",
         "network_id=kiv-testnet-001\nadvertised_udp_addr=none\n" + uuid_line,
         "kivskill packed state missing network_manifest_hash"},
        {"uuid missing", "presence.advertise",
         "network_id=kiv-testnet-001\nadvertised_udp_addr=none\nnetwork_manifest_hash=h\n",
         "kivskill packed state missing node_uuid_v7"},
        {"uuid not version 7", "presence.advertise",
         "network_id=kiv-testnet-001\nadvertised_udp_addr=none\nnetwork_manifest_hash=h\n"
         "node_uuid_v7=01900000000060008000000000000001\n",
         "node UUID is not version 7"},
    };
    for (const Case& c : cases) {
        auto r = seed_presence_record_from_message("kiv-testnet-001", addr("127.0.0.1:9"),
                                                   KivSkillMessage{c.topic, c.body, 1});
        // Error cases must fail with the exact text; the other cases must succeed but produce no
        // record.
        if (c.error) {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error(), *c.error) << c.name;
        } else {
            ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
            EXPECT_FALSE(r->has_value()) << c.name;
        }
    }
}

}  // namespace
}  // namespace kiv_node
