// Two kiv-node processes on loopback, IPv6 where a test says nothing else: a
// serving node (`run` or `serve-once`) and a sender (`kivskill-send`,
// `presence-advertise`), with the files the service leaves and the registry
// commands that read them.

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "e2e_common.h"
#include "kiv_base/file.h"
#include "kiv_base/hex.h"
#include "kiv_base/socket_addr.h"
#include "kiv_base/udp.h"
#include "process.h"

namespace kiv_e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every process binds here and the kernel picks the port, so parallel test
// runs never race for one.
constexpr const char* kAnyLoopbackPort = "[::1]:0";

// The address a serving node reports on its "udp_bind = " line: the loopback
// address it was bound to (host, with the colon before the port) with the
// port actually bound.
std::string bound_addr(const std::string& out, const std::string& host = "[::1]:") {
    const std::string addr = value_of(out, "udp_bind");
    EXPECT_EQ(addr.rfind(host, 0), 0u) << out;
    EXPECT_NE(addr, host + "0");
    return addr;
}

std::vector<std::string> summary_lines(const fs::path& home, const std::string& bound) {
    return {"network_id = kiv-testnet-001",
            "udp_bind = " + bound,
            "persist = " + (home / "kivnode" / "persist").string(),
            "p2p_udp_bind = " + bound,
            "service_marker = " + (home / "kivnode" / "status" / "kiv-node.service.running").string(),
            "transport = udp-only",
            std::string("kivskills = ") + kSkillSummary};
}

fs::path observation_file(const fs::path& home) {
    return home / "kivnode" / "status" / "runtime" / "last-kivskill-dispatch.txt";
}

std::string observation_line(const std::string& sender, int action) {
    return "kiv_p2p_kivskill remote=" + sender +
           " channel_id=0 channel=CONTROL kivskill_id=1 action_id=" + std::to_string(action) + " router_actions=1\n";
}

std::vector<std::string> receipt_lines(const std::string& peer, int skill, int action, std::size_t payload_bytes) {
    return {"kivskill_sent = true",
            "peer = " + peer,
            "kivskill_id = " + std::to_string(skill),
            "action_id = " + std::to_string(action),
            "channel = CONTROL",
            "payload_bytes = " + std::to_string(payload_bytes)};
}

// The sender's address as the serving node saw it, from the observation
// line; the sender's port is the kernel's pick and printed nowhere else.
std::string observed_sender(const fs::path& home, const std::string& host = "[::1]:") {
    const std::string line = read_text(observation_file(home)).value_or("");
    const std::string key = "remote=";
    const auto at = line.find(key);
    if (at == std::string::npos) return "";
    const std::string remote = line.substr(at + key.size(), line.find(' ', at) - (at + key.size()));
    EXPECT_EQ(remote.rfind(host, 0), 0u) << line;
    EXPECT_NE(remote, host + "0");
    return remote;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class TwoNodes : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(init_home(a));
        ASSERT_NO_FATAL_FAILURE(init_home(b));
    }

    // Starts `run` on a, waiting for its summary (which proves each line is
    // flushed as printed, since the process does not end).
    std::unique_ptr<Background> start_run() {
        auto node = std::make_unique<Background>(
            std::vector<std::string>{"run", "--kiv-home", a.string(), "--bind", kAnyLoopbackPort});
        EXPECT_TRUE(node->wait_for_lines(7, 10s)) << node->out_so_far();
        return node;
    }

    Outcome send_from_b(const std::string& peer, const std::string& sender_bind, const std::string& skill,
                        const std::string& action, const std::string& topic, const std::string& body) {
        return run_node({"kivskill-send", "--kiv-home", b.string(), "--peer", peer, "--bind", sender_bind,
                         "--kivskill", skill, "--action", action, "--topic", topic, "--body", body});
    }

    TempDir tmp;
    fs::path a = tmp.path() / "a";
    fs::path b = tmp.path() / "b";
};

