/*
 * Exercises the node governance layer end to end: staging writes a pending enrollment record under
 * the home's enrollment status directory, parsing reads it back, evaluation checks it against the
 * testnet manifest and the seed's observation time, and the decision is written to its own file.
 * The founder key repository policy and development key request evaluation are tested the same
 * way, as a function of policy, declared devices and request. Shared builders (parsed_attestation,
 * staged_record, device, request) produce a passing baseline that each table row edits in one way.
 * A rejection must list every failing check in the order the evaluator runs them, duplicates
 * included.
 */
#include "kiv_node/governance.h"

#include <cstdint>
#include <filesystem>
#include <limits>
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

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kA = 1700000000500;  // the attested time
constexpr std::uint64_t kV = 1700000060000;  // its valid-until

// All random bytes are zero except the last, which is set to tag, so two UUIDs at the same
// millisecond differ only by tag. The optional is dereferenced directly, so callers here pass only
// times below 2^48, the largest being 2^48 - 1.
NodeUuidV7 uuid_at(std::uint64_t unix_ms, std::uint8_t tag = 1) {
    std::array<std::uint8_t, 10> random{};
    random[9] = tag;
    return *NodeUuidV7::from_unix_ms_and_random(unix_ms, random);
}

// The founder pair shares millisecond 2 and the requester pair millisecond 3, and each pair
// differs only by tag, so equality checks compare whole UUIDs rather than their time prefix.
const NodeUuidV7 kSeedUuid = uuid_at(1, 0xa1);
const NodeUuidV7 kFounderUuid = uuid_at(2, 0xf0);
const NodeUuidV7 kOtherFounderUuid = uuid_at(2, 0xf1);
const NodeUuidV7 kRequester = uuid_at(3, 0x11);
const NodeUuidV7 kOtherNode = uuid_at(3, 0x22);

// The parsed unix_ms and valid-until equal kA and kV. The signature is non-blank and the source
// has no pending marker, so this attestation passes the evaluator's signature check unless a row
// edits it. KIV_ASSERT stops the test if the fixed text ever fails to parse.
GovernedTimeAttestation parsed_attestation() {
    auto a = kiv_governed_time::parse_kiv_info_time_response(
        "unix_ms=1700000000500\nissued_at_unix_ms=1700000000000\nvalid_until_unix_ms=1700000060000\n"
        "source=kivinfo/time\nnonce=n-1\nsignature=sig\n");
    KIV_ASSERT(a.ok());
    return *a;
}

// As staging would leave it, minted at the attested time.
NodeEnrollmentRecord staged_record() {
    NodeEnrollmentRecord r;
    r.network_id = "kiv-testnet-001";
    r.time_attestation = parsed_attestation();
    r.installer_sha256 = "inst";
    r.runtime_sha256 = "rt";
    r.device_public_key = "dev-key";
    // Evaluation never tests this placeholder; it tests the seed signature argument instead, as
    // the placeholder-in-the-record row shows.
    r.seed_signature = "pending-seed-signature";
    // Default tag 1 and time kA put the UUID's time prefix exactly on the attested time, so zero
    // tolerances pass.
    r.node_uuid_v7 = uuid_at(kA);
    r.node_uuid_timestamp_ms = kA;
    r.seed_observed_at_unix_ms = 0;
    return r;
}

// Its network_id is kiv-testnet-001, as the written decision in the round test shows, matching
// every baseline here.
const KivNetworkManifest kManifest = KivNetworkManifest::default_testnet();

// ---- Staging ----

class StagingTest : public testing::TempHome {
protected:
    fs::path pending_path() const {
        return home_ / "kivnode" / "status" / "enrollment" / "pending-node-enrollment.json";
    }
    // Fixes the network and texts so that only the attestation varies between calls.
    kiv_base::Result<NodeEnrollmentRecord, std::string> stage(GovernedTimeAttestation a) {
        return stage_pending_node_enrollment(home_, "kiv-testnet-001", std::move(a), "inst", "rt", "dev-key");
    }
};

