/*
 * Handles the packaged seed skill and the node-presence registry it gates. Enabling writes the
 * skill manifest and then an enabled marker under the node directory, and the marker's presence
 * alone decides whether the skill is on. A received presence advertisement arrives as key=value
 * text. seed_presence_record_from_message turns it into a SeedPresenceRecord, and
 * write_seed_presence_record stores that record as one JSON-shaped file per node UUID under
 * status/service-registry/<network>/node-presence beside the persist root.
 * read_seed_presence_record and seed_presence_lines read those files back with the field readers
 * from records.
 */
#include "kiv_node/seed_registry.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "kiv_base/file.h"
#include "kiv_base/os_error.h"
#include "kiv_base/path.h"
#include "kiv_base/text.h"
#include "kiv_node/paths.h"
#include "kiv_node/records.h"
#include "kiv_seed_skill/manifest.h"

namespace kiv_node {

namespace fs = std::filesystem;
using kiv_base::err;
using kiv_base::Result;
using kiv_base::SocketAddr;
using kiv_standard_persist::StandardPersist;
using kiv_standard_persist::StandardPersistLayout;

namespace {

// Stored as the source of every presence record built from a received advertisement.
constexpr std::string_view kAdvertiseSource = "kivskill:node-presence:advertise";

// The name's text after its last dot; none without a dot or when the only dot
// leads the name.
std::optional<std::string_view> file_extension(std::string_view name) {
    // Examples: "abc.json" and "a.b.json" both give "json", ".json" gives nothing, and "abc."
    // gives an empty view.
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

}  // namespace

fs::path kiv_seed_skill_dir(const StandardPersistLayout& layout) {
    return kiv_base::path_join(layout.kiv_node_dir(), {"skills", kiv_seed_skill::kSeedSkillName});
}

fs::path kiv_seed_skill_enabled_marker(const StandardPersistLayout& layout) {
    return kiv_base::path_join(kiv_seed_skill_dir(layout), {"enabled"});
}

bool is_kiv_seed_skill_enabled_for_layout(const StandardPersistLayout& layout) {
    // Only the marker file's existence counts; neither its contents nor the manifest is looked at.
    return kiv_base::is_file(kiv_seed_skill_enabled_marker(layout));
}

Result<bool, std::string> is_kiv_seed_skill_enabled(const fs::path& home) {
    auto layout = validate_home(home);
    if (!layout) return err(std::move(layout).error());
    return is_kiv_seed_skill_enabled_for_layout(*layout);
}

Result<fs::path, std::string> enable_kiv_seed_skill(const fs::path& home) {
    auto layout = validate_home(home);
    if (!layout) return err(std::move(layout).error());
    fs::path dir = kiv_seed_skill_dir(*layout);
    // The directory comes first, then the manifest, then the marker. The marker is written last,
    // so a failure part way leaves the skill reported as disabled rather than enabled without its
    // manifest.
    if (auto r = kiv_base::create_durable_dir_all(layout->base, dir); !r) {
        return err("create seed skill dir failed: " + r.error());
    }
    if (auto r = kiv_base::write_file_atomic(kiv_base::path_join(dir, {"skill-manifest.txt"}),
                                             kiv_seed_skill::packaged_seed_skill_manifest(), std::nullopt, kiv_base::Durability::Durable);
        !r)
        return err("write seed skill manifest failed: " + r.error());
    fs::path marker = kiv_seed_skill_enabled_marker(*layout);
    if (auto r = kiv_base::write_file_atomic(marker, "enabled=true\nsource=packaged-local\n",
                                             std::nullopt, kiv_base::Durability::Durable); !r)
        return err("write seed skill enabled marker failed: " + r.error());
    return marker;
}

std::string seed_skill_not_enabled_text() {
    std::string name(kiv_seed_skill::kSeedSkillName);
    // Names the command that turns the skill on, with the skill's name filled in both times.
    return name + " is not enabled; run `kiv-node skill-enable " + name + "` first";
}

Result<std::vector<std::string>, std::string> skill_list_lines(const fs::path& home) {
    auto layout = validate_home(home);
    if (!layout) return err(std::move(layout).error());
    // The one packaged skill is always listed; only its enabled flag changes.
    bool enabled = is_kiv_seed_skill_enabled_for_layout(*layout);
    std::string line = "skill = ";
    line += kiv_seed_skill::kSeedSkillName;
    line += " source=packaged-local enabled=";
    line += enabled ? "true" : "false";
    return std::vector<std::string>{std::move(line)};
}

fs::path seed_presence_registry_dir(const fs::path& persist_root, std::string_view network_id) {
    // Joined by hand beside the persist root; only the parent rule (the root
    // itself when it has none) is shared with the layout.
    fs::path base = StandardPersist{persist_root}.layout().base;
    return kiv_base::path_join(base, {"status", "service-registry", network_id, "node-presence"});
}

fs::path seed_presence_record_file(const fs::path& registry_dir, const NodeUuidV7& node_uuid) {
    // The file name is the UUID text plus .json, so a node has one record per network, and each
    // later advertisement from it rewrites that same file.
    return kiv_base::path_join(registry_dir, {node_uuid.to_string() + ".json"});
}

std::string render_seed_presence_record(const SeedPresenceRecord& record) {
    return render_record({
        {"network_id", record_quoted(record.network_id)},
        {"network_manifest_hash", record_quoted(record.network_manifest_hash)},
        {"node_uuid_v7", record_quoted(record.node_uuid_v7.to_string())},
        {"observed_udp_addr", record_quoted(record.observed_udp_addr.to_string())},
        {"advertised_udp_addr",
         record.advertised_udp_addr ? record_quoted(record.advertised_udp_addr->to_string()) : std::string("null")},
        {"first_seen_unix_ms", record_number(record.first_seen_unix_ms)},
        {"last_seen_unix_ms", record_number(record.last_seen_unix_ms)},
        {"source", record_quoted(record.source)},
    });
}

Result<fs::path, std::string> write_seed_presence_record(const fs::path& persist_root,
                                                         const SeedPresenceRecord& record) {
    // Created on demand with plain rather than durable directory creation, and the record below is
    // written with volatile durability, unlike the skill files.
    fs::path dir = seed_presence_registry_dir(persist_root, record.network_id);
    if (auto r = kiv_base::create_dir_all(dir); !r)
        return err("create seed presence registry failed: " + r.error());
    fs::path file = seed_presence_record_file(dir, record.node_uuid_v7);

    // A node keeps the time it was first seen across rewrites; a stored file
    // that does not yield one is simply replaced.
    SeedPresenceRecord to_write = record;
    if (kiv_base::is_file(file)) {
        if (auto old = kiv_base::read_file_text(file)) {
            // Example: a stored first_seen of 1000 and an incoming record stamped 5000 give a file
            // with first_seen 1000 and last_seen 5000. A missing or unreadable old file leaves
            // 5000 in both.
            if (auto first_seen = json_u64_field(*old, "first_seen_unix_ms"))
                to_write.first_seen_unix_ms = *first_seen;
        }
    }

    if (auto r = kiv_base::write_file_atomic(file, render_seed_presence_record(to_write), std::nullopt,
                                             kiv_base::Durability::Volatile); !r)
        return err("write seed presence record failed: " + r.error());
    return file;
}

Result<SeedPresenceRecord, std::string> read_seed_presence_record(const fs::path& path) {
    auto text = kiv_base::read_file_text(path);
    if (!text) return err("read seed presence record " + kiv_base::path_text(path) + " failed: " + text.error());

    // The nullable field is fetched first, so a file missing it fails before any other field is
    // checked. The rest are then read in record order, and the first failure ends the read.
    auto advertised_text = json_nullable_string_field(*text, "advertised_udp_addr");
    if (!advertised_text) return err(std::move(advertised_text).error());

    SeedPresenceRecord record;
    auto network_id = json_string_field(*text, "network_id");
    if (!network_id) return err(std::move(network_id).error());
    record.network_id = std::move(*network_id);

    auto manifest_hash = json_string_field(*text, "network_manifest_hash");
    if (!manifest_hash) return err(std::move(manifest_hash).error());
    record.network_manifest_hash = std::move(*manifest_hash);

    auto uuid_text = json_string_field(*text, "node_uuid_v7");
    if (!uuid_text) return err(std::move(uuid_text).error());
    // The stored UUID text must still pass the version and variant checks, and both addresses must
    // parse as socket addresses.
    auto uuid = NodeUuidV7::parse(*uuid_text);
    if (!uuid) return err(std::move(uuid).error());
    record.node_uuid_v7 = *uuid;

    auto observed_text = json_string_field(*text, "observed_udp_addr");
    if (!observed_text) return err(std::move(observed_text).error());
    auto observed = SocketAddr::parse(*observed_text);
    if (!observed) return err("presence observed UDP address is invalid: " + observed.error());
    record.observed_udp_addr = *observed;

    // Only a non-null field gives an advertised address; null leaves it empty.
    if (*advertised_text) {
        auto advertised = SocketAddr::parse(**advertised_text);
        if (!advertised) return err("presence advertised UDP address is invalid: " + advertised.error());
        record.advertised_udp_addr = *advertised;
    }

    auto first_seen = json_u64_field(*text, "first_seen_unix_ms");
    if (!first_seen) return err(std::move(first_seen).error());
    record.first_seen_unix_ms = *first_seen;

    auto last_seen = json_u64_field(*text, "last_seen_unix_ms");
    if (!last_seen) return err(std::move(last_seen).error());
    record.last_seen_unix_ms = *last_seen;

    auto source = json_string_field(*text, "source");
    if (!source) return err(std::move(source).error());
    record.source = std::move(*source);
    return record;
}

std::string render_presence_advertisement(const KivNetworkManifest& manifest, const NodeUuidV7& node_uuid,
                                          const std::optional<SocketAddr>& advertised_udp_addr,
                                          std::uint64_t observed_at_unix_ms) {
    std::string text;
    text += "network_id=\"" + manifest.network_id + "\"\n";
    text += "network_manifest_hash=\"" + manifest.manifest_hash + "\"\n";
    text += "node_uuid_v7=\"" + node_uuid.to_string() + "\"\n";
    // An absent address is sent as the word none, which seed_presence_record_from_message maps
    // back to no address.
    text += "advertised_udp_addr=\"" + (advertised_udp_addr ? advertised_udp_addr->to_string() : "none") + "\"\n";
    // The receiving side never reads this field; it stamps records with its own clock instead.
    text += "observed_at_unix_ms=" + std::to_string(observed_at_unix_ms) + "\n";
    return text;
}

Result<std::optional<SeedPresenceRecord>, std::string> seed_presence_record_from_message(
    std::string_view expected_network_id, const SocketAddr& sender, const KivSkillMessage& message) {
    using Maybe = std::optional<SeedPresenceRecord>;
    // A message on another topic, or one without a network_id, is not an error. It yields no
    // record, so the caller writes nothing.
    if (message.topic != kPresenceAdvertiseTopic) return Maybe{};
    auto network_id = parse_key_value_string(message.body, "network_id");
    if (!network_id) return Maybe{};
    // A different network, by contrast, is an error and ends the message's handling.
    if (*network_id != expected_network_id)
        return err("presence advertise network mismatch: expected " + std::string(expected_network_id) +
                   ", got " + *network_id);

    auto advertised_text = parse_key_value_string(message.body, "advertised_udp_addr");
    if (!advertised_text) return err(std::move(advertised_text).error());
    std::optional<SocketAddr> advertised;
    if (*advertised_text != "none") {
        auto parsed = SocketAddr::parse(*advertised_text);
        if (!parsed) return err("presence advertised UDP address is invalid: " + parsed.error());
        advertised = *parsed;
    }

    // The receiver's clock, not the sender's observed_at, sets both first and last seen.
    // write_seed_presence_record later restores any stored first-seen time.
    auto now = unix_time_ms();
    if (!now) return err(std::move(now).error());

    auto manifest_hash = parse_key_value_string(message.body, "network_manifest_hash");
    if (!manifest_hash) return err(std::move(manifest_hash).error());

    auto uuid_text = parse_key_value_string(message.body, "node_uuid_v7");
    if (!uuid_text) return err(std::move(uuid_text).error());
    auto uuid = NodeUuidV7::parse(*uuid_text);
    if (!uuid) return err(std::move(uuid).error());

    SeedPresenceRecord record;
    record.network_id = std::move(*network_id);
    record.network_manifest_hash = std::move(*manifest_hash);
    record.node_uuid_v7 = *uuid;
    // The observed address is where the UDP packet came from, kept apart from the address the node
    // claims for itself.
    record.observed_udp_addr = sender;
    record.advertised_udp_addr = advertised;
    record.first_seen_unix_ms = *now;
    record.last_seen_unix_ms = *now;
    record.source = std::string(kAdvertiseSource);
    return Maybe{std::move(record)};
}

Result<std::vector<std::string>, std::string> seed_presence_lines(const fs::path& home,
                                                                  const KivNetworkManifest& manifest) {
    auto layout = validate_home(home);
    if (!layout) return err(std::move(layout).error());
    // Listing is refused while the skill is off, even if records from an earlier period are still
    // on disk.
    if (!is_kiv_seed_skill_enabled_for_layout(*layout)) return err(seed_skill_not_enabled_text());

    // The layout root is passed as the persist root, matching the persist path the service hands
    // to write_seed_presence_record, so both resolve to the same registry directory.
    fs::path dir = seed_presence_registry_dir(layout->root, manifest.network_id);
    std::vector<std::string> lines;
    // A registry directory that does not exist yet lists as empty rather than failing.
    if (!kiv_base::is_dir(dir)) return lines;

    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return err("read seed presence registry failed: " + kiv_base::os_error_text(ec.value()));
    for (const fs::directory_iterator end{}; it != end;) {
        const fs::path& path = it->path();
        // "json" is ASCII, so equality alone also rules out a name that is
        // not valid text; the entry's kind is left to the read below.
        if (file_extension(path.filename().native()) == "json") {
            // A .json entry that cannot be read, or that lacks one of the three fields, ends the
            // whole listing with an error. Entries with any other extension are skipped.
            auto text = kiv_base::read_file_text(path);
            if (!text) return err("read seed presence record failed: " + text.error());
            auto uuid = json_string_field(*text, "node_uuid_v7");
            if (!uuid) return err(std::move(uuid).error());
            auto observed = json_string_field(*text, "observed_udp_addr");
            if (!observed) return err(std::move(observed).error());
            auto last_seen = json_u64_field(*text, "last_seen_unix_ms");
            if (!last_seen) return err(std::move(last_seen).error());
            lines.push_back("node_uuid=" + *uuid + " observed_udp_addr=" + *observed +
                            " last_seen_unix_ms=" + std::to_string(*last_seen));
        }
        // Advancing with an error code keeps a filesystem failure mid-scan as a returned error
        // rather than an exception.
        it.increment(ec);
        if (ec) return err("read seed presence entry failed: " + kiv_base::os_error_text(ec.value()));
    }
    // std::string compares its chars as unsigned bytes.
    std::stable_sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace kiv_node
