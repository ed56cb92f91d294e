#include "kiv_node/governance_records.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry_test_home.h"

namespace kiv_node {
namespace {

namespace fs = std::filesystem;
using kiv_governed_time::GovernedTimeAttestation;
using Cap = SecretCapability;
using ER = NodeEnrollmentReason;
using GR = DevelopmentKeyGrantReason;

// Three distinct UUID texts for the node, seed and founder roles; they appear verbatim in the
// expected texts and in the written file names below.
constexpr const char* kNode = "01900000000070008000000000000001";
constexpr const char* kSeed = "01900000000170009000000000000002";
constexpr const char* kFounder = "0190000000027000a000000000000003";

// Dereferences the parse result without checking it, so the text must be a valid UUIDv7; this
// holds for the three constants above.
NodeUuidV7 uuid(const char* text) { return *NodeUuidV7::parse(text); }

// Every field is set, so EXPECT_EQ after a parse compares every field of the record, not just
// defaults.
NodeEnrollmentRecord sample_record() {
    NodeEnrollmentRecord r;
    r.network_id = "kiv-testnet-001";
    // Argument order is source, nonce, signature, then three times; kSampleRecordText shows
    // 1700000000500 as kiv_info_time_ms, 1700000000000 as issued_at and 1700000060000 as
    // valid_until.
    r.time_attestation = GovernedTimeAttestation{"kivinfo/time", "n-1", "sig", 1700000000500, 1700000000000,
                                                 1700000060000};
    r.installer_sha256 = "inst";
    r.runtime_sha256 = "rt";
    r.device_public_key = "dev-key";
    r.seed_signature = "pending-seed-signature";
    r.node_uuid_v7 = uuid(kNode);
    r.node_uuid_timestamp_ms = 1717986918400;
    r.seed_observed_at_unix_ms = 0;
    return r;
}

// Key order here differs from the order fields are set above (node_uuid_v7 comes second), and the
// byte-for-byte and line-editing tests depend on this exact layout, including the two-space indent
// and trailing newline.
const char* const kSampleRecordText =
    "{\n"
    "  \"network_id\": \"kiv-testnet-001\",\n"
    "  \"node_uuid_v7\": \"01900000000070008000000000000001\",\n"
    "  \"node_uuid_timestamp_ms\": 1717986918400,\n"
    "  \"kiv_info_time_ms\": 1700000000500,\n"
    "  \"kiv_info_source\": \"kivinfo/time\",\n"
    "  \"kiv_info_issued_at_unix_ms\": 1700000000000,\n"
    "  \"kiv_info_valid_until_unix_ms\": 1700000060000,\n"
    "  \"kiv_info_nonce\": \"n-1\",\n"
    "  \"kiv_info_signature\": \"sig\",\n"
    "  \"seed_observed_at_unix_ms\": 0,\n"
    "  \"installer_sha256\": \"inst\",\n"
    "  \"runtime_sha256\": \"rt\",\n"
    "  \"device_public_key\": \"dev-key\",\n"
    "  \"seed_signature\": \"pending-seed-signature\"\n"
    "}\n";

// RuntimeSigning is listed twice on purpose: the render keeps the duplicate and the order, and the
// parse test expects the same three-entry list back.
DeclaredDevelopmentDevice sample_device() {
    DeclaredDevelopmentDevice d;
    d.network_id = "kiv-testnet-001";
    d.device_public_key = "dev-key";
    d.allowed_capabilities = {Cap::RuntimeSigning, Cap::HetznerApi, Cap::RuntimeSigning};
    d.founder_signature = "founder-sig";
    d.node_uuid_v7 = uuid(kNode);
    d.declared_by_founder_node_uuid_v7 = uuid(kFounder);
    d.declared_at_unix_ms = 42;
    return d;
}

// Capabilities are one comma-joined quoted string of dashed names, not a JSON array, so a
// duplicate or an empty list stays visible in plain text.
const char* const kSampleDeviceText =
    "{\n"
    "  \"network_id\": \"kiv-testnet-001\",\n"
    "  \"node_uuid_v7\": \"01900000000070008000000000000001\",\n"
    "  \"device_public_key\": \"dev-key\",\n"
    "  \"declared_by_founder_node_uuid_v7\": \"0190000000027000a000000000000003\",\n"
    "  \"declared_at_unix_ms\": 42,\n"
    "  \"allowed_capabilities\": \"runtime-signing,hetzner-api,runtime-signing\",\n"
    "  \"founder_signature\": \"founder-sig\"\n"
    "}\n";

// device_public_key, time_attestation and node_uuid_timestamp_ms are filled in, but the expected
// accepted rendering in EveryFileTextByteForByte holds none of them.
NodeEnrollmentDecision accepted_enrollment() {
    NodeEnrollmentDecision::Accepted a;
    a.network_id = "kiv-testnet-001";
    a.time_attestation = sample_record().time_attestation;
    a.installer_sha256 = "inst";
    a.runtime_sha256 = "rt";
    a.device_public_key = "dev-key";
    a.seed_signature = "seed-sig";
    a.node_uuid_v7 = uuid(kNode);
    a.node_uuid_timestamp_ms = 7;
    a.seed_node_uuid_v7 = uuid(kSeed);
    a.seed_observed_at_unix_ms = 1700000000600;
    a.accepted_at_unix_ms = 1700000000600;
    return NodeEnrollmentDecision{a};
}

// Uses network "other-net" and an empty seed_signature, which renders as "" rather than being left
// out; the reasons go in exactly as passed.
NodeEnrollmentDecision rejected_enrollment(std::vector<ER> reasons) {
    NodeEnrollmentDecision::Rejected r;
    r.network_id = "other-net";
    r.reasons = std::move(reasons);
    r.seed_signature = "";
    r.node_uuid_v7 = uuid(kNode);
    r.seed_node_uuid_v7 = uuid(kSeed);
    r.seed_observed_at_unix_ms = 5;
    r.rejected_at_unix_ms = 5;
    return NodeEnrollmentDecision{r};
}

// Its capability RuntimeSigning renders as "runtime-signing" both in the text and in the grant
// file name checked by DeclarationAndKeyGrantPaths.
DevelopmentKeyGrantDecision accepted_grant() {
    DevelopmentKeyGrantDecision::Accepted a;
    a.network_id = "kiv-testnet-001";
    a.encrypted_secret_ref = "vault://ref";
    a.transport_session_id = "sess-9";
    a.requesting_node_uuid_v7 = uuid(kNode);
    a.granted_by_founder_node_uuid_v7 = uuid(kFounder);
    a.capability = Cap::RuntimeSigning;
    return DevelopmentKeyGrantDecision{a};
}

// The reasons vector is passed through unchanged, so duplicates and order reach the rendered text
// as given.
DevelopmentKeyGrantDecision rejected_grant(std::vector<GR> reasons) {
    DevelopmentKeyGrantDecision::Rejected r;
    r.network_id = "kiv-testnet-001";
    r.reasons = std::move(reasons);
    r.requesting_node_uuid_v7 = uuid(kNode);
    r.capability = Cap::RuntimeSigning;
    return DevelopmentKeyGrantDecision{r};
}

// ---- Reason names ----

TEST(GovernanceReasons, NamesByValue) {
    // Index v in this array must equal enum value v, so reordering NodeEnrollmentReason breaks
    // this test.
    const char* enrollment[] = {"network_mismatch",
                                "unsigned_or_pending_kiv_info_time",
                                "node_uuid_time_outside_tolerance",
                                "kiv_info_time_outside_seed_observed_tolerance",
                                "missing_installer_sha256",
                                "missing_runtime_sha256",
                                "missing_device_public_key",
                                "missing_seed_signature"};
    // int(v) is streamed because a uint8_t would otherwise print as a character in the failure
    // message.
    for (std::uint8_t v = 0; v < 8; ++v) EXPECT_EQ(as_str(static_cast<ER>(v)), enrollment[v]) << int(v);
    const char* grant[] = {"network_mismatch",
                           "founder_repository_not_sole_initial_authority",
                           "device_not_declared",
                           "founder_declaration_mismatch",
                           "capability_not_held_by_founder",
                           "capability_not_allowed_for_device",
                           "not_kiv_p2p_udp_session",
                           "session_node_mismatch",
                           "missing_request_signature"};
    // The same check for the nine DevelopmentKeyGrantReason values, in enum order.
    for (std::uint8_t v = 0; v < 9; ++v) EXPECT_EQ(as_str(static_cast<GR>(v)), grant[v]) << int(v);
}

// ---- File texts ----

TEST(GovernanceRender, EveryFileTextByteForByte) {
    // Holds each case's label, the text actually rendered, and the expected text, so a failure
    // names the case.
    struct Case {
        const char* name;
        std::string got;
        const char* want;
    };
    // A copy of the sample whose device key holds a double quote and a backslash, to show the
    // renderer writes them unescaped.
    NodeEnrollmentRecord raw = sample_record();
    // Values go in unescaped, exactly as held.
    raw.device_public_key = "a\"b\\c";
    // The rejected cases show reasons keep their given order and duplicates: the grant case
    // renders network_mismatch twice and the enrollment case keeps missing_seed_signature first.
    const Case cases[] = {
        {"pending", render_node_enrollment_record(sample_record()), kSampleRecordText},
        {"enrollment accepted", render_node_enrollment_decision(accepted_enrollment()),
         "{\n"
         "  \"decision\": \"accepted\",\n"
         "  \"network_id\": \"kiv-testnet-001\",\n"
         "  \"node_uuid_v7\": \"01900000000070008000000000000001\",\n"
         "  \"seed_node_uuid_v7\": \"01900000000170009000000000000002\",\n"
         "  \"seed_observed_at_unix_ms\": 1700000000600,\n"
         "  \"accepted_at_unix_ms\": 1700000000600,\n"
         "  \"installer_sha256\": \"inst\",\n"
         "  \"runtime_sha256\": \"rt\",\n"
         "  \"seed_signature\": \"seed-sig\"\n"
         "}\n"},
        {"enrollment rejected, one reason", render_node_enrollment_decision(rejected_enrollment({ER::NetworkMismatch})),
         "{\n"
         "  \"decision\": \"rejected\",\n"
         "  \"network_id\": \"other-net\",\n"
         "  \"node_uuid_v7\": \"01900000000070008000000000000001\",\n"
         "  \"seed_node_uuid_v7\": \"01900000000170009000000000000002\",\n"
         "  \"seed_observed_at_unix_ms\": 5,\n"
         "  \"rejected_at_unix_ms\": 5,\n"
         "  \"reasons\": [\"network_mismatch\"],\n"
         "  \"seed_signature\": \"\"\n"
         "}\n"},
        {"enrollment rejected, three reasons",
         render_node_enrollment_decision(
             rejected_enrollment({ER::MissingSeedSignature, ER::NetworkMismatch, ER::MissingRuntimeSha256})),
         "{\n"
         "  \"decision\": \"rejected\",\n"
         "  \"network_id\": \"other-net\",\n"
         "  \"node_uuid_v7\": \"01900000000070008000000000000001\",\n"
         "  \"seed_node_uuid_v7\": \"01900000000170009000000000000002\",\n"
         "  \"seed_observed_at_unix_ms\": 5,\n"
         "  \"rejected_at_unix_ms\": 5,\n"
         "  \"reasons\": [\"missing_seed_signature\", \"network_mismatch\", \"missing_runtime_sha256\"],\n"
         "  \"seed_signature\": \"\"\n"
         "}\n"},
        {"declaration", render_declared_development_device(sample_device()), kSampleDeviceText},
        {"key grant accepted", render_development_key_grant_decision(accepted_grant()),
         "{\n"
         "  \"decision\": \"accepted\",\n"
         "  \"network_id\": \"kiv-testnet-001\",\n"
         "  \"requesting_node_uuid_v7\": \"01900000000070008000000000000001\",\n"
         "  \"capability\": \"runtime-signing\",\n"
         "  \"encrypted_secret_ref\": \"vault://ref\",\n"
         "  \"transport_session_id\": \"sess-9\",\n"
         "  \"granted_by_founder_node_uuid_v7\": \"0190000000027000a000000000000003\"\n"
         "}\n"},
        {"key grant rejected, network_mismatch twice",
         render_development_key_grant_decision(
             rejected_grant({GR::NetworkMismatch, GR::NotKivP2pUdpSession, GR::NetworkMismatch})),
         "{\n"
         "  \"decision\": \"rejected\",\n"
         "  \"network_id\": \"kiv-testnet-001\",\n"
         "  \"requesting_node_uuid_v7\": \"01900000000070008000000000000001\",\n"
         "  \"capability\": \"runtime-signing\",\n"
         "  \"reasons\": [\"network_mismatch\", \"not_kiv_p2p_udp_session\", \"network_mismatch\"]\n"
         "}\n"},
    };
    // Compares whole texts, so any change in spacing, key order or the final newline fails.
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
    // The searched line is \n  "device_public_key": "a"b\c",\n, so the value sits between quotes
    // exactly as stored with no escaping.
    EXPECT_NE(render_node_enrollment_record(raw).find("\n  \"device_public_key\": \"a\"b\\c\",\n"), std::string::npos);
}

// An empty capability list renders as "" and reads back as an empty list, not as one empty name;
// compare "runtime-signing," which fails with an empty unknown capability.
TEST(GovernanceRender, EmptyCapabilityListIsAnEmptyQuotedText) {
    DeclaredDevelopmentDevice d = sample_device();
    d.allowed_capabilities.clear();
    std::string text = render_declared_development_device(d);
    EXPECT_NE(text.find("\n  \"allowed_capabilities\": \"\",\n"), std::string::npos) << text;
    auto back = parse_declared_development_device(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_TRUE(back->allowed_capabilities.empty());
}

// ---- Readers ----

TEST(GovernanceParse, RenderedRecordsReadBackUnchanged) {
    // Reading the fixed text gives back the fixture exactly, which together with the render test
    // shows both directions agree.
    auto record = parse_node_enrollment_record(kSampleRecordText);
    ASSERT_TRUE(record.ok()) << record.error();
    EXPECT_EQ(*record, sample_record());

    // The declaration round trip also keeps the duplicated runtime-signing entry.
    auto device = parse_declared_development_device(kSampleDeviceText);
    ASSERT_TRUE(device.ok()) << device.error();
    EXPECT_EQ(*device, sample_device());

    // Blank and odd texts survive as long as they hold no line break and no
    // outer double quote.
    NodeEnrollmentRecord odd = sample_record();
    // An empty value and a value of two spaces both come back unchanged, so the reader does not
    // trim inside the quotes.
    odd.installer_sha256 = "";
    odd.runtime_sha256 = "  ";
    // An embedded quote, a comma and a backslash all survive render then parse.
    odd.device_public_key = "a\"b, c";
    odd.time_attestation.nonce = "x\\y";
    auto odd_back = parse_node_enrollment_record(render_node_enrollment_record(odd));
    ASSERT_TRUE(odd_back.ok()) << odd_back.error();
    EXPECT_EQ(*odd_back, odd);
}

// Shows the reader checks format only: it takes a timestamp that no longer matches the UUID and a
// pending-looking attestation as they are.
TEST(GovernanceParse, ReadsValuesAsStoredWithoutCrossChecks) {
    // A hand-edited time prefix, a pending attestation and CRLF line ends are
    // all read as they are.
    std::string text = kSampleRecordText;
    // ASSERT_NE can only return from this void lambda, so a missing search text fails the test and
    // leaves text unchanged.
    auto replace = [&](const std::string& from, const std::string& to) {
        auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    // Replaces only the first match; 1717986918400 occurs once, so node_uuid_timestamp_ms becomes
    // 12.
    replace("1717986918400", "12");
    replace("\"kivinfo/time\"", "\"kivinfo/time-pending\"");
    // The quotes make this match only the kiv_info_signature value "sig", not the sig inside
    // "pending-seed-signature".
    replace("\"sig\"", "\"pending-x\"");
    // Puts a \r before every \n, turning the text into CRLF line ends.
    std::string crlf;
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    // Both the LF and the CRLF text must give the same values; the UUID still parses, so the \r
    // does not end up in it.
    for (const std::string& t : {text, crlf}) {
        auto r = parse_node_enrollment_record(t);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->node_uuid_timestamp_ms, 12u);
        EXPECT_EQ(r->time_attestation.source, "kivinfo/time-pending");
        EXPECT_EQ(r->time_attestation.signature, "pending-x");
        EXPECT_EQ(r->node_uuid_v7, uuid(kNode));
    }
    // Surrounding quotes go: they cannot be part of a value read back.
    NodeEnrollmentRecord quoted = sample_record();
    // Renders as "seed_signature": ""s"", and the reader strips the outer quotes, giving s rather
    // than the stored value.
    quoted.seed_signature = "\"s\"";
    auto back = parse_node_enrollment_record(render_node_enrollment_record(quoted));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->seed_signature, "s");
}

// Drops the line holding the key from a text.
std::string without_key(std::string text, const std::string& key) {
    auto at = text.find("\"" + key + "\"");
    KIV_ASSERT(at != std::string::npos);
    auto start = text.rfind('\n', at) + 1;
    auto end = text.find('\n', at) + 1;
    return text.erase(start, end - start);
}

// Unlike without_key, end stops before the \n, so only the line's content is replaced and
// value_line must bring its own indent and trailing comma.
std::string with_value(std::string text, const std::string& key, const std::string& value_line) {
    auto at = text.find("\"" + key + "\"");
    KIV_ASSERT(at != std::string::npos);
    auto start = text.rfind('\n', at) + 1;
    auto end = text.find('\n', at);
    return text.replace(start, end - start, value_line);
}

// The cases follow the reader's field order; where two keys are missing, the expected error names
// the one read first.
TEST(GovernanceParse, PendingRecordFailuresInReadOrder) {
    struct Case {
        std::string text;
        const char* error;
    };
    const std::string t = kSampleRecordText;
    // Empty text and "{\n}\n" both fail on node_uuid_v7, which the record reader checks before
    // network_id.
    const Case cases[] = {
        {"", "record missing string field node_uuid_v7"},
        {"{\n}\n", "record missing string field node_uuid_v7"},
        {with_value(t, "node_uuid_v7", "  \"node_uuid_v7\": \"0190\","), "node UUID must contain 32 hexadecimal digits"},
        {with_value(t, "node_uuid_v7", "  \"node_uuid_v7\": \"01900000000060008000000000000001\","),
         "node UUID is not version 7"},
        // The UUID comes first even though network_id is the first line.
        {without_key(without_key(t, "network_id"), "node_uuid_v7"), "record missing string field node_uuid_v7"},
        {without_key(t, "network_id"), "record missing string field network_id"},
        {without_key(t, "node_uuid_timestamp_ms"), "record missing integer field node_uuid_timestamp_ms"},
        {with_value(t, "node_uuid_timestamp_ms", "  \"node_uuid_timestamp_ms\": -1,"),
         "record field node_uuid_timestamp_ms is not a valid u64"},
        {with_value(t, "kiv_info_time_ms", "  \"kiv_info_time_ms\" 1,"), "record field kiv_info_time_ms is malformed"},
        {without_key(t, "kiv_info_source"), "record missing string field kiv_info_source"},
        {without_key(t, "kiv_info_issued_at_unix_ms"), "record missing integer field kiv_info_issued_at_unix_ms"},
        {without_key(t, "kiv_info_valid_until_unix_ms"),
         "record missing integer field kiv_info_valid_until_unix_ms"},
        {without_key(t, "kiv_info_nonce"), "record missing string field kiv_info_nonce"},
        {without_key(t, "kiv_info_signature"), "record missing string field kiv_info_signature"},
        {without_key(t, "seed_observed_at_unix_ms"), "record missing integer field seed_observed_at_unix_ms"},
        {without_key(t, "installer_sha256"), "record missing string field installer_sha256"},
        {without_key(t, "runtime_sha256"), "record missing string field runtime_sha256"},
        {without_key(t, "device_public_key"), "record missing string field device_public_key"},
        {without_key(without_key(t, "device_public_key"), "seed_signature"),
         "record missing string field device_public_key"},
        {without_key(t, "seed_signature"), "record missing string field seed_signature"},
    };
    // ASSERT_FALSE streams the expected error so a case that parses by mistake can be identified.
    for (const Case& c : cases) {
        auto r = parse_node_enrollment_record(c.text);
        ASSERT_FALSE(r.ok()) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
}

// The declaration reader starts at network_id, unlike the record reader, so empty text reports
// network_id here.
TEST(GovernanceParse, DeclarationFailuresInReadOrder) {
    struct Case {
        std::string text;
        const char* error;
    };
    const std::string t = kSampleDeviceText;
    // The order runs network_id, node_uuid_v7, device_public_key, founder UUID, declared_at,
    // capabilities, founder_signature.
    const Case cases[] = {
        {"", "record missing string field network_id"},
        {without_key(t, "network_id"), "record missing string field network_id"},
        {without_key(t, "node_uuid_v7"), "record missing string field node_uuid_v7"},
        {with_value(t, "node_uuid_v7", "  \"node_uuid_v7\": \"0190000000007000800000000000000g\","),
         "node UUID contains non-hexadecimal digits"},
        {without_key(t, "device_public_key"), "record missing string field device_public_key"},
        {without_key(t, "declared_by_founder_node_uuid_v7"),
         "record missing string field declared_by_founder_node_uuid_v7"},
        {with_value(t, "declared_by_founder_node_uuid_v7",
                    "  \"declared_by_founder_node_uuid_v7\": \"01900000000270000000000000000003\","),
         "node UUID has invalid RFC 4122 variant"},
        {without_key(t, "declared_at_unix_ms"), "record missing integer field declared_at_unix_ms"},
        {without_key(t, "allowed_capabilities"), "record missing string field allowed_capabilities"},
        {with_value(t, "allowed_capabilities", "  \"allowed_capabilities\": \"runtime-signing,bogus\","),
         "unknown secret capability: bogus"},
        {with_value(t, "allowed_capabilities", "  \"allowed_capabilities\": \"runtime-signing,\","),
         "unknown secret capability: "},
        // Every earlier key is read before the last one is missed.
        {without_key(t, "founder_signature"), "record missing string field founder_signature"},
    };
    for (const Case& c : cases) {
        auto r = parse_declared_development_device(c.text);
        ASSERT_FALSE(r.ok()) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
}

// ---- Writers ----

std::vector<std::string> dir_names(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// TempHome gives a fresh home_ and the init_persist, layout, read and write helpers used below;
// status() is the kivnode/status directory under that home.
class GovernanceWriteTest : public testing::TempHome {
protected:
    fs::path status() const { return home_ / "kivnode" / "status"; }
};

// The pending record is written through layout(), while decision writers take home_ directly.
TEST_F(GovernanceWriteTest, EnrollmentFilesAndTheirOutcomes) {
    init_persist();
    ASSERT_TRUE(write_pending_node_enrollment(layout(), sample_record()).ok());
    fs::path dir = status() / "enrollment";
    // The pending file goes to status/enrollment/pending-node-enrollment.json with exactly the
    // sample text.
    EXPECT_EQ(read(dir / "pending-node-enrollment.json"), kSampleRecordText);

    auto rejected = write_node_enrollment_decision(home_, rejected_enrollment({ER::NetworkMismatch}));
    ASSERT_TRUE(rejected.ok()) << rejected.error();
    // The returned value is the path of the file written.
    EXPECT_EQ(*rejected, dir / "rejected-node-enrollment.json");

    // An accepted decision lies beside the rejected one; neither removes the other.
    auto accepted = write_node_enrollment_decision(home_, accepted_enrollment());
    ASSERT_TRUE(accepted.ok()) << accepted.error();
    EXPECT_EQ(*accepted, dir / "accepted-node-enrollment.json");
    EXPECT_EQ(read(*accepted), render_node_enrollment_decision(accepted_enrollment()));

    // A second rejected decision replaces the first.
    auto again = write_node_enrollment_decision(home_, rejected_enrollment({ER::MissingSeedSignature}));
    ASSERT_TRUE(again.ok()) << again.error();
    // The second rejected decision returns the same path as the first and its content now holds
    // only missing_seed_signature.
    EXPECT_EQ(*again, *rejected);
    EXPECT_EQ(read(*again), render_node_enrollment_decision(rejected_enrollment({ER::MissingSeedSignature})));

    // Exactly three files remain: pending, accepted and one rejected, with no temporary files.
    EXPECT_EQ(dir_names(dir), (std::vector<std::string>{"accepted-node-enrollment.json",
                                                        "pending-node-enrollment.json",
                                                        "rejected-node-enrollment.json"}));
}

TEST_F(GovernanceWriteTest, DeclarationAndKeyGrantPaths) {
    init_persist();
    auto declared = write_declared_development_device(home_, sample_device());
    ASSERT_TRUE(declared.ok()) << declared.error();
    // Compares path_text forms so the whole path is checked; the file is named after the device's
    // node UUID.
    EXPECT_EQ(kiv_base::path_text(*declared),
              kiv_base::path_text(home_) +
                  "/kivnode/status/governance/development-devices/01900000000070008000000000000001.json");
    EXPECT_EQ(read(*declared), kSampleDeviceText);

    fs::path grants = status() / "governance" / "key-grants";
    auto accepted = write_development_key_grant_decision(home_, accepted_grant());
    ASSERT_TRUE(accepted.ok()) << accepted.error();
    // Grant files are named node UUID, dashed capability name, then accepted or rejected.
    EXPECT_EQ(*accepted, grants / "01900000000070008000000000000001-runtime-signing-accepted.json");
    EXPECT_EQ(read(*accepted), render_development_key_grant_decision(accepted_grant()));

    DevelopmentKeyGrantDecision rejected = rejected_grant({GR::DeviceNotDeclared});
    // Changes the capability on the Rejected alternative through std::get, so this decision gets
    // its own file next to the accepted one.
    std::get<DevelopmentKeyGrantDecision::Rejected>(rejected.value).capability = Cap::SeedEnrollmentSigning;
    auto other = write_development_key_grant_decision(home_, rejected);
    ASSERT_TRUE(other.ok()) << other.error();
    EXPECT_EQ(*other, grants / "01900000000070008000000000000001-seed-enrollment-signing-rejected.json");

    EXPECT_EQ(dir_names(grants),
              (std::vector<std::string>{"01900000000070008000000000000001-runtime-signing-accepted.json",
                                        "01900000000070008000000000000001-seed-enrollment-signing-rejected.json"}));
}

// init_persist() is not called here, so the home lacks the persist tree.
TEST_F(GovernanceWriteTest, HomeWithoutPersistTreeFailsAndCreatesNothing) {
    const std::string want = "standard KIV persist is incomplete or not running: ";
    auto a = write_node_enrollment_decision(home_, accepted_enrollment());
    auto b = write_declared_development_device(home_, sample_device());
    auto c = write_development_key_grant_decision(home_, accepted_grant());
    // Only the prefix is compared, since the rest of each message varies; afterwards the home must
    // still be empty.
    for (const std::string& e : {a.error(), b.error(), c.error()}) EXPECT_EQ(e.substr(0, want.size()), want) << e;
    EXPECT_TRUE(dir_names(home_).empty());
}

// Plain files at status/enrollment and status/governance block the directories the writers need.
TEST_F(GovernanceWriteTest, DirectoryAndFileFailuresCarryTheirTexts) {
    init_persist();
    // A file where the directory should be, then a directory where the file should be.
    write(status() / "enrollment", "x");
    // One file here blocks both development-devices and key-grants, which live under governance.
    write(status() / "governance", "x");
    struct Case {
        const char* name;
        std::string error;
        const char* prefix;
    };
    auto pending = write_pending_node_enrollment(layout(), sample_record());
    ASSERT_FALSE(pending.ok());
    auto decision = write_node_enrollment_decision(home_, accepted_enrollment());
    auto device = write_declared_development_device(home_, sample_device());
    auto grant = write_development_key_grant_decision(home_, accepted_grant());
    // All three must fail; a success would leave nothing to check below.
    ASSERT_FALSE(decision.ok() || device.ok() || grant.ok());
    const Case dir_cases[] = {
        {"pending", pending.error(), "create enrollment dir failed: "},
        {"decision", decision.error(), "create enrollment dir failed: "},
        {"device", device.error(), "create development device dir failed: "},
        {"grant", grant.error(), "create key grant dir failed: "},
    };
    for (const Case& c : dir_cases) {
        // rfind(prefix, 0) == 0 checks the error starts with the prefix; each error must also
        // carry an "(os error " part.
        EXPECT_EQ(c.error.rfind(c.prefix, 0), 0u) << c.name << ": " << c.error;
        EXPECT_NE(c.error.find("(os error "), std::string::npos) << c.name << ": " << c.error;
    }

    // The blocking files go, and create_directories then makes directories at the exact target
    // file paths (with their parents), so directory creation works but the file writes fail.
    fs::remove(status() / "enrollment");
    fs::remove(status() / "governance");
    for (const fs::path& p :
         {status() / "enrollment" / "pending-node-enrollment.json", status() / "enrollment" / "accepted-node-enrollment.json",
          status() / "governance" / "development-devices" / (std::string(kNode) + ".json"),
          status() / "governance" / "key-grants" / (std::string(kNode) + "-runtime-signing-accepted.json")})
        fs::create_directories(p);
    // The same four writes now fail at the file step instead of the directory step.
    auto pending2 = write_pending_node_enrollment(layout(), sample_record());
    ASSERT_FALSE(pending2.ok());
    auto decision2 = write_node_enrollment_decision(home_, accepted_enrollment());
    auto device2 = write_declared_development_device(home_, sample_device());
    auto grant2 = write_development_key_grant_decision(home_, accepted_grant());
    ASSERT_FALSE(decision2.ok() || device2.ok() || grant2.ok());
    // Each writer reports its own file-step prefix, different from its directory-step prefix
    // above.
    const Case file_cases[] = {
        {"pending", pending2.error(), "write pending node enrollment failed: "},
        {"decision", decision2.error(), "write enrollment decision failed: "},
        {"device", device2.error(), "write development device declaration failed: "},
        {"grant", grant2.error(), "write development key grant decision failed: "},
    };
    // Same starts-with and os-error checks as for the directory failures.
    for (const Case& c : file_cases) {
        EXPECT_EQ(c.error.rfind(c.prefix, 0), 0u) << c.name << ": " << c.error;
        EXPECT_NE(c.error.find("(os error "), std::string::npos) << c.name << ": " << c.error;
    }
    // No temporary file is left behind by a failed write.
    EXPECT_EQ(dir_names(status() / "enrollment"),
              (std::vector<std::string>{"accepted-node-enrollment.json", "pending-node-enrollment.json"}));
}

}  // namespace
}  // namespace kiv_node