TEST_F(StagingTest, MintsAtTheAttestedTimeAndWritesThePendingFile) {
    // Without the persist tree, staging fails validation, as FailuresWriteNothing shows.
    init_persist();
    auto first = stage(parsed_attestation());
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first->network_id, "kiv-testnet-001");
    EXPECT_EQ(first->time_attestation, parsed_attestation());
    EXPECT_EQ(first->installer_sha256, "inst");
    EXPECT_EQ(first->runtime_sha256, "rt");
    EXPECT_EQ(first->device_public_key, "dev-key");
    EXPECT_EQ(first->seed_signature, "pending-seed-signature");
    EXPECT_EQ(first->node_uuid_v7.timestamp_ms(), kA);
    EXPECT_EQ(first->node_uuid_timestamp_ms, kA);
    EXPECT_EQ(first->seed_observed_at_unix_ms, 0u);
    // The high nibble of byte 6 is the UUID version field, and 7 marks a version 7 UUID.
    EXPECT_EQ(first->node_uuid_v7.bytes()[6] >> 4, 7);
    EXPECT_EQ(read(pending_path()), render_node_enrollment_record(*first));

    // The file reads back as the returned record.
    auto back = parse_node_enrollment_record(read(pending_path()));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, *first);

    // Staging again mints another UUID and replaces the file.
    auto second = stage(parsed_attestation());
    ASSERT_TRUE(second.ok()) << second.error();
    // Both stagings use the same attested time, so the different UUID must come from fresh random
    // bits, not from the clock.
    EXPECT_NE(second->node_uuid_v7, first->node_uuid_v7);
    EXPECT_EQ(read(pending_path()), render_node_enrollment_record(*second));
}

// Staging copies these texts verbatim without blank checks; evaluation is where blank hashes and
// keys become rejection reasons.
TEST_F(StagingTest, BlankTextsAreTakenAsGiven) {
    init_persist();
    auto r = stage_pending_node_enrollment(home_, "other-net", parsed_attestation(), "", " ", "\t");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->network_id, "other-net");
    EXPECT_EQ(r->installer_sha256, "");
    EXPECT_EQ(r->runtime_sha256, " ");
    EXPECT_EQ(r->device_public_key, "\t");
}

TEST_F(StagingTest, FailuresWriteNothing) {
    // No persist tree: the validation's text, and no directory made.
    auto unvalidated = stage(parsed_attestation());
    // Persist validation runs before any directory is made, so kivnode stays absent. rfind(prefix,
    // 0) == 0 checks that the error starts with that prefix.
    ASSERT_FALSE(unvalidated.ok());
    EXPECT_EQ(unvalidated.error().rfind("standard KIV persist is incomplete or not running: ", 0), 0u)
        << unvalidated.error();
    EXPECT_FALSE(fs::exists(home_ / "kivnode"));

    init_persist();
    // A time the UUID's 48-bit field cannot hold is refused, not truncated.
    GovernedTimeAttestation late = parsed_attestation();
    // 2^48 = 281474976710656 ms is one past the field's largest value, and the error echoes the
    // full value.
    late.unix_ms = std::uint64_t{1} << 48;
    auto refused = stage(late);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "node UUID time 281474976710656 ms does not fit in 48 bits");
    EXPECT_FALSE(fs::exists(pending_path()));
    late.unix_ms = kMax;
    // kMax is refused with its full decimal value instead of being wrapped to a small time.
    EXPECT_EQ(stage(late).error(), "node UUID time 18446744073709551615 ms does not fit in 48 bits");

    // 2^48 - 1 is the largest accepted time and is stored unchanged.
    late.unix_ms = (std::uint64_t{1} << 48) - 1;
    auto last = stage(late);
    ASSERT_TRUE(last.ok()) << last.error();
    EXPECT_EQ(last->node_uuid_timestamp_ms, (std::uint64_t{1} << 48) - 1);

    // The enrollment directory cannot be made.
    fs::remove_all(home_ / "kivnode" / "status" / "enrollment");
    // A regular file where the directory should be makes directory creation fail.
    write(home_ / "kivnode" / "status" / "enrollment", "x");
    auto blocked = stage(parsed_attestation());
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error().rfind("create enrollment dir failed: ", 0), 0u) << blocked.error();
}

// ---- Enrollment evaluation ----