TEST_F(TwoNodes, ServeOnceReceivesOneKivskillSend) {
    Background node({"serve-once", "--kiv-home", a.string(), "--bind", kAnyLoopbackPort});
    ASSERT_TRUE(node.wait_for_lines(7, 10s)) << node.out_so_far();
    const std::string addr = bound_addr(node.out_so_far());

    Outcome sent = send_from_b(addr, kAnyLoopbackPort, "1", "2", "t", "");
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(sent.err, "");
    EXPECT_EQ(sent.out, join_lines(receipt_lines(addr, 1, 2, 9)));

    Outcome served = node.wait(5s);
    EXPECT_EQ(served.status, 0) << served.err;
    EXPECT_EQ(served.err, "");
    auto expected = summary_lines(a, addr);
    expected.insert(expected.end(), {"kivskill_received = true", "kivskill_id = 1", "action_id = 2", "channel = CONTROL"});
    EXPECT_EQ(served.out, join_lines(expected));

    EXPECT_EQ(read_text(observation_file(a)), observation_line(observed_sender(a), 2));
    EXPECT_EQ(read_text(a / "kivnode" / "status" / "kiv-node.service.running"),
              "running\nnetwork_id=kiv-testnet-001\nudp_bind=" + addr + "\np2p_udp_bind=" + addr +
                  "\npid=" + std::to_string(node.pid()) + "\ntransport=udp-only\n");
    // The sender's own home gets no observation.
    EXPECT_FALSE(fs::exists(observation_file(b)));
}

// ---- a key-pair file whose stored public half was edited ----

struct EditedKeyPair {
    const char* name;
    bool server;  // the serving node's file, else the sender's
};

void PrintTo(const EditedKeyPair& c, std::ostream* os) { *os << c.name; }

class ServeOnceWithEditedPublicHalf : public TwoNodes, public ::testing::WithParamInterface<EditedKeyPair> {};

// The stored public half is shown as it is, but the handshake sends the one
// the private key makes, so the send goes through either way.
TEST_P(ServeOnceWithEditedPublicHalf, StillReceivesTheSendAndStatusShowsTheStoredHalf) {
    const fs::path home = GetParam().server ? a : b;
    const fs::path key_file =
        home / "kivnode" / "persist" / "secrets" / "kiv-node" / "p2p-noise-static-keypair.kivskill_frame";
    const std::string stored = value_of(run_node({"status", "--kiv-home", home.string()}).out, "p2p_static_public_key");
    std::string bytes = read_text(key_file).value_or("");
    std::size_t at = 0;
    auto window = [&] { return std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, 32); };
    while (at + 32 <= bytes.size() && kiv_base::hex_lower(window()) != stored) ++at;
    ASSERT_LE(at + 32, bytes.size()) << "the stored public half " << stored << " is not in " << key_file;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    const std::string edited = kiv_base::hex_lower(window());
    std::ofstream(key_file, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(value_of(run_node({"status", "--kiv-home", home.string()}).out, "p2p_static_public_key"), edited);

    Background node({"serve-once", "--kiv-home", a.string(), "--bind", kAnyLoopbackPort});
    ASSERT_TRUE(node.wait_for_lines(7, 10s)) << node.out_so_far();
    const std::string addr = bound_addr(node.out_so_far());
    Outcome sent = send_from_b(addr, kAnyLoopbackPort, "1", "2", "t", "");
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(sent.out, join_lines(receipt_lines(addr, 1, 2, 9)));
    Outcome served = node.wait(5s);
    EXPECT_EQ(served.status, 0) << served.err;
    EXPECT_EQ(served.err, "");
    EXPECT_EQ(read_text(observation_file(a)), observation_line(observed_sender(a), 2));
}

