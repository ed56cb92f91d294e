/*
 * Turns node enrollment records, enrollment decisions, declared development devices and
 * development key grant decisions into flat record texts, writes them durably under the node's
 * directory tree, and reads enrollment records and device declarations back. Each writer renders
 * its text with the matching render function and passes it to write_record, which creates the
 * parent directories before the durable atomic write. The home-based writers first call
 * validate_home to turn the home into a layout, while the pending enrollment writer takes a layout
 * directly. Decision types hold a variant of Accepted and Rejected, and both the rendered fields
 * and the file name depend on which alternative is held. Readers pull each field by key from the
 * text and stop at the first field that is missing or fails to parse.
 */
#include "kiv_node/governance_records.h"

#include <type_traits>
#include <utility>

#include "kiv_base/assert.h"
#include "kiv_base/file.h"
#include "kiv_base/path.h"
#include "kiv_node/paths.h"
#include "kiv_node/records.h"

namespace kiv_node {

namespace fs = std::filesystem;
using kiv_base::err;
using kiv_base::Result;
using kiv_standard_persist::StandardPersistLayout;

namespace {

// Renders the reasons in vector order as a bracketed list, with each reason passed through as_str
// and then record_quoted; an empty vector gives "[]".
template <typename Reason>
std::string reason_list(const std::vector<Reason>& reasons) {
    std::string text = "[";
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        // The separator goes only before the second and later items, so one reason gives "[" plus
        // its quoted token plus "]" with no stray comma.
        if (i > 0) text += ", ";
        text += record_quoted(as_str(reasons[i]));
    }
    text += ']';
    return text;
}

// A missing or non-string field returns the field lookup's error unchanged, and a present but
// malformed value returns whatever error NodeUuidV7::parse gives.
Result<NodeUuidV7, std::string> uuid_field(std::string_view text, std::string_view key) {
    auto value = json_string_field(text, key);
    if (!value) return err(std::move(value).error());
    return NodeUuidV7::parse(*value);
}

// Creates the file's directory in the node tree and writes the file; the two
// failure prefixes are the caller's.
Result<fs::path, std::string> write_record(const StandardPersistLayout& layout, const fs::path& path,
                                           std::string_view text, std::string_view create_failed,
                                           std::string_view write_failed) {
    // Creates the directory chain from layout.base down to the file's parent. On failure the
    // library's error text is appended to the caller's create prefix.
    if (auto r = kiv_base::create_durable_dir_all(layout.base, path.parent_path()); !r) {
        return err(std::string(create_failed) + r.error());
    }
    // Runs only after the parent directory exists, because a fresh home has no directory to write
    // into. The nullopt mode leaves the file mode to the library default.
    if (auto r = kiv_base::write_file_atomic(path, text, std::nullopt, kiv_base::Durability::Durable); !r) {
        return err(std::string(write_failed) + r.error());
    }
    // Returns the full path so that the home-based writers can report where the record went.
    return path;
}

}  // namespace

// Maps each enrollment reason to the snake_case token written into rejected decision files. The
// switch has no default, so an enumerator without a case falls through to the assert below.
std::string_view as_str(NodeEnrollmentReason reason) {
    switch (reason) {
        case NodeEnrollmentReason::NetworkMismatch: return "network_mismatch";
        case NodeEnrollmentReason::UnsignedOrPendingKivInfoTime: return "unsigned_or_pending_kiv_info_time";
        case NodeEnrollmentReason::NodeUuidTimeOutsideTolerance: return "node_uuid_time_outside_tolerance";
        case NodeEnrollmentReason::KivInfoTimeOutsideSeedObservedTolerance:
            return "kiv_info_time_outside_seed_observed_tolerance";
        case NodeEnrollmentReason::MissingInstallerSha256: return "missing_installer_sha256";
        case NodeEnrollmentReason::MissingRuntimeSha256: return "missing_runtime_sha256";
        case NodeEnrollmentReason::MissingDevicePublicKey: return "missing_device_public_key";
        case NodeEnrollmentReason::MissingSeedSignature: return "missing_seed_signature";
    }
    // Reached only for a value that no case matches. The empty view is what the caller gets if
    // KIV_ASSERT does not stop execution.
    KIV_ASSERT(false);
    return {};
}