TEST(NodeUuidTimePrefix, InclusiveAndWithoutOverflow) {
    // A row passes when the gap between uuid_ms and attested_ms is at most the tolerance,
    // inclusive on both sides: with tolerance 5, a gap of 5 passes and 6 fails, whether early or
    // late. The last three rows put the gap at the top of the 64-bit range, where adding the
    // tolerance to the UUID time lands exactly on kMax. The final row's tolerance is one short, so
    // it must fail.
    struct Case {
        std::uint64_t uuid_ms, attested_ms, tolerance;
        bool want;
    };
    const Case cases[] = {
        {kA, kA, 0, true},
        {kA + 5, kA, 5, true},
        {kA + 6, kA, 5, false},
        {kA - 5, kA, 5, true},
        {kA - 6, kA, 5, false},
        {0, kMax, kMax, true},
        {(std::uint64_t{1} << 48) - 1, kMax, kMax - ((std::uint64_t{1} << 48) - 1), true},
        {(std::uint64_t{1} << 48) - 1, kMax, kMax - (std::uint64_t{1} << 48), false},
    };
    for (const Case& c : cases) {
        GovernedTimeAttestation a = parsed_attestation();
        // Only unix_ms changes; the attestation's other fields do not enter this check.
        a.unix_ms = c.attested_ms;
        EXPECT_EQ(node_uuid_timestamp_within_attestation(uuid_at(c.uuid_ms), a, c.tolerance), c.want)
            << c.uuid_ms << " " << c.attested_ms << " " << c.tolerance;
    }
}

TEST(EnrollmentEvaluation, AcceptedCarriesTheRecordAndTheSeedsView) {
    NodeEnrollmentRecord record = staged_record();
    record.node_uuid_timestamp_ms = 99;  // as stored, copied, never compared
    // Zero tolerances pass because the UUID time, the attested time and the seed observation are
    // all kA, inside [kA, kV].
    auto d = evaluate_node_enrollment(record, kManifest, kSeedUuid, kA, 0, 0, "seed-sig");
    NodeEnrollmentDecision::Accepted want;
    want.network_id = "kiv-testnet-001";
    want.time_attestation = parsed_attestation();
    want.installer_sha256 = "inst";
    want.runtime_sha256 = "rt";
    want.device_public_key = "dev-key";
    // The seed signature comes from the argument, not from the record's placeholder.
    want.seed_signature = "seed-sig";
    want.node_uuid_v7 = record.node_uuid_v7;
    want.node_uuid_timestamp_ms = 99;
    want.seed_node_uuid_v7 = kSeedUuid;
    // The seed_observed_at and accepted_at fields both take the seed observation argument.
    want.seed_observed_at_unix_ms = kA;
    want.accepted_at_unix_ms = kA;
    EXPECT_EQ(d, NodeEnrollmentDecision{want});
}

TEST(EnrollmentEvaluation, RejectedCarriesReasonsAndTheSeedsView) {
    NodeEnrollmentRecord record = staged_record();
    // kA + 7 lies inside the window even without the 300000 ms tolerance, so the only failure is
    // the seed signature " \t", which counts as blank.
    auto d = evaluate_node_enrollment(record, kManifest, kSeedUuid, kA + 7, 300000, 300000, " \t");
    NodeEnrollmentDecision::Rejected want;
    want.network_id = "kiv-testnet-001";
    want.reasons = {ER::MissingSeedSignature};
    // The blank signature is kept in the rejection as given, and rejected_at equals the seed
    // observation time.
    want.seed_signature = " \t";
    want.node_uuid_v7 = record.node_uuid_v7;
    want.seed_node_uuid_v7 = kSeedUuid;
    want.seed_observed_at_unix_ms = kA + 7;
    want.rejected_at_unix_ms = kA + 7;
    EXPECT_EQ(d, NodeEnrollmentDecision{want});
}