INSTANTIATE_TEST_SUITE_P(Service, ServeOnceWithEditedPublicHalf,
                         ::testing::Values(EditedKeyPair{"SendersFile", false}, EditedKeyPair{"ServersFile", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TwoNodes, ServeOnceWithZeroTimeoutPrintsTheSummaryAndTimesOut) {
    Outcome o = run_node({"serve-once", "--kiv-home", a.string(), "--bind", "[::1]:0", "--timeout-ms", "0"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "timed out waiting for one kivskill message after 0 ms\n");
    // Port 0 was asked for: the summary and the marker show the port actually bound.
    const std::string bound = value_of(o.out, "udp_bind");
    ASSERT_EQ(bound.rfind("[::1]:", 0), 0u) << o.out;
    EXPECT_NE(bound, "[::1]:0");
    EXPECT_EQ(o.out, join_lines(summary_lines(a, bound)));
    auto marker = read_text(a / "kivnode" / "status" / "kiv-node.service.running");
    ASSERT_TRUE(marker);
    EXPECT_NE(marker->find("\nudp_bind=" + bound + "\np2p_udp_bind=" + bound + "\n"), std::string::npos) << *marker;
    EXPECT_FALSE(fs::exists(observation_file(a)));
}

TEST(ServiceWithoutHome, ServeOnceFailsWithTheValidationTextAndPrintsNothing) {
    TempDir tmp;
    const fs::path home = tmp.path() / "never-made";
    Outcome o = run_node({"serve-once", "--kiv-home", home.string(), "--bind", "[::1]:0", "--timeout-ms", "0"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("standard KIV persist is incomplete or not running: " + (home / "kivnode").string(), 0), 0u)
        << o.err;
    EXPECT_FALSE(fs::exists(home));
}

// ---- a crash's litter: temporary files of a writer that has ended ----

// A command killed between creating a temporary file and renaming it leaves
// the file behind. Binding, by `serve-once` or `run`, removes those whose
// writer has ended from anywhere in the home, and nothing else.
TEST_F(TwoNodes, BindRemovesTemporariesOfEndedWritersOnly) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string gone = std::to_string(child);
    const std::string live = std::to_string(::getpid());
    const fs::path status = a / "kivnode" / "status";
    const fs::path runtime = status / "runtime";
    const fs::path registry = status / "service-registry" / "kiv-testnet-001" / "node-presence";
    const std::string record = "0190f5a27c3e7abc8def0123456789ab.json";
    struct Planted {
        fs::path path;
        bool removed;
    };
    // The program's own names carry the writer's instance; a name without it
    // is the shape that versions before it wrote, and of many an operator's
    // file, so it stays wherever it is.
    auto temp = [&](const std::string& target, const std::string& pid, int counter) {
        return "." + target + "." + pid + ".fedcba9876543210." + std::to_string(counter) + ".tmp";
    };
    const std::vector<Planted> planted = {
        {runtime / temp("last-kivskill-dispatch.txt", gone, 3), true},
        {runtime / temp("last-kivskill-dispatch.txt", live, 4), false},
        {runtime / (".last-kivskill-dispatch.txt." + gone + ".3.tmp"), false},
        {runtime / ".operator-notes", false},
        {registry / temp(record, gone, 0), true},
        {registry / temp(record, live, 1), false},
        {registry / ("." + record + "." + gone + ".0.tmp"), false},
        {registry / ".operator.tmp", false},
        {status / temp("kiv-node.service.running", gone, 2), true},
        {status / (".kiv-node.service.running." + gone + ".2.tmp"), false},
        {status / (".node-identity.json." + gone + ".tmp"), false},
        {status / (".node-identity.json." + gone + ".0123456789abcdef.7.tmp"), true},
        // Directories the service does not write: what an interrupted init or
        // governance command left there, a copy of the private key among them.
        {status / "config" / temp("persist.toml", gone, 5), true},
        {status / "config" / (".persist.toml." + gone + ".5.tmp"), false},
        {a / "kivnode" / "persist" / "secrets" / "kiv-node" /
             (".p2p-noise-static-keypair.kivskill_frame." + gone + ".fedcba9876543210.0.tmp"),
         true},
        {status / "governance" / "key-grants" / temp("grant.json", gone, 1), true},
        {status / "governance" / "key-grants" / temp("grant.json", live, 2), false},
        {status / "governance" / "key-grants" / (".grant.json." + gone + ".1.tmp"), false},
    };
    ASSERT_TRUE(fs::create_directories(registry));
    ASSERT_TRUE(fs::create_directories(status / "governance" / "key-grants"));
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"serve-once", "--kiv-home", a.string(), "--bind", "[::1]:0", "--timeout-ms", "0"},
          {"run", "--kiv-home", a.string(), "--bind", "[::1]:0"}}) {
        for (const Planted& p : planted) {
            ASSERT_TRUE(kiv_base::write_file_atomic(p.path, "partial").ok()) << p.path;
        }
        Background node(command);
        ASSERT_TRUE(node.wait_for_lines(7, 10s)) << command[0] << ": " << node.out_so_far();
        node.stop();
        for (const Planted& p : planted) {
            EXPECT_EQ(fs::exists(p.path), !p.removed) << command[0] << ": " << p.path;
        }
    }
}