// Maps each key grant reason to its file token. NetworkMismatch gives the same token as the
// enrollment reason of that name, so the token alone does not say which enum it came from.
std::string_view as_str(DevelopmentKeyGrantReason reason) {
    switch (reason) {
        case DevelopmentKeyGrantReason::NetworkMismatch: return "network_mismatch";
        case DevelopmentKeyGrantReason::FounderRepositoryNotSoleInitialAuthority:
            return "founder_repository_not_sole_initial_authority";
        case DevelopmentKeyGrantReason::DeviceNotDeclared: return "device_not_declared";
        case DevelopmentKeyGrantReason::FounderDeclarationMismatch: return "founder_declaration_mismatch";
        case DevelopmentKeyGrantReason::CapabilityNotHeldByFounder: return "capability_not_held_by_founder";
        case DevelopmentKeyGrantReason::CapabilityNotAllowedForDevice: return "capability_not_allowed_for_device";
        case DevelopmentKeyGrantReason::NotKivP2pUdpSession: return "not_kiv_p2p_udp_session";
        case DevelopmentKeyGrantReason::SessionNodeMismatch: return "session_node_mismatch";
        case DevelopmentKeyGrantReason::MissingRequestSignature: return "missing_request_signature";
    }
    KIV_ASSERT(false);
    return {};
}

// ---- File texts ----

std::string render_node_enrollment_record(const NodeEnrollmentRecord& r) {
    // The attestation is flattened into kiv_info_-prefixed keys beside the record's own fields.
    // parse_node_enrollment_record reads these same keys back, so renaming a key here means
    // renaming it there too.
    const auto& a = r.time_attestation;
    return render_record({
        {"network_id", record_quoted(r.network_id)},
        {"node_uuid_v7", record_quoted(r.node_uuid_v7.to_string())},
        {"node_uuid_timestamp_ms", record_number(r.node_uuid_timestamp_ms)},
        {"kiv_info_time_ms", record_number(a.unix_ms)},
        {"kiv_info_source", record_quoted(a.source)},
        {"kiv_info_issued_at_unix_ms", record_number(a.issued_at_unix_ms)},
        {"kiv_info_valid_until_unix_ms", record_number(a.valid_until_unix_ms)},
        {"kiv_info_nonce", record_quoted(a.nonce)},
        {"kiv_info_signature", record_quoted(a.signature)},
        {"seed_observed_at_unix_ms", record_number(r.seed_observed_at_unix_ms)},
        {"installer_sha256", record_quoted(r.installer_sha256)},
        {"runtime_sha256", record_quoted(r.runtime_sha256)},
        {"device_public_key", record_quoted(r.device_public_key)},
        {"seed_signature", record_quoted(r.seed_signature)},
    });
}

// Both outcomes start with a decision field. Accepted files carry accepted_at_unix_ms and both
// hashes, while rejected files carry rejected_at_unix_ms and the reason list instead.
std::string render_node_enrollment_decision(const NodeEnrollmentDecision& decision) {
    using Decision = NodeEnrollmentDecision;
    if (const auto* a = std::get_if<Decision::Accepted>(&decision.value)) {
        // The attestation, the device key and the stored time prefix stay out.
        return render_record({
            {"decision", record_quoted("accepted")},
            {"network_id", record_quoted(a->network_id)},
            {"node_uuid_v7", record_quoted(a->node_uuid_v7.to_string())},
            {"seed_node_uuid_v7", record_quoted(a->seed_node_uuid_v7.to_string())},
            {"seed_observed_at_unix_ms", record_number(a->seed_observed_at_unix_ms)},
            {"accepted_at_unix_ms", record_number(a->accepted_at_unix_ms)},
            {"installer_sha256", record_quoted(a->installer_sha256)},
            {"runtime_sha256", record_quoted(a->runtime_sha256)},
            {"seed_signature", record_quoted(a->seed_signature)},
        });
    }
    // Reached only when Accepted is not held, so Rejected is taken as the held alternative;
    // std::get throws std::bad_variant_access if it is not.
    const auto& r = std::get<Decision::Rejected>(decision.value);
    return render_record({
        {"decision", record_quoted("rejected")},
        {"network_id", record_quoted(r.network_id)},
        {"node_uuid_v7", record_quoted(r.node_uuid_v7.to_string())},
        {"seed_node_uuid_v7", record_quoted(r.seed_node_uuid_v7.to_string())},
        {"seed_observed_at_unix_ms", record_number(r.seed_observed_at_unix_ms)},
        {"rejected_at_unix_ms", record_number(r.rejected_at_unix_ms)},
        {"reasons", reason_list(r.reasons)},
        {"seed_signature", record_quoted(r.seed_signature)},
    });
}

// The capability set is rendered by render_secret_capabilities and then quoted, so it sits in the
// file as one string field; parse_declared_development_device undoes both steps.
std::string render_declared_development_device(const DeclaredDevelopmentDevice& d) {
    return render_record({
        {"network_id", record_quoted(d.network_id)},
        {"node_uuid_v7", record_quoted(d.node_uuid_v7.to_string())},
        {"device_public_key", record_quoted(d.device_public_key)},
        {"declared_by_founder_node_uuid_v7", record_quoted(d.declared_by_founder_node_uuid_v7.to_string())},
        {"declared_at_unix_ms", record_number(d.declared_at_unix_ms)},
        {"allowed_capabilities", record_quoted(render_secret_capabilities(d.allowed_capabilities))},
        {"founder_signature", record_quoted(d.founder_signature)},
    });
}