// As the rows show, the seed observation must lie within the seed tolerance of the span from the
// attested time to valid-until, both ends inclusive. kV passes at tolerance 0 and kV + 1 fails. kA
// - 1 fails at tolerance 0 but passes at 1. Sums at the top of the range do not wrap: with
// valid-until kV and tolerance 1, a seed at kMax still fails.
TEST(EnrollmentEvaluation, ReasonsInCheckOrder) {
    struct Case {
        const char* name;
        void (*edit)(NodeEnrollmentRecord&);
        std::uint64_t seed_observed;
        std::uint64_t uuid_tolerance;
        std::uint64_t seed_tolerance;
        const char* seed_signature;
        std::vector<ER> want;
    };
    auto none = [](NodeEnrollmentRecord&) {};
    // For the time signature, an exact lowercase "pending-" prefix or blank text counts as
    // unsigned, while a leading blank or a capital P makes it a signature. A source of
    // kivinfo/time-pending also counts as pending. Editing node_uuid_timestamp_ms changes nothing,
    // because the UUID's own prefix is what gets compared.
    const Case cases[] = {
        {"all good, tolerances 0", none, kA, 0, 0, "seed-sig", {}},
        {"seed sees the last valid moment", none, kV, 0, 0, "seed-sig", {}},
        {"valid-until before the attested time",
         [](NodeEnrollmentRecord& r) { r.time_attestation.valid_until_unix_ms = kA - 1; }, kA, 0, 0, "seed-sig",
         {ER::KivInfoTimeOutsideSeedObservedTolerance}},
        {"seed one ms early", none, kA - 1, 0, 0, "seed-sig", {ER::KivInfoTimeOutsideSeedObservedTolerance}},
        {"seed one ms early, tolerance 1", none, kA - 1, 0, 1, "seed-sig", {}},
        {"seed after validity", none, kV + 1, 0, 0, "seed-sig", {ER::KivInfoTimeOutsideSeedObservedTolerance}},
        {"seed at the end of time, tolerance 1: no wrap, second half fires", none, kMax, 0, 1, "seed-sig",
         {ER::KivInfoTimeOutsideSeedObservedTolerance}},
        {"seed and validity at the end of time",
         [](NodeEnrollmentRecord& r) { r.time_attestation.valid_until_unix_ms = kMax - 1; }, kMax, 0, 1,
         "seed-sig", {}},
        {"attested time at the end of time: the seed sum saturates",
         [](NodeEnrollmentRecord& r) {
             // With the attested time and valid-until both at kMax, a seed at kMax - 1 plus
             // tolerance 1 reaches kMax without wrapping. The UUID tolerance kMax lets the kA UUID
             // pass against an attested kMax.
             r.time_attestation.unix_ms = kMax;
             r.time_attestation.valid_until_unix_ms = kMax;
         },
         kMax - 1, kMax, 1, "seed-sig", {}},
        {"pending- signature",
         [](NodeEnrollmentRecord& r) { r.time_attestation.signature = "pending-x"; }, kA, 0, 0, "seed-sig",
         {ER::UnsignedOrPendingKivInfoTime}},
        {"pending- after a blank is a signature",
         [](NodeEnrollmentRecord& r) { r.time_attestation.signature = " pending-x"; }, kA, 0, 0, "seed-sig", {}},
        {"Pending- with a capital is a signature",
         [](NodeEnrollmentRecord& r) { r.time_attestation.signature = "Pending-x"; }, kA, 0, 0, "seed-sig", {}},
        {"blank signature", [](NodeEnrollmentRecord& r) { r.time_attestation.signature = " \n\t"; }, kA, 0, 0,
         "seed-sig", {ER::UnsignedOrPendingKivInfoTime}},
        {"pending source",
         [](NodeEnrollmentRecord& r) { r.time_attestation.source = "kivinfo/time-pending"; }, kA, 0, 0,
         "seed-sig", {ER::UnsignedOrPendingKivInfoTime}},
        {"UUID 5 ms late, tolerance 5", [](NodeEnrollmentRecord& r) { r.node_uuid_v7 = uuid_at(kA + 5); }, kA, 5,
         5, "seed-sig", {}},
        {"UUID 5 ms late, tolerance 4", [](NodeEnrollmentRecord& r) { r.node_uuid_v7 = uuid_at(kA + 5); }, kA, 4,
         5, "seed-sig", {ER::NodeUuidTimeOutsideTolerance}},
        {"stored time prefix edited: no effect", [](NodeEnrollmentRecord& r) { r.node_uuid_timestamp_ms = 1; }, kA,
         0, 0, "seed-sig", {}},
        {"placeholder in the record, blank argument", none, kA, 0, 0, "", {ER::MissingSeedSignature}},
        {"everything fails",
         [](NodeEnrollmentRecord& r) {
             // All eight checks fail here: another network, an empty time signature, a UUID at
             // time 0 against kA, a seed at 0 before kA, and blank texts. The ideographic space
             // counts as blank, as does the tab seed signature. The expected list gives the check
             // order.
             r.network_id = "kiv-testnet-002";
             r.time_attestation.signature = "";
             r.node_uuid_v7 = uuid_at(0);
             r.installer_sha256 = " ";
             r.runtime_sha256 = "";
             r.device_public_key = "\u3000";
         },
         0, 0, 0, "\t",
         {ER::NetworkMismatch, ER::UnsignedOrPendingKivInfoTime, ER::NodeUuidTimeOutsideTolerance,
          ER::KivInfoTimeOutsideSeedObservedTolerance, ER::MissingInstallerSha256, ER::MissingRuntimeSha256,
          ER::MissingDevicePublicKey, ER::MissingSeedSignature}},
    };
    for (const Case& c : cases) {
        NodeEnrollmentRecord record = staged_record();
        // Each row edits a fresh baseline, so edits never leak between rows.
        c.edit(record);
        auto d = evaluate_node_enrollment(record, kManifest, kSeedUuid, c.seed_observed, c.uuid_tolerance,
                                          c.seed_tolerance, c.seed_signature);
        // An empty reason list means the decision must be Accepted.
        if (c.want.empty()) {
            EXPECT_TRUE(std::holds_alternative<NodeEnrollmentDecision::Accepted>(d.value)) << c.name;
        } else {
            auto* r = std::get_if<NodeEnrollmentDecision::Rejected>(&d.value);
            // ASSERT ends the test at a wrong variant before r is dereferenced.
            ASSERT_NE(r, nullptr) << c.name;
            EXPECT_EQ(r->reasons, c.want) << c.name;
        }
    }
}