// ---- a restart that gets the killed process's id ----

// In a new pid namespace the node is process 1, each time it starts: the
// first process of a container, restarted after an out-of-memory kill.
const std::vector<std::string> kAsProcessOne = {"unshare", "--pid", "--fork", "--kill-child"};

bool pid_namespaces_allowed() { return Background(kAsProcessOne, {"version"}).wait(10s).status == 0; }

// The names in dir that begin with prefix.
std::vector<std::string> names_starting(const fs::path& dir, const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
}

struct KillMidWrite {
    const char* name;
    // The rename the kill lands on: 1 is the service marker's, 1 + n the
    // observation line's of frame n.
    int kill_at_rename;
    const char* dir;          // below the status directory
    const char* temp_prefix;  // what the killed write leaves there
};

class RestartAfterKill : public TwoNodes, public ::testing::WithParamInterface<KillMidWrite> {};

void PrintTo(const KillMidWrite& c, std::ostream* os) { *os << c.name; }

TEST_P(RestartAfterKill, ServesAsTheSameProcessIdAndSweepsTheLeftover) {
    if (!pid_namespaces_allowed()) {
        GTEST_SKIP() << "the kernel refuses a new pid namespace here (unshare --pid), so no restart can get the "
                        "killed process's id";
    }
    const KillMidWrite& c = GetParam();
    const std::vector<std::string> run = {"run", "--kiv-home", a.string(), "--bind", kAnyLoopbackPort};
    const fs::path dir = a / "kivnode" / "status" / c.dir;
    auto send_and_see_served = [&](const std::string& addr) {
        const std::string before = observed_sender(a);
        Outcome sent = send_from_b(addr, kAnyLoopbackPort, "1", "1", "t", "b");
        EXPECT_EQ(sent.status, 0) << sent.err;
        return eventually([&] { return observed_sender(a) != before; }, 3s);
    };
    {
        std::vector<std::string> strace = killed_at("rename", c.kill_at_rename);
        strace.insert(strace.end(), kAsProcessOne.begin(), kAsProcessOne.end());
        Background killed(strace, run);
        if (c.kill_at_rename > 1) {
            ASSERT_TRUE(killed.wait_for_lines(7, 10s)) << killed.out_so_far();
            const std::string addr = bound_addr(killed.out_so_far());
            for (int frame = 1; frame < c.kill_at_rename - 1; ++frame) ASSERT_TRUE(send_and_see_served(addr));
            send_from_b(addr, kAnyLoopbackPort, "1", "1", "t", "b");
        }
        killed.wait(10s);
        ASSERT_EQ(names_starting(dir, c.temp_prefix).size(), 1u) << "the kill did not land mid-write";
    }
    Background node(kAsProcessOne, run);
    ASSERT_TRUE(node.wait_for_lines(7, 10s)) << node.wait(0s).err;
    EXPECT_TRUE(names_starting(dir, c.temp_prefix).empty());
    const std::string addr = bound_addr(node.out_so_far());
    // As many writes as the killed run made, and one more.
    for (int frame = 1; frame <= c.kill_at_rename; ++frame) ASSERT_TRUE(send_and_see_served(addr)) << "frame " << frame;
    EXPECT_TRUE(node.running()) << node.stop().err;
    // unshare passes no SIGTERM on; its end takes the node with it.
    ::kill(node.pid(), SIGKILL);
    node.wait(10s);
}

