/*
 * Runs one kiv-node process. main turns the argument vector into strings, and run parses them into
 * a Cli and visits its command with Dispatch, whose operator() for each command word calls the
 * node library and prints key = value lines. All output goes through print_line, which keeps the
 * first standard-output failure in stdout_failure and then drops later lines. main checks that
 * state only after the command returns, so a command's own error wins over lost output. Every
 * command shares the one default testnet manifest built in run and the Cli's kiv_home; a failure
 * ends as one stderr line and exit status 1.
 */
#include "commands.h"

#include <csignal>
#include <cstdio>
#include <optional>
#include <string_view>

#include "boundary.h"
#include "cli.h"
#include "kiv_base/assert.h"
#include "kiv_base/clock.h"
#include "kiv_base/file.h"
#include "kiv_base/os_error.h"
#include "kiv_base/path.h"
#include "kiv_base/random.h"
#include "kiv_governed_time/attestation.h"
#include "kiv_node/dht_lookup.h"
#include "kiv_node/governance.h"
#include "kiv_node/governance_records.h"
#include "kiv_node/network.h"
#include "kiv_node/node_identity.h"
#include "kiv_node/paths.h"
#include "kiv_node/seed_registry.h"
#include "kiv_node/service.h"
#include "kiv_node/upgrades.h"

namespace kiv_node {

namespace fs = std::filesystem;
using kiv_base::err;
using kiv_base::Result;
using namespace std::chrono_literals;

namespace {

// The first failure to write standard output: the command goes on, but the
// process must not report success for output that was lost.
std::optional<std::string> stdout_failure;

// The whole text, NUL bytes and all, since many texts carry their input
// unchanged; then the line feed and a flush, so that a script reading a pipe
// sees each line as soon as it is printed (the service summary above all).
// False when any of it could not be written.
bool write_line(std::FILE* stream, std::string_view line) {
    // The && chain stops at the first failure: a short fwrite skips the line feed and the flush,
    // so a partial line is never closed with a newline as if it were whole.
    return std::fwrite(line.data(), 1, line.size(), stream) == line.size() && std::fputc('\n', stream) != EOF &&
           std::fflush(stream) == 0;
}

void print_line(std::string_view line) {
    // After one failed write nothing more is written, so the saved text is the first failure's and
    // no later line can appear after a missing one.
    if (stdout_failure) return;
    // The OS error text is taken straight after the failed write, while it still describes that
    // failure.
    if (!write_line(stdout, line)) stdout_failure = kiv_base::last_os_error_text();
}

void print_lines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) print_line(line);
}

// Shared by kivskill-send and presence-advertise, which each print their own first line and then
// these five fields in this fixed order.
void print_receipt(const KivSkillSendReceipt& r) {
    print_line("peer = " + r.remote.to_string());
    print_line("kivskill_id = " + std::to_string(r.kivskill_id));
    print_line("action_id = " + std::to_string(r.action_id));
    print_line("channel = " + std::string(r.channel.name()));
    print_line("payload_bytes = " + std::to_string(r.payload_bytes));
}

// Carries out one command; each operator() is one command word.
struct Dispatch {
    // Borrowed for one visit: run builds Dispatch from its own Cli and manifest, and both outlive
    // the std::visit call.
    const Cli& cli;
    const KivNetworkManifest& manifest;

    // The lines are printed only after init_node has succeeded, so a failed init prints nothing to
    // standard output.
    Result<void, std::string> operator()(const CommandKind::Init&) const {
        KIV_TRY(init_node(cli.kiv_home, manifest));
        print_line("kiv-node initialised");
        print_line("network_id = " + manifest.network_id);
        print_line("kiv_home = " + kiv_base::path_text(cli.kiv_home));
        print_line("persist = " + kiv_base::path_text(persist_root(cli.kiv_home)));
        print_line("persist_instance = standard-full");
        return {};
    }

    Result<void, std::string> operator()(const CommandKind::Run& c) const {
        auto service = bind_node_service(cli.kiv_home, manifest, c.bind);
        if (!service) return err(std::move(service).error());
        // The summary is printed before serving starts, so a script reading the pipe learns of the
        // bound service while it is still running.
        print_line(service->startup_summary());
        // Whatever serve_forever returns is wrapped as an error, so run only ever ends in failure
        // once serving stops.
        return err(service->serve_forever());
    }