class EnrollmentRoundTest : public testing::TempHome {};

// Round trip through the disk: stage, parse the pending file, evaluate the parsed record, then
// write the decision.
TEST_F(EnrollmentRoundTest, StagedFileEvaluatesAndItsDecisionIsWritten) {
    init_persist();
    auto staged = stage_pending_node_enrollment(home_, kManifest.network_id, parsed_attestation(), "inst", "rt",
                                                "dev-key");
    ASSERT_TRUE(staged.ok()) << staged.error();
    fs::path enrollment = home_ / "kivnode" / "status" / "enrollment";
    auto record = parse_node_enrollment_record(read(enrollment / "pending-node-enrollment.json"));
    ASSERT_TRUE(record.ok()) << record.error();
    auto decision = evaluate_node_enrollment(*record, kManifest, kSeedUuid, kA, 0, 0, "seed-sig");
    ASSERT_TRUE(std::holds_alternative<NodeEnrollmentDecision::Accepted>(decision.value));
    auto path = write_node_enrollment_decision(home_, decision);
    ASSERT_TRUE(path.ok()) << path.error();
    // An accepted decision goes to accepted-node-enrollment.json, beside the pending file.
    EXPECT_EQ(*path, enrollment / "accepted-node-enrollment.json");
    // The accepted file has exactly these keys in this order. The device public key, the time
    // attestation and the stored UUID time are not written.
    EXPECT_EQ(read(*path), "{\n"
                           "  \"decision\": \"accepted\",\n"
                           "  \"network_id\": \"kiv-testnet-001\",\n"
                           "  \"node_uuid_v7\": \"" + staged->node_uuid_v7.to_string() + "\",\n"
                           "  \"seed_node_uuid_v7\": \"" + kSeedUuid.to_string() + "\",\n"
                           "  \"seed_observed_at_unix_ms\": 1700000000500,\n"
                           "  \"accepted_at_unix_ms\": 1700000000500,\n"
                           "  \"installer_sha256\": \"inst\",\n"
                           "  \"runtime_sha256\": \"rt\",\n"
                           "  \"seed_signature\": \"seed-sig\"\n"
                           "}\n");
}

// ---- Founder policy and key requests ----

TEST(FounderPolicy, HoldsEverythingAsSoleAuthority) {
    // The policy is built from its arguments alone.
    FounderKeyRepositoryPolicy p = founder_key_repository_policy("/h", "kiv-testnet-001", kFounderUuid);
    EXPECT_EQ(p.network_id, "kiv-testnet-001");
    // The repository root is the home's kivnode/persist/secrets.
    EXPECT_EQ(kiv_base::path_text(p.repository_root), "/h/kivnode/persist/secrets");
    // The founder holds all six capabilities, in this order.
    EXPECT_EQ(p.held_capabilities, (std::vector<Cap>{Cap::HetznerApi, Cap::BunnyArtifactWrite, Cap::NamecheapDns,
                                                     Cap::KivInfoPublish, Cap::RuntimeSigning,
                                                     Cap::SeedEnrollmentSigning}));
    EXPECT_EQ(p.founder_node_uuid, kFounderUuid);
    EXPECT_TRUE(p.sole_initial_authority);
    // Nothing is looked at or made.
    EXPECT_FALSE(fs::exists("/h/kivnode"));
}