INSTANTIATE_TEST_SUITE_P(Service, RestartAfterKill,
                         ::testing::Values(KillMidWrite{"AtTheMarkerWrite", 1, "", ".kiv-node.service.running.1."},
                                           KillMidWrite{"AtAFrameWrite", 3, "runtime",
                                                        ".last-kivskill-dispatch.txt.1."}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- run: the first bad input from any peer ends the service with its text ----

struct BadInput {
    const char* name;
    std::vector<std::uint8_t> datagram;  // sent raw when not empty
    const char* skill;                   // otherwise a kivskill-send from node b with this skill, action 1
    std::string text;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

std::vector<std::uint8_t> header(std::uint8_t msg_type, std::size_t total) {
    std::vector<std::uint8_t> d(total, 0);
    d[0] = msg_type;
    for (int i = 1; i <= 8; ++i) d[i] = static_cast<std::uint8_t>(0xA0 + i);  // a session id nobody holds
    return d;
}

class RunBadInput : public TwoNodes, public ::testing::WithParamInterface<BadInput> {};

TEST_P(RunBadInput, EndsRunWithStatusOneAndTheText) {
    auto node = start_run();
    const std::string addr = bound_addr(node->out_so_far());
    const BadInput& input = GetParam();
    if (!input.datagram.empty()) {
        ASSERT_TRUE(send_datagram(input.datagram, addr));
    } else {
        // The sender cannot know: its receipt says the frame went out.
        Outcome sent = send_from_b(addr, kAnyLoopbackPort, input.skill, "1", "t", "b");
        EXPECT_EQ(sent.status, 0) << sent.err;
    }
    Outcome ended = node->wait(5s);
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.err, input.text + "\n");
    EXPECT_EQ(ended.out, join_lines(summary_lines(a, addr)));
    EXPECT_FALSE(fs::exists(observation_file(a)));
}

INSTANTIATE_TEST_SUITE_P(
    Service, RunBadInput,
    ::testing::Values(
        BadInput{"ShorterThanHeader", std::vector<std::uint8_t>(17, 0), nullptr,
                 "kiv-p2p failed: Wire format error: buffer too small for header decode"},
        BadInput{"UnknownMessageType", header(2, 18), nullptr, "kiv-p2p failed: Wire format error: invalid msg_type"},
        BadInput{"DataForUnknownSession", header(1, 18 + 16), nullptr, "kiv-p2p failed: No such session"},
        BadInput{"LongerThanReceiveBuffer", header(1, 1501), nullptr,
                 "kiv-p2p failed: IO error: Message too long (os error 90)"},
        BadInput{"SkillWithoutDispatcher", {}, "2", "kivskill 2 has no bundled dispatcher in kiv node"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the main road: advertise, send, then look the sender up ----

TEST_F(TwoNodes, RunRecordsAnAdvertisementThatPresenceListAndLookupShow) {
    ASSERT_EQ(run_node({"skill-enable", "kiv-seed-skill", "--kiv-home", a.string()}).status, 0);
    auto node = start_run();
    const std::string addr = bound_addr(node->out_so_far());
    const std::string b_uuid = node_uuid_of(b);
    ASSERT_EQ(b_uuid.size(), 32u);

    Outcome advertised = run_node({"presence-advertise", "--kiv-home", b.string(), "--peer", addr, "--bind",
                                   kAnyLoopbackPort, "--advertised-udp-addr", "[2001:db8:0::1]:7001"});
    ASSERT_EQ(advertised.status, 0) << advertised.err;
    // The body: five key=value lines, the last one a 13-digit Unix time in ms.
    const std::string body = std::string("network_id=\"kiv-testnet-001\"\nnetwork_manifest_hash=\"") + kManifestHash +
                              "\"\nnode_uuid_v7=\"" + b_uuid +
                              "\"\nadvertised_udp_addr=\"[2001:db8::1]:7001\"\nobserved_at_unix_ms=1234567890123\n";
    auto receipt = receipt_lines(addr, 1, 1, 8 + std::string("presence.advertise").size() + body.size());
    receipt[0] = "presence_advertised = true";
    EXPECT_EQ(advertised.out, join_lines(receipt));

    // The record is written before the observation line.
    ASSERT_TRUE(wait_for_file(observation_file(a), 3s));
    const std::string advertiser = observed_sender(a);
    EXPECT_EQ(read_text(observation_file(a)), observation_line(advertiser, 1));
    const fs::path record =
        a / "kivnode" / "status" / "service-registry" / "kiv-testnet-001" / "node-presence" / (b_uuid + ".json");
    auto record_text = read_text(record);
    ASSERT_TRUE(record_text);
    const std::string last_seen = [&] {
        const std::string key = "  \"last_seen_unix_ms\": ";
        auto at = record_text->find(key);
        return at == std::string::npos ? std::string() : record_text->substr(at + key.size(), 13);
    }();
    EXPECT_EQ(*record_text, std::string("{\n  \"network_id\": \"kiv-testnet-001\",\n  \"network_manifest_hash\": \"") +
                                kManifestHash + "\",\n  \"node_uuid_v7\": \"" + b_uuid +
                                "\",\n  \"observed_udp_addr\": \"" + advertiser +
                                "\",\n  \"advertised_udp_addr\": \"[2001:db8::1]:7001\",\n  \"first_seen_unix_ms\": " +
                                last_seen + ",\n  \"last_seen_unix_ms\": " + last_seen +
                                ",\n  \"source\": \"kivskill:node-presence:advertise\"\n}\n");

    // A plain message of skill 1 is observed but not recorded.
    Outcome sent = send_from_b(addr, kAnyLoopbackPort, "1", "2", "presence.query", "who");
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(sent.out, join_lines(receipt_lines(addr, 1, 2, 8 + 14 + 3)));
    EXPECT_TRUE(eventually([&] { return read_text(observation_file(a)) == observation_line(observed_sender(a), 2); },
                           3s))
        << read_text(observation_file(a)).value_or("");
    EXPECT_EQ(read_text(record), record_text);

    Outcome list = run_node({"presence-list", "--kiv-home", a.string()});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, "presence_records = 1\nnode_uuid=" + b_uuid + " observed_udp_addr=" +
                            advertiser + " last_seen_unix_ms=" + last_seen + "\n");

    Outcome lookup = run_node({"dht-node-lookup", "--kiv-home", a.string(), "--node-uuid", b_uuid});
    EXPECT_EQ(lookup.status, 0) << lookup.err;
    EXPECT_EQ(lookup.out, join_lines({"dht_lookup = node", "node_uuid = " + b_uuid, "found = true",
                                      "dht_key_hex = 02" + b_uuid, "dht_node_id = " + b_uuid.substr(0, 16),
                                      "member_id = 0", "freshness_seq = " + last_seen, "ttl_secs = 300",
                                      "connection_path = direct-ice", "source = " + record.string(),
                                      "udp_addr = [2001:db8::1]:7001", "udp_addr = " + advertiser}));

    // The node is still serving: nothing so far was an error.
    EXPECT_TRUE(node->running()) << node->stop().err;
    EXPECT_EQ(node->out_so_far(), join_lines(summary_lines(a, addr)));
    Outcome stopped = node->stop();
    EXPECT_EQ(stopped.err, "");
}

// ---- a sender on the IPv6 wildcard, the senders' default, and an IPv4 service ----

// Such a socket serves both families, so the IPv4 service's answers reach the
// sender from the IPv4-mapped form of the address it sent to: the same peer.
// The sender's receipt keeps the address as given.
TEST_F(TwoNodes, DualStackSendersReachAnIpv4Service) {
    struct Case {
        const char* command;
        std::vector<std::string> args;  // beyond the home, --peer and --bind
        const char* receipt_head;
        int action;
    };
    const Case cases[] = {
        {"kivskill-send",
         {"--kivskill", "1", "--action", "2", "--topic", "t", "--body", "b"},
         "kivskill_sent = true",
         2},
        {"presence-advertise", {}, "presence_advertised = true", 1},
    };
    for (const Case& c : cases) {
        Background node({"serve-once", "--kiv-home", a.string(), "--bind", "127.0.0.1:0"});
        ASSERT_TRUE(node.wait_for_lines(7, 10s)) << c.command << ": " << node.out_so_far();
        const std::string addr = bound_addr(node.out_so_far(), "127.0.0.1:");

        std::vector<std::string> args = {c.command, "--kiv-home", b.string(), "--peer", addr, "--bind", "[::]:0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome sent = run_node(args);
        EXPECT_EQ(sent.status, 0) << c.command;
        EXPECT_EQ(sent.err, "") << c.command;
        EXPECT_EQ(sent.out.rfind(std::string(c.receipt_head) + "\npeer = " + addr + "\n", 0), 0u)
            << c.command << ": " << sent.out;

        Outcome served = node.wait(5s);
        EXPECT_EQ(served.status, 0) << c.command << ": " << served.err;
        auto expected = summary_lines(a, addr);
        expected.insert(expected.end(), {"kivskill_received = true", "kivskill_id = 1",
                                         "action_id = " + std::to_string(c.action), "channel = CONTROL"});
        EXPECT_EQ(served.out, join_lines(expected)) << c.command;
        EXPECT_EQ(read_text(observation_file(a)), observation_line(observed_sender(a, "127.0.0.1:"), c.action))
            << c.command;
    }
}

// ---- sender failures ----

class SilentPeer {
public:
    SilentPeer() : socket_(bind()) {}
    std::string addr() const { return socket_->local_addr()->to_string(); }
    bool received_anything() {
        if (!socket_->set_read_timeout(std::chrono::milliseconds(100))) return true;
        std::array<std::uint8_t, 2048> buf{};
        auto got = socket_->recv_from(buf);
        return !got.ok() || got->has_value();
    }

private:
    static kiv_base::Result<kiv_base::UdpSocket, kiv_base::IoError> bind() {
        return kiv_base::UdpSocket::bind(*kiv_base::SocketAddr::parse("[::1]:0"));
    }
    kiv_base::Result<kiv_base::UdpSocket, kiv_base::IoError> socket_;
};

TEST_F(TwoNodes, SendRefusesAnUnknownSkillOrActionBeforeAnyDatagram) {
    SilentPeer peer;
    struct Case {
        const char* skill;
        const char* action;
        std::string text;
    };
    for (const Case& c : {Case{"8", "1", "kivskill 8 is not bundled with kiv node"},
                          Case{"5", "2", "kivskill 5 does not define action 2"}}) {
        Outcome o = send_from_b(peer.addr(), kAnyLoopbackPort, c.skill, c.action, "t", "b");
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.text + "\n");
    }
    EXPECT_FALSE(peer.received_anything());
}

TEST_F(TwoNodes, SendFailsWhenItsBindAddressIsHeld) {
    auto node = start_run();
    const std::string addr = bound_addr(node->out_so_far());
    Outcome o = send_from_b(addr, addr, "1", "1", "t", "b");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "kiv-p2p failed: IO error: Address already in use (os error 98)\n");
    // The serving node saw nothing and serves on.
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(node->running()) << node->stop().err;
    EXPECT_EQ(node->out_so_far(), join_lines(summary_lines(a, addr)));
    EXPECT_FALSE(fs::exists(observation_file(a)));
}

TEST(SendWithoutHome, FailsWithTheValidationText) {
    TempDir tmp;
    const fs::path home = tmp.path() / "never-made";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"kivskill-send", "--peer", "[::1]:9", "--kivskill", "1", "--action", "1", "--topic",
                                   "t", "--body", "b"},
          {"presence-advertise", "--peer", "[::1]:9"}}) {
        std::vector<std::string> with_home = args;
        with_home.insert(with_home.end(), {"--bind", "[::1]:0", "--kiv-home", home.string()});
        Outcome o = run_node(with_home);
        EXPECT_EQ(o.status, 1) << args[0];
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err.rfind("standard KIV persist is incomplete or not running: ", 0), 0u) << o.err;
    }
    EXPECT_FALSE(fs::exists(home));
}

// The one slow test: a peer that never answers the handshake.
TEST_F(TwoNodes, SendToASilentPeerTimesOutAfterFiveSeconds) {
    SilentPeer peer;
    auto start = std::chrono::steady_clock::now();
    Outcome o = send_from_b(peer.addr(), kAnyLoopbackPort, "1", "1", "t", "b");
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    const std::string timed_out = "kiv-p2p handshake with " + peer.addr() + " timed out\n";
    // Rarely the deadline passes between the pump and the next send attempt.
    if (o.err != "kiv-p2p failed: Handshake not complete\n") {
        EXPECT_EQ(o.err, timed_out);
    }
    EXPECT_GE(took, 4900ms);
    EXPECT_LT(took, 8s);
    // Noise message 1 went out: 18-byte header and 32 bytes.
    EXPECT_TRUE(peer.received_anything());
}

}  // namespace
}  // namespace kiv_e2e