    Result<void, std::string> operator()(const CommandKind::ServeOnce& c) const {
        auto service = bind_node_service(cli.kiv_home, manifest, c.bind);
        if (!service) return err(std::move(service).error());
        print_line(service->startup_summary());
        const auto start = kiv_base::mono_now();
        for (;;) {
            // Elapsed time against the time-out, so that no time-out, however
            // large, can overflow a deadline.
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(kiv_base::mono_now() - start);
            // The check comes before each poll, so timeout_ms 0 fails at once without serving.
            // With timeout_ms 120 the polls run at about 0, 50 and 100 ms, and the check at about
            // 150 ms fails, so the wait can pass the time-out by up to one poll.
            if (static_cast<std::uint64_t>(elapsed.count()) >= c.timeout_ms) {
                return err("timed out waiting for one kivskill message after " + std::to_string(c.timeout_ms) + " ms");
            }
            // A short wait keeps each pass bounded, so the time-out is seen about every 50 ms even
            // when no message arrives.
            auto step = service->serve_one_kivskill_message(50ms);
            if (!step) return err(std::move(step).error());
            // An empty optional means nothing arrived in this poll: loop back to the time-out
            // check.
            if (!step->has_value()) continue;
            const KivSkillDispatchResult& d = **step;
            print_line("kivskill_received = true");
            print_line("kivskill_id = " + std::to_string(d.kivskill_id));
            print_line("action_id = " + std::to_string(d.action_id));
            print_line("channel = " + std::string(d.channel.name()));
            return {};
        }
    }

    Result<void, std::string> operator()(const CommandKind::Status&) const {
        auto text = status(cli.kiv_home, manifest);
        if (!text) return err(std::move(text).error());
        print_line(*text);
        return {};
    }

    Result<void, std::string> operator()(const CommandKind::Peers&) const {
        print_lines(peer_lines(manifest, cli.lan_peers));
        // The bootstrap choice is tested as a LAN peer first, then a seed, and anything else is
        // reported as unavailable.
        BootstrapSource choice = choose_bootstrap_source(manifest.identity(), cli.lan_peers);
        if (auto* lan = std::get_if<BootstrapSource::LanPeerUdp>(&choice.value)) {
            print_line("bootstrap = lan_peer_udp " + lan->udp_addr.to_string());
        } else if (auto* seed = std::get_if<BootstrapSource::SeedUdp>(&choice.value)) {
            print_line("bootstrap = seed_udp " + seed->udp_addr.to_string());
        } else {
            print_line("bootstrap = unavailable");
        }
        return {};
    }

    Result<void, std::string> operator()(const CommandKind::KivSkillSend& c) const {
        auto receipt = send_kivskill_message(cli.kiv_home, manifest, c.bind, c.peer, c.kivskill_id,
                                             KivSkillMessage{c.topic, c.body, c.action_id});
        if (!receipt) return err(std::move(receipt).error());
        print_line("kivskill_sent = true");
        print_receipt(*receipt);
        return {};
    }

    Result<void, std::string> operator()(const CommandKind::PresenceAdvertise& c) const {
        auto receipt = advertise_node_presence(cli.kiv_home, manifest, c.bind, c.peer, c.advertised_udp_addr);
        if (!receipt) return err(std::move(receipt).error());
        print_line("presence_advertised = true");
        print_receipt(*receipt);
        return {};
    }

    Result<void, std::string> operator()(const CommandKind::PresenceList&) const {
        auto lines = seed_presence_lines(cli.kiv_home, manifest);
        if (!lines) return err(std::move(lines).error());
        // The count comes first and equals the number of lines printed after it, so a reader knows
        // how many record lines follow.
        print_line("presence_records = " + std::to_string(lines->size()));
        print_lines(*lines);
        return {};
    }

    Result<void, std::string> operator()(const CommandKind::DhtNodeLookup& c) const {
        auto lines = dht_node_lookup_lines(cli.kiv_home, manifest, c.node_uuid);
        if (!lines) return err(std::move(lines).error());
        print_lines(*lines);
        return {};
    }

    Result<void, std::string> operator()(const CommandKind::SkillList&) const {
        auto lines = skill_list_lines(cli.kiv_home);
        if (!lines) return err(std::move(lines).error());
        print_lines(*lines);
        return {};
    }