// Baseline device for kRequester, declared and signed by kFounderUuid. It allows two capabilities,
// one of them the capability request() asks for.
DeclaredDevelopmentDevice device(NodeUuidV7 node = kRequester) {
    DeclaredDevelopmentDevice d;
    d.network_id = "kiv-testnet-001";
    d.device_public_key = "dev-key";
    d.allowed_capabilities = {Cap::HetznerApi, Cap::RuntimeSigning};
    d.founder_signature = "founder-sig";
    d.node_uuid_v7 = node;
    d.declared_by_founder_node_uuid_v7 = kFounderUuid;
    d.declared_at_unix_ms = 1;
    return d;
}

// The session and requesting node are both kRequester, and RuntimeSigning is both held by the
// founder and allowed for the device, so this request passes.
DevelopmentKeyRequest request() {
    DevelopmentKeyRequest r;
    r.network_id = "kiv-testnet-001";
    r.request_signature = "req-sig";
    r.transport_session = "sess-1";
    r.session_node_uuid = kRequester;
    r.requesting_node_uuid = kRequester;
    r.capability = Cap::RuntimeSigning;
    return r;
}

TEST(KeyRequestEvaluation, AcceptedCarriesSessionFounderAndReference) {
    auto policy = founder_key_repository_policy("/h", "kiv-testnet-001", kFounderUuid);
    // The first declared device belongs to kOtherNode and is passed over, so the device is found
    // by node UUID, not by position. The accepted decision carries the reference argument, the
    // session id and the policy's founder UUID.
    auto d = evaluate_development_key_request(policy, {device(kOtherNode), device()}, request(), "vault://ref");
    DevelopmentKeyGrantDecision::Accepted want;
    want.network_id = "kiv-testnet-001";
    want.encrypted_secret_ref = "vault://ref";
    want.transport_session_id = "sess-1";
    want.requesting_node_uuid_v7 = kRequester;
    want.granted_by_founder_node_uuid_v7 = kFounderUuid;
    want.capability = Cap::RuntimeSigning;
    EXPECT_EQ(d, DevelopmentKeyGrantDecision{want});
}

TEST(KeyRequestEvaluation, RejectedDropsTheReference) {
    auto policy = founder_key_repository_policy("/h", "kiv-testnet-001", kFounderUuid);
    DevelopmentKeyRequest req = request();
    // The founder holds this capability but the device does not allow it, so only that reason
    // fires. The rejection carries no reference.
    req.capability = Cap::NamecheapDns;
    auto d = evaluate_development_key_request(policy, {device()}, req, "vault://ref");
    DevelopmentKeyGrantDecision::Rejected want;
    want.network_id = "kiv-testnet-001";
    want.reasons = {GR::CapabilityNotAllowedForDevice};
    want.requesting_node_uuid_v7 = kRequester;
    want.capability = Cap::NamecheapDns;
    EXPECT_EQ(d, DevelopmentKeyGrantDecision{want});
}