// Accepted grants record the encrypted secret reference, the transport session and the granting
// founder. Rejected grants keep only the network, requester, capability and reasons, and neither
// outcome writes a timestamp.
std::string render_development_key_grant_decision(const DevelopmentKeyGrantDecision& decision) {
    using Decision = DevelopmentKeyGrantDecision;
    if (const auto* a = std::get_if<Decision::Accepted>(&decision.value)) {
        return render_record({
            {"decision", record_quoted("accepted")},
            {"network_id", record_quoted(a->network_id)},
            {"requesting_node_uuid_v7", record_quoted(a->requesting_node_uuid_v7.to_string())},
            {"capability", record_quoted(as_str(a->capability))},
            {"encrypted_secret_ref", record_quoted(a->encrypted_secret_ref)},
            {"transport_session_id", record_quoted(a->transport_session_id)},
            {"granted_by_founder_node_uuid_v7", record_quoted(a->granted_by_founder_node_uuid_v7.to_string())},
        });
    }
    const auto& r = std::get<Decision::Rejected>(decision.value);
    return render_record({
        {"decision", record_quoted("rejected")},
        {"network_id", record_quoted(r.network_id)},
        {"requesting_node_uuid_v7", record_quoted(r.requesting_node_uuid_v7.to_string())},
        {"capability", record_quoted(as_str(r.capability))},
        {"reasons", reason_list(r.reasons)},
    });
}

// ---- Writers ----

Result<void, std::string> write_pending_node_enrollment(const StandardPersistLayout& layout,
                                                        const NodeEnrollmentRecord& record) {
    // The pending enrollment path is fixed for the node directory, so every call writes to the
    // same single file.
    auto path = write_record(layout, pending_node_enrollment_file(layout.kiv_node_dir()),
                             render_node_enrollment_record(record), "create enrollment dir failed: ",
                             "write pending node enrollment failed: ");
    // The written path is dropped, so callers of this writer learn only success or the prefixed
    // error.
    if (!path) return err(std::move(path).error());
    return {};
}

Result<fs::path, std::string> write_node_enrollment_decision(const fs::path& home,
                                                             const NodeEnrollmentDecision& decision) {
    // A home that does not validate returns validate_home's error string unchanged, and nothing is
    // written.
    auto layout = validate_home(home);
    if (!layout) return err(std::move(layout).error());
    // Each outcome has its own file, so an accepted and a rejected decision can sit side by side.
    // A later decision with the same outcome goes to the same name, whatever node it concerns.
    std::string_view file = std::holds_alternative<NodeEnrollmentDecision::Accepted>(decision.value)
                                ? "accepted-node-enrollment.json"
                                : "rejected-node-enrollment.json";
    return write_record(*layout, kiv_base::path_join(enrollment_dir(layout->kiv_node_dir()), {file}),
                        render_node_enrollment_decision(decision), "create enrollment dir failed: ",
                        "write enrollment decision failed: ");
}

Result<fs::path, std::string> write_declared_development_device(const fs::path& home,
                                                                const DeclaredDevelopmentDevice& device) {
    auto layout = validate_home(home);
    if (!layout) return err(std::move(layout).error());
    // The file is named after the declared node's UUID, for example the UUID text plus ".json", so
    // declaring the same node again targets the same file.
    return write_record(*layout,
                        kiv_base::path_join(development_devices_dir(layout->kiv_node_dir()),
                                            {device.node_uuid_v7.to_string() + ".json"}),
                        render_declared_development_device(device), "create development device dir failed: ",
                        "write development device declaration failed: ");
}

Result<fs::path, std::string> write_development_key_grant_decision(const fs::path& home,
                                                                   const DevelopmentKeyGrantDecision& decision) {
    auto layout = validate_home(home);
    if (!layout) return err(std::move(layout).error());
    // The name holds only hex digits, a capability's text and the outcome, so
    // it never leaves the key-grant directory.
    std::string file = std::visit(
        [](const auto& d) {
            // The generic lambda is instantiated once for each alternative type, so accepted is a
            // compile-time constant in each instance. Both alternatives need
            // requesting_node_uuid_v7 and capability for this to compile.
            constexpr bool accepted =
                std::is_same_v<std::decay_t<decltype(d)>, DevelopmentKeyGrantDecision::Accepted>;
            // Gives the requester's UUID text, a dash, the capability token and then
            // -accepted.json or -rejected.json, so each requester, capability and outcome has its
            // own file.
            return d.requesting_node_uuid_v7.to_string() + "-" + std::string(as_str(d.capability)) +
                   (accepted ? "-accepted.json" : "-rejected.json");
        },
        decision.value);
    return write_record(*layout, kiv_base::path_join(key_grants_dir(layout->kiv_node_dir()), {file}),
                        render_development_key_grant_decision(decision), "create key grant dir failed: ",
                        "write development key grant decision failed: ");
}