    Result<void, std::string> operator()(const CommandKind::SkillEnable& c) const {
        // Only this one name is accepted, and it is checked before any file under kiv_home is
        // touched.
        if (c.skill != "kiv-seed-skill") return err("unknown packaged local skill: " + c.skill);
        auto marker = enable_kiv_seed_skill(cli.kiv_home);
        if (!marker) return err(std::move(marker).error());
        print_line("skill_enabled = kiv-seed-skill");
        print_line("source = packaged-local");
        print_line("marker = " + kiv_base::path_text(*marker));
        return {};
    }

    Result<void, std::string> operator()(const CommandKind::Version&) const {
        // Fixed texts: equal to the default manifest's values, not read from it.
        print_line("kiv-node 0.1.0");
        print_line("network_id = kiv-testnet-001");
        print_line("network_manifest_hash = sha256:8bf4091959382878ca5f691287afe533ba75d7f53e5eddfb8939fc4ad3ccf0fc");
        return {};
    }

    // Only whether the pending record file exists is tested; its contents are not read or checked
    // here.
    Result<void, std::string> operator()(const CommandKind::EnrollmentStatus&) const {
        const fs::path pending = pending_record_path();
        if (kiv_base::is_file(pending)) {
            print_line("enrollment = pending");
            print_line("pending_record = " + kiv_base::path_text(pending));
        } else {
            print_line("enrollment = not-staged");
        }
        return {};
    }

    Result<void, std::string> operator()(const CommandKind::Help&) const {
        for (std::string_view line : usage_lines()) print_line(line);
        return {};
    }

    // Parses and prints the update manifest without touching kiv_home; upgrade-apply parses the
    // same way and then stages.
    Result<void, std::string> operator()(const CommandKind::UpgradeCheck& c) const {
        auto m = parse_update_manifest(c.manifest);
        if (!m) return err(std::move(m).error());
        print_line("update_version = " + m->version);
        print_line("network_id = " + m->network_id);
        print_line("platform = " + m->platform);
        print_line("artifact_ref = " + kiv_base::path_text(m->artifact_ref));
        print_line("min_state_version = " + std::to_string(m->min_state_version));
        return {};
    }

    Result<void, std::string> operator()(const CommandKind::UpgradeApply& c) const {
        auto m = parse_update_manifest(c.manifest);
        if (!m) return err(std::move(m).error());
        // Staging gets the parsed manifest, not its path, so upgrade-check and upgrade-apply read
        // the file the same way.
        auto staged = stage_upgrade(cli.kiv_home, *m);
        if (!staged) return err(std::move(staged).error());
        print_line("upgrade_staged = " + kiv_base::path_text(staged->stage_dir));
        print_line("active_runtime = " + kiv_base::path_text(staged->active_runtime));
        print_line("previous_runtime = " + kiv_base::path_text(staged->previous_runtime));
        print_line("persist_preserved = " + kiv_base::path_text(staged->persist_root));
        return {};
    }

    Result<void, std::string> operator()(const CommandKind::EnrollmentStage& c) const {
        // The time response goes through read_bounded_input with kiv_home/tmp and a short
        // description for its error texts; the text is then parsed into an attestation that is
        // moved into the staged record.
        auto text = read_bounded_input(c.time_response, kiv_base::path_join(cli.kiv_home, {"tmp"}), "tmp",
                                       "time response");
        if (!text) return err(std::move(text).error());
        auto attestation = kiv_governed_time::parse_kiv_info_time_response(*text);
        if (!attestation) return err(std::move(attestation).error());
        auto record = stage_pending_node_enrollment(cli.kiv_home, manifest.network_id, std::move(*attestation),
                                                    c.installer_sha256, c.runtime_sha256, c.device_public_key);
        if (!record) return err(std::move(record).error());
        print_line("enrollment = pending");
        print_line("network_id = " + record->network_id);
        print_line("node_uuid_v7 = " + record->node_uuid_v7.to_string());
        // The printed path is the same one enrollment-status checks, both from
        // pending_record_path.
        print_line("pending_record = " + kiv_base::path_text(pending_record_path()));
        return {};
    }

