/*
 * Creates and reads a node's local identity: a time-based NodeUuidV7, a pending time attestation,
 * a Noise static keypair, the node state file and the seed registry, and reports them in a status
 * text. init_node sets up the persist tree and then writes, in order, the node state, the private
 * keypair, the public identity and the seed registry. The keypair is stored as a packed typed
 * record in a secrets directory with owner-only modes, apart from node-identity.json, which holds
 * only the public key in hex. status reads the layout and keypair back and fails if either is
 * missing.
 */
#include "kiv_node/node_identity.h"

#include <array>

#include "kiv_base/bytes.h"
#include "kiv_base/file.h"
#include "kiv_base/hex.h"
#include "kiv_base/path.h"
#include "kiv_base/random.h"
#include "kiv_dht/node.h"
#include "kiv_msg_core/numbered_kdt.h"
#include "kiv_noise/params.h"
#include "kiv_node/paths.h"
#include "kiv_node/records.h"
#include "kiv_node/skills.h"
#include "kiv_utils/member_id.h"

namespace kiv_node {

namespace fs = std::filesystem;
using kiv_base::err;
using kiv_base::ok;
using kiv_base::Result;
using kiv_msg_core::NoiseStaticKeypairRecord;
using kiv_standard_persist::StandardPersist;

namespace {

// The private key file and its directory are the owner's alone.
constexpr mode_t kSecretDirMode = 0700;
constexpr mode_t kSecretFileMode = 0600;
// A pending attestation from init_node stays valid for 300000 ms, that is five minutes after the
// current time.
constexpr std::uint64_t kPendingAttestationValidityMs = 300000;

// Flattens the attestation with the same kiv_info_ keys used in enrollment records, and takes
// node_uuid_timestamp_ms from the UUID itself. Only the public key is written.
std::string identity_text(const NodeUuidV7& uuid, const kiv_governed_time::GovernedTimeAttestation& a,
                          const NoiseStaticKeypairRecord& keypair) {
    return render_record({
        {"node_uuid_v7", record_quoted(uuid.to_string())},
        {"node_uuid_timestamp_ms", record_number(uuid.timestamp_ms())},
        {"kiv_info_time_ms", record_number(a.unix_ms)},
        {"kiv_info_source", record_quoted(a.source)},
        {"kiv_info_issued_at_unix_ms", record_number(a.issued_at_unix_ms)},
        {"kiv_info_valid_until_unix_ms", record_number(a.valid_until_unix_ms)},
        {"kiv_info_nonce", record_quoted(a.nonce)},
        {"kiv_info_signature", record_quoted(a.signature)},
        {"p2p_noise_static_public_key_hex", record_quoted(kiv_base::hex_lower(keypair.public_key))},
    });
}

// state_version is fixed at 1, which matches the line that status prints.
std::string node_state_text(const KivNetworkManifest& manifest) {
    return render_record({
        {"network_id", record_quoted(manifest.network_id)},
        {"network_manifest_hash", record_quoted(manifest.manifest_hash)},
        {"state_version", record_number(1)},
        {"persist_instance", record_quoted("standard-full")},
    });
}

using kiv_base::as_text;

}  // namespace

Result<void, std::string> write_node_identity(const StandardPersistLayout& layout, const NodeUuidV7& uuid,
                                              const kiv_governed_time::GovernedTimeAttestation& attestation,
                                              const NoiseStaticKeypairRecord& keypair) {
    const fs::path dir = layout.kiv_node_dir();
    // Creates the node directory chain from layout.base, so this writer also works on its own,
    // outside init_node.
    if (auto r = kiv_base::create_durable_dir_all(layout.base, dir); !r) {
        return err("create kiv node dir failed: " + r.error());
    }
    if (auto w = kiv_base::write_file_atomic(dir / "node-identity.json", identity_text(uuid, attestation, keypair),
                                             std::nullopt, kiv_base::Durability::Durable); !w) {
        return err("write node identity failed: " + w.error());
    }
    return {};
}

// Reads only the node_uuid_v7 field. A missing file, a missing field and a malformed UUID each
// return a different error.
Result<NodeUuidV7, std::string> load_node_uuid(const StandardPersistLayout& layout) {
    const fs::path path = layout.kiv_node_dir() / "node-identity.json";
    auto text = kiv_base::read_file_text(path);
    if (!text) return err("read node identity " + kiv_base::path_text(path) + " failed: " + text.error());
    auto field = json_string_field(*text, "node_uuid_v7");
    if (!field) return err(std::move(field).error());
    return NodeUuidV7::parse(*field);
}

Result<NoiseStaticKeypairRecord, std::string> create_node_p2p_static_keypair() {
    // Generates a key only once the protocol name parses; a parse failure returns its error text
    // with a prefix.
    auto params = kiv_noise::NoiseParams::parse(kiv_noise::PROTOCOL_NAME);
    if (!params) return err("parse Noise params failed: " + params.error().to_string());
    kiv_noise::Keypair generated = kiv_noise::generate_keypair();
    NoiseStaticKeypairRecord record;
    record.public_key = generated.public_key;
    record.private_key = generated.private_key;
    return record;
}

// The keypair lives under the secrets root, not the node directory, so it is never beside the
// readable identity file.
fs::path node_p2p_static_keypair_secret_path(const StandardPersistLayout& layout) {
    return kiv_base::path_join(layout.secrets, {"kiv-node", "p2p-noise-static-keypair.kivskill_frame"});
}

Result<fs::path, std::string> write_node_p2p_static_keypair(const StandardPersistLayout& layout,
                                                           const NoiseStaticKeypairRecord& record) {
    const fs::path path = node_p2p_static_keypair_secret_path(layout);
    // Guards the parent_path() call below, which would otherwise give an empty directory to
    // create.
    if (!path.has_parent_path()) return err(std::string("p2p static keypair path has no parent"));
    if (auto r = kiv_base::create_durable_dir_all(layout.base, path.parent_path(), kSecretDirMode); !r) {
        return err("create p2p secrets dir failed: " + r.error());
    }
    // The packed bytes hold the private key. They are wiped right after the write, whether it
    // succeeded or not and before any error return.
    auto bytes = kiv_msg_core::pack_typed_numbered_kdt(record);
    auto written = kiv_base::write_file_atomic(path, as_text(bytes), kSecretFileMode, kiv_base::Durability::Durable);
    kiv_base::wipe(bytes);
    if (!written) return err("write p2p static keypair secret failed: " + written.error());
    return path;
}

Result<NoiseStaticKeypairRecord, std::string> load_node_p2p_static_keypair(const StandardPersistLayout& layout) {
    const fs::path path = node_p2p_static_keypair_secret_path(layout);
    auto bytes = kiv_base::read_secret_file(path);
    if (!bytes) return err("read p2p static keypair secret " + kiv_base::path_text(path) + " failed: " + bytes.error());
    // Reverses pack_typed_numbered_kdt from the writer. A file that does not unpack as this record
    // type returns the unpacker's error text.
    auto record = kiv_msg_core::unpack_typed_numbered_kdt<NoiseStaticKeypairRecord>(*bytes);
    if (!record) return err("parse p2p static keypair secret failed: " + record.error().to_string());
    return std::move(*record);
}

// Note the argument order: the private key comes first and the public key second.
kiv_noise::Keypair p2p_static_keypair_to_snow(const NoiseStaticKeypairRecord& record) {
    return kiv_noise::Keypair(record.private_key, record.public_key);
}

Result<void, std::string> init_node(const fs::path& home, const KivNetworkManifest& manifest) {
    // An earlier command killed part way (an init among them) may have left
    // temporary files anywhere in the node tree, a copy of a private key
    // included. Only there: the rest of the home may be an adopted folder
    // full of the operator's own files.
    kiv_base::remove_stale_atomic_write_temps_below(kiv_node_root(home));
    // Creates the members root from home down before the persist tree is made.
    if (auto r = kiv_base::create_durable_dir_all(home, members_root(home)); !r) {
        return err("create members root failed: " + r.error());
    }
    // Creates the full persist instance and starts it before validate_home is called; KIV_TRY
    // returns the first failure from either step.
    StandardPersist persist{persist_root(home)};
    KIV_TRY(persist.create_full("kiv-node"));
    KIV_TRY(persist.start_instance());
    auto layout = validate_home(home);
    if (!layout) return err(std::move(layout).error());
    auto now = unix_time_ms();
    if (!now) return err(std::move(now).error());
    // Clamps the end time instead of letting the addition wrap. For example, a current time of
    // UINT64_MAX minus 100 gives UINT64_MAX rather than a small number.
    const std::uint64_t valid_until =
        *now > UINT64_MAX - kPendingAttestationValidityMs ? UINT64_MAX : *now + kPendingAttestationValidityMs;
    auto attestation = kiv_governed_time::GovernedTimeAttestation::kiv_info_pending(*now, valid_until);
    // Ten random bytes fill the UUID beside the attestation's millisecond, so the UUID and the
    // pending attestation carry the same time.
    std::array<std::uint8_t, 10> random;
    kiv_base::random_bytes(random);
    auto uuid = NodeUuidV7::from_unix_ms_and_random(attestation.unix_ms, random);
    if (!uuid) return err(std::move(uuid).error());
    auto keypair = create_node_p2p_static_keypair();
    if (!keypair) return err(std::move(keypair).error());
    const fs::path dir = layout->kiv_node_dir();
    if (auto r = kiv_base::create_durable_dir_all(layout->base, dir); !r) {
        return err("create kiv node dir failed: " + r.error());
    }
    // The state file comes first; a failure here stops init before any key material is written.
    if (auto w = kiv_base::write_file_atomic(dir / "node-state.json", node_state_text(manifest), std::nullopt, kiv_base::Durability::Durable); !w) {
        return err("write node state failed: " + w.error());
    }
    // The private keypair is stored before node-identity.json, so an identity naming a public key
    // is written only after its private key is on disk.
    auto written = write_node_p2p_static_keypair(*layout, *keypair);
    if (!written) return err(std::move(written).error());
    KIV_TRY(write_node_identity(*layout, *uuid, attestation, *keypair));
    // The seed registry goes under the layout's service registry and is the last step, so its
    // failure leaves the identity and keys already written.
    auto seeds = write_seed_registry(layout->service_registry, manifest);
    if (!seeds) return err(std::move(seeds).error());
    return {};
}

Result<std::string, std::string> status(const fs::path& home, const KivNetworkManifest& manifest) {
    auto layout = validate_home(home);
    if (!layout) return err(std::move(layout).error());
    // Status fails when the keypair secret cannot be read or unpacked, so "present" in the text is
    // reached only after a successful load.
    auto keypair = load_node_p2p_static_keypair(*layout);
    if (!keypair) return err(std::move(keypair).error());
    // The node id and member shown are those of the centre member id.
    constexpr std::uint64_t kCentreMemberId = 0x7FFFFFFFFFFFFFFFull;
    // Apart from the manifest fields, persist root, public key, node id, member and skill summary,
    // every line is fixed text.
    return ok("kiv-node status\n"
              "network_id = " + manifest.network_id + "\n"
              "network_manifest_hash = " + manifest.manifest_hash + "\n"
              "state_version = 1\n"
              "persist = " + kiv_base::path_text(layout->root) + "\n"
              "p2p_static_key = present\n"
              "p2p_static_public_key = " + kiv_base::hex_lower(keypair->public_key) + "\n"
              "authenticated_p2p_transport = kiv_p2p_noise_xx_udp\n"
              "kivskill_network_execution = kivskill_frame_dispatch\n"
              "node_id = " + kiv_dht::NodeId::from_member_id(kCentreMemberId).to_string() + "\n"
              "member = " + kiv_utils::member_id::member_id_to_kivname(kCentreMemberId) + "\n"
              "kivskills = " + kivskill_summary(kiv_node_kivskills()) + "\n"
              "message_contract_probe = 1:1");
}

}  // namespace kiv_node