// ---- Readers ----

Result<NodeEnrollmentRecord, std::string> parse_node_enrollment_record(std::string_view text) {
    // Fields are filled in place. On any error the partly filled record is discarded and only the
    // error is returned.
    NodeEnrollmentRecord r;
    auto& a = r.time_attestation;

    // The UUID is read before the table because it needs NodeUuidV7::parse, which the text and
    // number steps below cannot express.
    auto uuid = uuid_field(text, "node_uuid_v7");
    if (!uuid) return err(std::move(uuid).error());
    r.node_uuid_v7 = *uuid;

    // Read in the order the file lists them after the UUID; the first failure wins.
    struct Text {
        std::string_view key;
        // Points into r or its attestation; the table holding these pointers lives only for this
        // call, inside r's lifetime.
        std::string* out;
    };
    struct Number {
        std::string_view key;
        std::uint64_t* out;
    };
    using Step = std::variant<Text, Number>;
    // Each entry pairs a key with the member it fills. Adding a field to the record means adding
    // an entry here and a key in render_node_enrollment_record.
    const Step steps[] = {
        Text{"network_id", &r.network_id},
        Number{"node_uuid_timestamp_ms", &r.node_uuid_timestamp_ms},
        Number{"kiv_info_time_ms", &a.unix_ms},
        Text{"kiv_info_source", &a.source},
        Number{"kiv_info_issued_at_unix_ms", &a.issued_at_unix_ms},
        Number{"kiv_info_valid_until_unix_ms", &a.valid_until_unix_ms},
        Text{"kiv_info_nonce", &a.nonce},
        Text{"kiv_info_signature", &a.signature},
        Number{"seed_observed_at_unix_ms", &r.seed_observed_at_unix_ms},
        Text{"installer_sha256", &r.installer_sha256},
        Text{"runtime_sha256", &r.runtime_sha256},
        Text{"device_public_key", &r.device_public_key},
        Text{"seed_signature", &r.seed_signature},
    };
    for (const Step& step : steps) {
        // The alternative held picks the reader: json_string_field for text keys and
        // json_u64_field for number keys. Either reader's error is returned as it stands.
        if (const auto* t = std::get_if<Text>(&step)) {
            auto value = json_string_field(text, t->key);
            if (!value) return err(std::move(value).error());
            *t->out = std::move(*value);
        } else {
            const auto& n = std::get<Number>(step);
            auto value = json_u64_field(text, n.key);
            if (!value) return err(std::move(value).error());
            *n.out = *value;
        }
    }
    return r;
}

// Reads the fields in the order render_declared_development_device writes them, and the first
// missing or malformed field ends the parse with that field's error.
Result<DeclaredDevelopmentDevice, std::string> parse_declared_development_device(std::string_view text) {
    DeclaredDevelopmentDevice d;

    auto network_id = json_string_field(text, "network_id");
    if (!network_id) return err(std::move(network_id).error());
    d.network_id = std::move(*network_id);

    auto uuid = uuid_field(text, "node_uuid_v7");
    if (!uuid) return err(std::move(uuid).error());
    d.node_uuid_v7 = *uuid;

    auto device_key = json_string_field(text, "device_public_key");
    if (!device_key) return err(std::move(device_key).error());
    d.device_public_key = std::move(*device_key);

    auto founder = uuid_field(text, "declared_by_founder_node_uuid_v7");
    if (!founder) return err(std::move(founder).error());
    d.declared_by_founder_node_uuid_v7 = *founder;

    auto declared_at = json_u64_field(text, "declared_at_unix_ms");
    if (!declared_at) return err(std::move(declared_at).error());
    d.declared_at_unix_ms = *declared_at;

    auto capabilities_text = json_string_field(text, "allowed_capabilities");
    if (!capabilities_text) return err(std::move(capabilities_text).error());
    // The capability list was stored as a quoted string, so it is decoded twice: once as a JSON
    // string, then by parse_secret_capabilities, whose error is passed through.
    auto capabilities = parse_secret_capabilities(*capabilities_text);
    if (!capabilities) return err(std::move(capabilities).error());
    d.allowed_capabilities = std::move(*capabilities);

    auto founder_signature = json_string_field(text, "founder_signature");
    if (!founder_signature) return err(std::move(founder_signature).error());
    d.founder_signature = std::move(*founder_signature);
    return d;
}

}  // namespace kiv_node