    Result<void, std::string> operator()(const CommandKind::EnrollmentEvaluate& c) const {
        // The record is read through read_bounded_input with the enrollment directory under the
        // node status root, as stage wrote it there.
        auto text = read_bounded_input(c.pending_record,
                                       enrollment_dir(node_status_root(cli.kiv_home)),
                                       "enrollment", "pending enrollment record");
        if (!text) return err(std::move(text).error());
        auto record = parse_node_enrollment_record(*text);
        if (!record) return err(std::move(record).error());
        // evaluate_node_enrollment returns a decision, not a Result, so a rejection is still
        // written to a file; only reading, parsing or writing failures make the command fail.
        NodeEnrollmentDecision decision =
            evaluate_node_enrollment(*record, manifest, c.seed_node_uuid, c.seed_observed_unix_ms,
                                     c.node_uuid_time_tolerance_ms, c.kiv_info_seed_time_tolerance_ms,
                                     c.seed_signature);
        auto path = write_node_enrollment_decision(cli.kiv_home, decision);
        if (!path) return err(std::move(path).error());
        print_line("enrollment_decision = " + kiv_base::path_text(*path));
        return {};
    }

    Result<void, std::string> operator()(const CommandKind::DevDeviceDeclare& c) const {
        // The network id comes from the manifest, the rest from the options; the aggregate's field
        // order differs from the option struct's, so the positions here must match
        // DeclaredDevelopmentDevice's.
        DeclaredDevelopmentDevice device{manifest.network_id, c.device_public_key,   c.capabilities,
                                         c.founder_signature, c.node_uuid,           c.founder_node_uuid,
                                         c.declared_at_unix_ms};
        auto path = write_declared_development_device(cli.kiv_home, device);
        if (!path) return err(std::move(path).error());
        print_line("development_device = declared");
        print_line("declaration = " + kiv_base::path_text(*path));
        return {};
    }

    Result<void, std::string> operator()(const CommandKind::KeyRequestEvaluate& c) const {
        // The declaration is read from the governance directory under the node status root and
        // parsed before the policy and request are built.
        auto text = read_bounded_input(c.declared_device,
                                       governance_dir(node_status_root(cli.kiv_home)),
                                       "governance", "development device declaration");
        if (!text) return err(std::move(text).error());
        auto device = parse_declared_development_device(*text);
        if (!device) return err(std::move(device).error());
        FounderKeyRepositoryPolicy policy =
            founder_key_repository_policy(cli.kiv_home, manifest.network_id, c.founder_node_uuid);
        DevelopmentKeyRequest request{manifest.network_id,    c.request_signature,    c.transport_session,
                                      c.session_node_uuid,    c.requesting_node_uuid, c.capability};
        // The decision is written whatever it grants or refuses; only input, parse and write
        // failures make the command fail.
        DevelopmentKeyGrantDecision decision =
            evaluate_development_key_request(policy, {std::move(*device)}, request, c.encrypted_secret_ref);
        auto path = write_development_key_grant_decision(cli.kiv_home, decision);
        if (!path) return err(std::move(path).error());
        print_line("key_grant_decision = " + kiv_base::path_text(*path));
        return {};
    }

    // The file that enrollment-stage writes and enrollment-status looks for.
    fs::path pending_record_path() const { return pending_node_enrollment_file(node_status_root(cli.kiv_home)); }
};

}  // namespace

Result<void, std::string> run(const std::vector<std::string>& arguments) {
    // A parse failure returns before the manifest is built, so bad arguments do no other work.
    auto cli = Cli::parse(arguments);
    if (!cli) return err(std::move(cli).error());
    const KivNetworkManifest manifest = KivNetworkManifest::default_testnet();
    // Each variant selects its operator() overload, so a new command needs a matching overload
    // here or the visit does not compile.
    return std::visit(Dispatch{*cli, manifest}, cli->command.value);
}

int main(int argc, char** argv) {
    // Fault handling and crypto are set up before the arguments are parsed or any command runs.
    kiv_base::install_internal_fault_handler();
    kiv_base::init_crypto();
    // A closed pipe on standard output is an error to report, not a signal
    // that ends the process before it can say so.
    std::signal(SIGPIPE, SIG_IGN);
    // argv spans argc entries, program path first, as Cli::parse expects.
    std::vector<std::string> arguments(argv, argv + argc);
    auto result = run(arguments);
    std::string error;
    // A command error takes precedence: when the command failed and output was also lost, only the
    // command's error is reported.
    if (!result.ok()) {
        error = std::move(result).error();
    } else if (stdout_failure) {
        error = "failed printing to stdout: " + *stdout_failure;
    } else {
        // Success only when the command succeeded and every line reached standard output.
        return 0;
    }
    // Nowhere is left to report a failure to write the error itself.
    (void)write_line(stderr, error);
    return 1;
}

}  // namespace kiv_node