// Each row starts from a passing baseline and breaks it in a chosen way; the expected list fixes
// both the reasons and their order.
TEST(KeyRequestEvaluation, ReasonsInCheckOrder) {
    struct Case {
        const char* name;
        // Captureless lambdas in the rows convert to this function pointer.
        void (*edit)(FounderKeyRepositoryPolicy&, std::vector<DeclaredDevelopmentDevice>&, DevelopmentKeyRequest&);
        std::vector<GR> want;
    };
    using P = FounderKeyRepositoryPolicy;
    using Ds = std::vector<DeclaredDevelopmentDevice>;
    using R = DevelopmentKeyRequest;
    // An empty session string still counts as a session. Only an absent optional yields
    // NotKivP2pUdpSession, and then the session node is not compared. The request's network is
    // checked against both the policy's and the device's, so a request off both gives
    // NetworkMismatch twice. A different founder or a blank founder signature (a no-break space
    // counts) gives FounderDeclarationMismatch.
    const Case cases[] = {
        {"all good", [](P&, Ds&, R&) {}, {}},
        {"empty session text is a session", [](P&, Ds&, R& r) { r.transport_session = ""; }, {}},
        {"undeclared, unsigned, no session",
         [](P&, Ds& ds, R& r) {
             ds = {device(kOtherNode)};
             r.request_signature = " ";
             r.transport_session.reset();
             r.session_node_uuid = kOtherNode;  // not looked at without a session
         },
         {GR::MissingRequestSignature, GR::NotKivP2pUdpSession, GR::DeviceNotDeclared}},
        {"no devices at all", [](P&, Ds& ds, R&) { ds.clear(); }, {GR::DeviceNotDeclared}},
        {"session bound to another node", [](P&, Ds&, R& r) { r.session_node_uuid = kOtherNode; },
         {GR::SessionNodeMismatch}},
        {"request of another network, device of the policy's",
         [](P&, Ds&, R& r) { r.network_id = "kiv-testnet-002"; }, {GR::NetworkMismatch, GR::NetworkMismatch}},
        {"request and policy of another network than the device",
         [](P& p, Ds&, R& r) {
             p.network_id = "kiv-testnet-002";
             r.network_id = "kiv-testnet-002";
         },
         {GR::NetworkMismatch}},
        {"another founder declared it", [](P&, Ds& ds, R&) { ds[0].declared_by_founder_node_uuid_v7 = kOtherFounderUuid; },
         {GR::FounderDeclarationMismatch}},
        {"blank founder signature", [](P&, Ds& ds, R&) { ds[0].founder_signature = "\u00a0"; },
         {GR::FounderDeclarationMismatch}},
        {"empty allowed list", [](P&, Ds& ds, R&) { ds[0].allowed_capabilities.clear(); },
         {GR::CapabilityNotAllowedForDevice}},
        {"only the first matching device counts",
         [](P&, Ds& ds, R&) {
             // Device lookup stops at the first entry for the requesting node, so the valid second
             // entry for kRequester is never reached.
             ds[0].declared_by_founder_node_uuid_v7 = kOtherFounderUuid;
             ds.push_back(device());
         },
         {GR::FounderDeclarationMismatch}},
        {"policy built otherwise",
         [](P& p, Ds&, R&) {
             // Clearing sole authority and dropping the requested capability yields two reasons,
             // in this order.
             p.sole_initial_authority = false;
             p.held_capabilities = {Cap::HetznerApi};
         },
         {GR::FounderRepositoryNotSoleInitialAuthority, GR::CapabilityNotHeldByFounder}},
        {"everything fails",
         [](P& p, Ds& ds, R& r) {
             // Everything fails that can fail while a device is present and a session is given.
             // The expected list is the full check order, with NetworkMismatch at two points.
             // DeviceNotDeclared and NotKivP2pUdpSession are absent because a device is declared
             // and a session exists.
             p.sole_initial_authority = false;
             p.held_capabilities.clear();
             r.network_id = "kiv-testnet-002";
             r.request_signature = "";
             r.session_node_uuid = kOtherNode;
             ds[0].founder_signature = "";
             ds[0].allowed_capabilities = {Cap::HetznerApi};
         },
         {GR::NetworkMismatch, GR::FounderRepositoryNotSoleInitialAuthority, GR::CapabilityNotHeldByFounder,
          GR::MissingRequestSignature, GR::SessionNodeMismatch, GR::NetworkMismatch, GR::FounderDeclarationMismatch,
          GR::CapabilityNotAllowedForDevice}},
    };
    for (const Case& c : cases) {
        // Each row gets a fresh policy, a single baseline device and a baseline request.
        FounderKeyRepositoryPolicy policy = founder_key_repository_policy("/h", "kiv-testnet-001", kFounderUuid);
        std::vector<DeclaredDevelopmentDevice> devices = {device()};
        DevelopmentKeyRequest req = request();
        c.edit(policy, devices, req);
        auto d = evaluate_development_key_request(policy, devices, req, "vault://ref");
        if (c.want.empty()) {
            EXPECT_TRUE(std::holds_alternative<DevelopmentKeyGrantDecision::Accepted>(d.value)) << c.name;
        } else {
            auto* r = std::get_if<DevelopmentKeyGrantDecision::Rejected>(&d.value);
            ASSERT_NE(r, nullptr) << c.name;
            EXPECT_EQ(r->reasons, c.want) << c.name;
        }
    }
}

}  // namespace
}  // namespace kiv_node
