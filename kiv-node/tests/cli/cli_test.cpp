/*
 * Pins how Cli::parse turns an argument vector, whose first element is the program path, into a
 * command variant plus kiv_home and LAN peers. Option values are checked in the order met and for
 * every command, so the first bad value wins over an unknown command word, and an unknown word
 * wins over a missing required option. A -h or --help met during the scan ends it with the Help
 * command, skipping later errors but keeping what came before; the help word itself is an ordinary
 * command. Repeated options keep their last value except --lan-peer, which accumulates; text
 * values get invalid UTF-8 replaced while paths keep their bytes, and usage_lines must equal the
 * expected lines.
 */
#include "cli.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "../usage_text.h"
#include "kiv_node/paths.h"

namespace kiv_node {
namespace {

using Args = std::vector<std::string>;

// kUuid is written with hyphens and kUuid2 without, differing in the last digit; the tests expect
// both forms to parse and to_string to give 32 hex digits without hyphens, so kUuid is never
// printed as written.
constexpr const char* kUuid = "01890a5d-ac96-774b-bcce-b302099a8057";
constexpr const char* kUuid2 = "01890a5dac96774bbcceb302099a8058";

// Cli::parse reads the command word after a leading program path, so every vector built here
// starts with one; the words follow unchanged, letting a case put an empty string or raw bytes in
// any position.
Args argv(std::initializer_list<std::string> words) {
    Args a{"/usr/bin/kiv-node"};
    a.insert(a.end(), words);
    return a;
}

// Uses EXPECT rather than ASSERT because GoogleTest's fatal assertions only work in functions
// returning void; on failure it logs the error text and returns a default Cli, so the caller's own
// checks fail visibly instead of dereferencing a failed result. The ternary keeps error() from
// being read on success.
Cli parse_ok(const Args& args) {
    auto cli = Cli::parse(args);
    EXPECT_TRUE(cli.ok()) << (cli.ok() ? "" : cli.error());
    if (!cli.ok()) return Cli{};
    return std::move(*cli);
}

// get_if gives null when the variant holds another command, and the failure message then names the
// command actually parsed. Returning a function-local static default, which lives for the whole
// run, keeps the returned reference valid and lets the caller's field checks fail on default
// values instead of crashing.
template <typename T>
const T& command_as(const Cli& cli) {
    const T* c = std::get_if<T>(&cli.command.value);
    EXPECT_NE(c, nullptr) << "command is " << command_word(cli.command);
    static const T empty{};
    return c ? *c : empty;
}

// Builds a dev-device-declare vector with every required option present, so only the capability
// list varies between callers.
Args dev_device_declare(const std::string& capabilities) {
    return argv({"dev-device-declare", "--founder-node-uuid", kUuid, "--node-uuid", kUuid2, "--declared-at-unix-ms",
                 "1700000000000", "--device-public-key", "key", "--capabilities", capabilities, "--founder-signature",
                 "sig"});
}

// ---- failures: the exact text, and which failure wins ----

struct ErrorCase {
    // Becomes the generated test's name suffix and is all PrintTo shows, so it must be unique and
    // made of letters, digits or underscores.
    const char* name;
    Args args;
    std::string text;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print a parameter in
// failure output; without it the whole struct, argument vector included, would be dumped as raw
// bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

// The fixture only fixes the parameter type; each row of kErrorCases runs FailsWithExactText once.
class CliErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// Compares the whole error string, not a prefix, so every row pins both which failure wins and its
// exact wording; ASSERT_FALSE comes first so error() is only read from a failed result.
TEST_P(CliErrorTest, FailsWithExactText) {
    auto cli = Cli::parse(GetParam().args);
    ASSERT_FALSE(cli.ok());
    EXPECT_EQ(cli.error(), GetParam().text);
}

// Rows are grouped by rule. The 16-bit --kivskill refuses 65536 and 70000, 2^64 overflows the
// 64-bit options, and '-1', a lone '+', a leading blank and '1e3' are refused as integers. IPv6
// addresses need brackets and a port, host names and blanks are refused, and --lan-peer failures
// carry their own prefix. --capability prefixes the capability error while --capabilities passes
// it bare. An option name standing where the command word goes is not read as an option, so its
// value is left as a stray argument, and options never take an '=value' form.
const ErrorCase kErrorCases[] = {
    // Values are checked whatever the command, before the command word.
    {"UnusedBindStillChecked", argv({"status", "--bind", "localhost:7001"}),
     "invalid --bind address: invalid socket address syntax"},
    {"OptionErrorBeforeUnknownCommand", argv({"frobnicate", "--timeout-ms", "soon"}),
     "invalid --timeout-ms integer: invalid digit found in string"},
    {"HelpWordDoesNotSkipOptions", argv({"help", "--bind", "nowhere"}),
     "invalid --bind address: invalid socket address syntax"},
    {"HelpAfterFailingOptionIsTooLate", argv({"status", "--bind", "x", "-h"}),
     "invalid --bind address: invalid socket address syntax"},
    {"FirstFailureWins", argv({"run", "--bind", "x", "--timeout-ms", "y"}),
     "invalid --bind address: invalid socket address syntax"},
    {"OptionErrorBeforeMissingRequired", argv({"kivskill-send", "--kivskill", "70000"}),
     "invalid --kivskill integer: number too large to fit in target type"},
    {"UnknownCommandBeforeMissingRequired", argv({"kivskill", "--peer", "[::1]:9"}),
     "unknown kiv-node command: kivskill"},
    {"CommandWordIsCaseSensitive", argv({"Status"}), "unknown kiv-node command: Status"},
    {"UnknownCommandNotUtf8", argv({"st\xff"}), "unknown kiv-node command: st\xEF\xBF\xBD"},

    // Missing values: path options say "path", the rest "value".
    {"TimeoutLast", argv({"serve-once", "--timeout-ms"}), "--timeout-ms requires a value"},
    {"ManifestLast", argv({"upgrade-check", "--manifest"}), "--manifest requires a path"},
    {"KivHomeLast", argv({"init", "--kiv-home"}), "--kiv-home requires a path"},
    {"TimeResponseLast", argv({"init", "--time-response"}), "--time-response requires a path"},
    {"PendingRecordLast", argv({"init", "--pending-record"}), "--pending-record requires a path"},
    {"DeclaredDeviceLast", argv({"init", "--declared-device"}), "--declared-device requires a path"},
    {"TopicLast", argv({"init", "--topic"}), "--topic requires a value"},
    {"LanPeerLast", argv({"peers", "--lan-peer"}), "--lan-peer requires a value"},
    {"CapabilitiesLast", argv({"init", "--capabilities"}), "--capabilities requires a value"},
    {"NodeUuidLast", argv({"init", "--node-uuid"}), "--node-uuid requires a value"},

    // Integers.
    {"U16TooLarge", argv({"init", "--kivskill", "65536"}),
     "invalid --kivskill integer: number too large to fit in target type"},
    {"Negative", argv({"init", "--action", "-1"}), "invalid --action integer: invalid digit found in string"},
    {"EmptyInteger", argv({"init", "--action", ""}),
     "invalid --action integer: cannot parse integer from empty string"},
    {"LonePlus", argv({"init", "--timeout-ms", "+"}), "invalid --timeout-ms integer: invalid digit found in string"},
    {"Blank", argv({"init", "--timeout-ms", " 5"}), "invalid --timeout-ms integer: invalid digit found in string"},
    {"U64TooLarge", argv({"init", "--seed-observed-unix-ms", "18446744073709551616"}),
     "invalid --seed-observed-unix-ms integer: number too large to fit in target type"},
    {"ToleranceInteger", argv({"init", "--kiv-info-seed-time-tolerance-ms", "1e3"}),
     "invalid --kiv-info-seed-time-tolerance-ms integer: invalid digit found in string"},

    // Socket addresses, each with its own prefix.
    {"PeerAddress", argv({"init", "--peer", "[::1]"}), "invalid --peer UDP address: invalid socket address syntax"},
    {"AdvertisedAddress", argv({"init", "--advertised-udp-addr", "::1:9"}),
     "invalid --advertised-udp-addr UDP address: invalid socket address syntax"},
    {"LanPeerEmpty", argv({"peers", "--lan-peer", ""}), "invalid LAN peer UDP address: invalid socket address syntax"},
    {"LanPeerHostName", argv({"peers", "--lan-peer", "localhost:7001,kiv-testnet-001"}),
     "invalid LAN peer UDP address: invalid socket address syntax"},
    {"LanPeerAddressIsNotTrimmed", argv({"peers", "--lan-peer", " 127.0.0.1:9"}),
     "invalid LAN peer UDP address: invalid socket address syntax"},

    // Node UUIDs and capabilities.
    {"NodeUuid", argv({"init", "--founder-node-uuid", "xyz"}),
     "invalid --founder-node-uuid: node UUID must contain 32 hexadecimal digits"},
    {"CapabilityExact", argv({"init", "--capability", "Runtime-Signing"}),
     "invalid --capability: unknown secret capability: Runtime-Signing"},
    {"CapabilityListHasNoPrefix", argv({"init", "--capabilities", "hetzner-api,"}), "unknown secret capability: "},
    {"CapabilityListFirstBadPiece", argv({"init", "--capabilities", "alpha, beta"}),
     "unknown secret capability: alpha"},

    // Arguments that are no option.
    {"InitBareWord", argv({"init", "now"}), "unexpected argument: now"},
    {"OptionJoinedWithEquals", argv({"run", "--bind=[::1]:9"}), "unexpected argument: --bind=[::1]:9"},
    {"OptionNamesAreCaseSensitive", argv({"run", "--Bind", "[::1]:9"}), "unexpected argument: --Bind"},
    {"SingleDashWord", argv({"status", "-v"}), "unexpected argument: -v"},
    {"KivHomeAsCommandWord", argv({"--kiv-home", "/tmp/home", "status"}), "unexpected argument: /tmp/home"},
    {"SkillEnableSecondBareWord", argv({"skill-enable", "one", "two"}), "unexpected argument: two"},
    {"SkillEnableBareWordAfterSkill", argv({"skill-enable", "--skill", "one", "two"}), "unexpected argument: two"},
    {"BareWordNotUtf8", argv({"init", "a\xc3"}), "unexpected argument: a\xEF\xBF\xBD"},

    // Required options, each command's list in order.
    {"SendPeer", argv({"kivskill-send"}), "kivskill-send requires --peer UDP_ADDR"},
    {"SendKivskill", argv({"kivskill-send", "--peer", "[::1]:9", "--action", "1"}),
     "kivskill-send requires --kivskill ID"},
    {"SendAction", argv({"kivskill-send", "--peer", "[::1]:9", "--kivskill", "1"}),
     "kivskill-send requires --action ID"},
    {"SendTopic", argv({"kivskill-send", "--peer", "[::1]:9", "--kivskill", "1", "--action", "1", "--body", "b"}),
     "kivskill-send requires --topic TEXT"},
    {"SendBody", argv({"kivskill-send", "--peer", "[::1]:9", "--kivskill", "1", "--action", "1", "--topic", "t"}),
     "kivskill-send requires --body TEXT"},
    {"AdvertisePeer", argv({"presence-advertise", "--bind", "[::1]:9"}), "presence-advertise requires --peer UDP_ADDR"},
    {"LookupNodeUuid", argv({"dht-node-lookup"}), "dht-node-lookup requires --node-uuid UUID"},
    {"SkillEnableName", argv({"skill-enable", "--kiv-home", "/h"}),
     "skill-enable requires SKILL_NAME or --skill SKILL_NAME"},
    {"UpgradeCheckManifest", argv({"upgrade-check"}), "upgrade-check requires --manifest PATH"},
    {"UpgradeApplyManifest", argv({"upgrade-apply"}), "upgrade-apply requires --manifest PATH"},
    {"StageTimeResponse", argv({"enrollment-stage", "--installer-sha256", "a"}),
     "enrollment-stage requires --time-response PATH"},
    {"StageInstaller", argv({"enrollment-stage", "--time-response", "t", "--runtime-sha256", "r"}),
     "enrollment-stage requires --installer-sha256 SHA"},
    {"StageRuntime", argv({"enrollment-stage", "--time-response", "t", "--installer-sha256", "i"}),
     "enrollment-stage requires --runtime-sha256 SHA"},
    {"StageKey", argv({"enrollment-stage", "--time-response", "t", "--installer-sha256", "i", "--runtime-sha256", "r"}),
     "enrollment-stage requires --device-public-key KEY"},
    {"EvaluatePending", argv({"enrollment-evaluate", "--seed-node-uuid", kUuid}),
     "enrollment-evaluate requires --pending-record PATH"},
    {"EvaluateSeedUuid", argv({"enrollment-evaluate", "--pending-record", "p"}),
     "enrollment-evaluate requires --seed-node-uuid UUID"},
    {"EvaluateObserved", argv({"enrollment-evaluate", "--pending-record", "p", "--seed-node-uuid", kUuid}),
     "enrollment-evaluate requires --seed-observed-unix-ms MS"},
    {"EvaluateSignature",
     argv({"enrollment-evaluate", "--pending-record", "p", "--seed-node-uuid", kUuid, "--seed-observed-unix-ms", "1"}),
     "enrollment-evaluate requires --seed-signature SIG"},
    {"DeclareFounder", argv({"dev-device-declare", "--node-uuid", kUuid}),
     "dev-device-declare requires --founder-node-uuid UUID"},
    {"DeclareNodeUuid", argv({"dev-device-declare", "--founder-node-uuid", kUuid}),
     "dev-device-declare requires --node-uuid UUID"},
    {"DeclareAt", argv({"dev-device-declare", "--founder-node-uuid", kUuid, "--node-uuid", kUuid}),
     "dev-device-declare requires --declared-at-unix-ms MS"},
    {"DeclareKey",
     argv({"dev-device-declare", "--founder-node-uuid", kUuid, "--node-uuid", kUuid, "--declared-at-unix-ms", "1"}),
     "dev-device-declare requires --device-public-key KEY"},
    {"DeclareCapabilities",
     argv({"dev-device-declare", "--founder-node-uuid", kUuid, "--node-uuid", kUuid, "--declared-at-unix-ms", "1",
           "--device-public-key", "k", "--founder-signature", "s"}),
     "dev-device-declare requires --capabilities LIST"},
    {"DeclareSignature",
     argv({"dev-device-declare", "--founder-node-uuid", kUuid, "--node-uuid", kUuid, "--declared-at-unix-ms", "1",
           "--device-public-key", "k", "--capabilities", "hetzner-api"}),
     "dev-device-declare requires --founder-signature SIG"},
    {"KeyRequestFounder", argv({"key-request-evaluate", "--declared-device", "d"}),
     "key-request-evaluate requires --founder-node-uuid UUID"},
    {"KeyRequestDevice", argv({"key-request-evaluate", "--founder-node-uuid", kUuid}),
     "key-request-evaluate requires --declared-device PATH"},
    {"KeyRequestRequesting", argv({"key-request-evaluate", "--founder-node-uuid", kUuid, "--declared-device", "d"}),
     "key-request-evaluate requires --requesting-node-uuid UUID"},
    {"KeyRequestCapability",
     argv({"key-request-evaluate", "--founder-node-uuid", kUuid, "--declared-device", "d", "--requesting-node-uuid",
           kUuid}),
     "key-request-evaluate requires --capability CAP"},
    {"KeyRequestSession",
     argv({"key-request-evaluate", "--founder-node-uuid", kUuid, "--declared-device", "d", "--requesting-node-uuid",
           kUuid, "--capability", "runtime-signing"}),
     "key-request-evaluate requires --transport-session ID"},
    {"KeyRequestSessionNode",
     argv({"key-request-evaluate", "--founder-node-uuid", kUuid, "--declared-device", "d", "--requesting-node-uuid",
           kUuid, "--capability", "runtime-signing", "--transport-session", "s"}),
     "key-request-evaluate requires --session-node-uuid UUID"},
    {"KeyRequestSignature",
     argv({"key-request-evaluate", "--founder-node-uuid", kUuid, "--declared-device", "d", "--requesting-node-uuid",
           kUuid, "--capability", "runtime-signing", "--transport-session", "s", "--session-node-uuid", kUuid}),
     "key-request-evaluate requires --request-signature SIG"},
    {"KeyRequestSecretRef",
     argv({"key-request-evaluate", "--founder-node-uuid", kUuid, "--declared-device", "d", "--requesting-node-uuid",
           kUuid, "--capability", "runtime-signing", "--transport-session", "s", "--session-node-uuid", kUuid,
           "--request-signature", "r"}),
     "key-request-evaluate requires --encrypted-secret-ref REF"},
};

// The name lambda gives each generated test its row's name, so a failure report says which rule
// broke; GoogleTest rejects duplicate or non-identifier names when the suite is set up.
INSTANTIATE_TEST_SUITE_P(Cli, CliErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- "-h", "--help" and the help command ----

struct HelpCase {
    const char* name;
    Args args;
};

void PrintTo(const HelpCase& c, std::ostream* os) {
    *os << c.name;
}

class CliHelpTest : public ::testing::TestWithParam<HelpCase> {};

// Every row must yield the Help variant, and command_word reports 'help' for it whichever
// spelling, or absence of arguments, produced it.
TEST_P(CliHelpTest, GivesHelp) {
    Cli cli = parse_ok(GetParam().args);
    EXPECT_TRUE(std::holds_alternative<CommandKind::Help>(cli.command.value));
    EXPECT_EQ(command_word(cli.command), "help");
}

// An empty vector, lacking even the program path, and a bare program path both mean help. A -h or
// --help after the command word wins over an unknown command word, later bad values, stray words
// and unmet required options, so the unknown-word and required-option checks only run once the
// scan ends without help; it does not win over a bad value met before it.
const HelpCase kHelpCases[] = {
    {"EmptyVector", {}},
    {"ProgramPathOnly", {"/usr/bin/kiv-node"}},
    {"HelpWord", argv({"help"})},
    {"DashH", argv({"-h"})},
    {"DashDashHelp", argv({"--help"})},
    {"UnknownCommandThenH", argv({"frobnicate", "-h"})},
    {"HelpSkipsLaterErrors", argv({"status", "--help", "--bind", "x", "stray"})},
    {"HelpSkipsRequiredOptions", argv({"kivskill-send", "--peer", "[::1]:9", "-h"})},
    {"UnknownCommandHelpAfterGoodOption", argv({"nope", "--timeout-ms", "7", "-h"})},
};

INSTANTIATE_TEST_SUITE_P(Cli, CliHelpTest, ::testing::ValuesIn(kHelpCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The scan stops at -h: the first --kiv-home and --lan-peer are already stored and the later ones
// are never read, which is why home stays /a and one peer is kept, where the last-value and
// accumulate rules would give /b and two peers.
TEST(CliParse, HelpKeepsHomeAndLanPeersSeenBeforeIt) {
    Cli cli = parse_ok(argv({"status", "--kiv-home", "/a", "--lan-peer", "127.0.0.1:9", "-h", "--kiv-home", "/b",
                             "--lan-peer", "127.0.0.1:10"}));
    EXPECT_TRUE(std::holds_alternative<CommandKind::Help>(cli.command.value));
    EXPECT_EQ(cli.kiv_home, std::filesystem::path("/a"));
    ASSERT_EQ(cli.lan_peers.size(), 1u);
    EXPECT_EQ(cli.lan_peers[0].udp_addr.to_string(), "127.0.0.1:9");
}

// A value is taken right after its option before any help check, so '-h' and '--help' here are the
// topic and body, not help requests. The row also shows a leading '+' accepted on an integer and
// the default bind of [::]:7001 for a command that did not set one.
TEST(CliParse, OptionValueMayLookLikeHelp) {
    Cli cli = parse_ok(argv({"kivskill-send", "--peer", "[::1]:7002", "--kivskill", "1", "--action", "+2", "--topic",
                             "-h", "--body", "--help"}));
    const auto& send = command_as<CommandKind::KivSkillSend>(cli);
    EXPECT_EQ(send.topic, "-h");
    EXPECT_EQ(send.body, "--help");
    EXPECT_EQ(send.peer.to_string(), "[::1]:7002");
    EXPECT_EQ(send.kivskill_id, 1);
    EXPECT_EQ(send.action_id, 2);
    EXPECT_EQ(send.bind.to_string(), "[::]:7001");
}

// ---- values, defaults and the last-one-wins rule ----

TEST(CliParse, EveryCommandWordMapsToItsVariant) {
    // The number is the alternative's index in the command variant, so reordering or inserting
    // alternatives breaks these rows; each row gives only the options its command requires, and
    // empty strings suffice for --topic and --body.
    const std::pair<Args, std::size_t> cases[] = {
        {argv({"init"}), 0},
        {argv({"run"}), 1},
        {argv({"serve-once"}), 2},
        {argv({"status"}), 3},
        {argv({"peers"}), 4},
        {argv({"kivskill-send", "--peer", "[::1]:9", "--kivskill", "1", "--action", "1", "--topic", "", "--body", ""}),
         5},
        {argv({"presence-advertise", "--peer", "[::1]:9"}), 6},
        {argv({"presence-list"}), 7},
        {argv({"dht-node-lookup", "--node-uuid", kUuid}), 8},
        {argv({"skill-list"}), 9},
        {argv({"skill-enable", "kiv-seed-skill"}), 10},
        {argv({"version"}), 11},
        {argv({"upgrade-check", "--manifest", "m"}), 12},
        {argv({"upgrade-apply", "--manifest", "m"}), 13},
        {argv({"enrollment-stage", "--time-response", "t", "--installer-sha256", "i", "--runtime-sha256", "r",
               "--device-public-key", "k"}),
         14},
        {argv({"enrollment-status"}), 15},
        {argv({"enrollment-evaluate", "--pending-record", "p", "--seed-node-uuid", kUuid, "--seed-observed-unix-ms",
               "1", "--seed-signature", "s"}),
         16},
        {dev_device_declare("hetzner-api"), 17},
        {argv({"key-request-evaluate", "--founder-node-uuid", kUuid, "--declared-device", "d", "--requesting-node-uuid",
               kUuid, "--capability", "runtime-signing", "--transport-session", "s", "--session-node-uuid", kUuid,
               "--request-signature", "r", "--encrypted-secret-ref", "e"}),
         18},
        {argv({"help"}), 19},
    };
    for (const auto& [args, index] : cases) {
        Cli cli = parse_ok(args);
        // command_word must give back the very word typed, so args[1] serves as both expected word
        // and failure label.
        EXPECT_EQ(cli.command.value.index(), index) << args[1];
        EXPECT_EQ(command_word(cli.command), args[1]);
    }
}

// Run and serve-once both default --bind to [::]:7001 and serve-once defaults its timeout to 5000;
// a repeated option replaces the earlier value. '+0' gives 0, and 18446744073709551615, the
// largest 64-bit unsigned value, is accepted, one below the value the error table refuses.
TEST(CliParse, DefaultsAndLastValueWins) {
    const auto run = command_as<CommandKind::Run>(parse_ok(argv({"run"})));
    EXPECT_EQ(run.bind.to_string(), "[::]:7001");

    const auto twice =
        command_as<CommandKind::Run>(parse_ok(argv({"run", "--bind", "[::1]:1", "--bind", "127.0.0.1:2"})));
    EXPECT_EQ(twice.bind.to_string(), "127.0.0.1:2");

    const auto once = command_as<CommandKind::ServeOnce>(parse_ok(argv({"serve-once"})));
    EXPECT_EQ(once.timeout_ms, 5000u);
    EXPECT_EQ(once.bind.to_string(), "[::]:7001");

    const auto zero = command_as<CommandKind::ServeOnce>(parse_ok(argv({"serve-once", "--timeout-ms", "+0"})));
    EXPECT_EQ(zero.timeout_ms, 0u);

    const auto big = command_as<CommandKind::ServeOnce>(
        parse_ok(argv({"serve-once", "--timeout-ms", "1", "--timeout-ms", "18446744073709551615"})));
    EXPECT_EQ(big.timeout_ms, 18446744073709551615u);
}

// Options that version does not use are still parsed and checked, as the error table shows, but
// once valid they are dropped without complaint and the command stays Version.
TEST(CliParse, OptionsOfOtherCommandsAreCheckedThenIgnored) {
    Cli cli = parse_ok(argv({"version", "--timeout-ms", "1", "--capability", "namecheap-dns", "--peer", "[::1]:9"}));
    EXPECT_TRUE(std::holds_alternative<CommandKind::Version>(cli.command.value));
}

// Without --kiv-home the home is whatever kiv_home_from_arg gives for no argument, so this test
// follows that function rather than a fixed path; with several, the last one wins.
TEST(CliParse, HomeIsLastKivHomeElseTheDefault) {
    EXPECT_EQ(parse_ok(argv({"status"})).kiv_home, kiv_home_from_arg(std::nullopt));
    EXPECT_EQ(parse_ok(argv({"status", "--kiv-home", "/one", "--kiv-home", "/two"})).kiv_home,
              std::filesystem::path("/two"));
    // A path keeps its bytes; only text values are converted.
    EXPECT_EQ(parse_ok(argv({"init", "--kiv-home", "/tmp/h\xff"})).kiv_home.native(), "/tmp/h\xff");
    // Its value may begin with "-".
    EXPECT_EQ(parse_ok(argv({"init", "--kiv-home", "-h"})).kiv_home, std::filesystem::path("-h"));
}

// Topic and body are converted to UTF-8 text: a lone invalid byte and a sequence cut short at the
// end each turn into the same three replacement bytes, while the valid bytes before them stay.
TEST(CliParse, TextValuesReplaceBytesThatAreNotUtf8) {
    Cli cli = parse_ok(argv({"kivskill-send", "--peer", "127.0.0.1:9", "--kivskill", "1", "--action", "1", "--topic",
                             "t\xff", "--body", "b\xe2\x82"}));
    const auto& send = command_as<CommandKind::KivSkillSend>(cli);
    EXPECT_EQ(send.topic, "t\xEF\xBF\xBD");
    EXPECT_EQ(send.body, "b\xEF\xBF\xBD");
}

// advertised_udp_addr stays empty unless given and, when given, parses like --peer; options may
// come in any order, and --bind overrides its default here too.
TEST(CliParse, PresenceAdvertiseAddressIsOptional) {
    const auto plain =
        command_as<CommandKind::PresenceAdvertise>(parse_ok(argv({"presence-advertise", "--peer", "[::1]:9"})));
    EXPECT_FALSE(plain.advertised_udp_addr.has_value());
    const auto with = command_as<CommandKind::PresenceAdvertise>(parse_ok(argv(
        {"presence-advertise", "--advertised-udp-addr", "192.0.2.1:7001", "--peer", "[::1]:9", "--bind", "[::1]:0"})));
    ASSERT_TRUE(with.advertised_udp_addr.has_value());
    EXPECT_EQ(with.advertised_udp_addr->to_string(), "192.0.2.1:7001");
    EXPECT_EQ(with.bind.to_string(), "[::1]:0");
    EXPECT_EQ(with.peer.to_string(), "[::1]:9");
}

// ---- skill-enable's bare word ----

TEST(CliParse, SkillEnableTakesOneBareWordOrSkill) {
    // skill-enable takes its skill from one bare word or from --skill; a later --skill replaces an
    // earlier bare word, and repeated --skill keeps the last. A word counts as bare whenever it is
    // not exactly an option name, so '--skill=x' becomes the skill, and an empty --skill value is
    // accepted. A second bare word is refused, as the error table shows.
    const std::pair<Args, std::string> cases[] = {
        {argv({"skill-enable", "kiv-seed-skill"}), "kiv-seed-skill"},
        {argv({"skill-enable", "--skill", "by-flag"}), "by-flag"},
        {argv({"skill-enable", "bare", "--skill", "flag-wins"}), "flag-wins"},
        {argv({"skill-enable", "--skill", "a", "--skill", "b"}), "b"},
        {argv({"skill-enable", "--kiv-home", "/h", "bare"}), "bare"},
        // Any argument that is no option counts, even one that looks like an option.
        {argv({"skill-enable", "--skill=x"}), "--skill=x"},
        {argv({"skill-enable", "--skill", ""}), ""},
    };
    for (const auto& [args, skill] : cases) {
        // args.back() labels a failing row by its last word, which differs between rows.
        EXPECT_EQ(command_as<CommandKind::SkillEnable>(parse_ok(args)).skill, skill) << args.back();
    }
}

// ---- --lan-peer ----

TEST(CliParse, LanPeerPiecesAndDefaults) {
    // Only the shape of the default manifest hash is checked, a 'sha256:' prefix, so the test does
    // not depend on the hash itself; rfind from position 0 matches only at the start.
    const std::string default_hash(kDefaultTestnetManifestHash);
    ASSERT_EQ(default_hash.rfind("sha256:", 0), 0u);

    // Each --lan-peer value splits on commas into address, network id and manifest hash, and
    // repeated options accumulate in order. A missing piece takes the default network id or
    // manifest hash, but a piece that is present and empty stays empty. Pieces are not trimmed, so
    // ' net ' keeps its blanks, and pieces after the third are ignored. The address piece must be
    // a literal IP socket address.
    Cli cli = parse_ok(argv({"peers", "--lan-peer", "192.0.2.7:7001", "--lan-peer", "[fe80::1]:7001,other-net",
                             "--lan-peer", "127.0.0.1:1,,", "--lan-peer", "127.0.0.1:2, net ,hash,extra,more"}));
    EXPECT_TRUE(std::holds_alternative<CommandKind::Peers>(cli.command.value));
    ASSERT_EQ(cli.lan_peers.size(), 4u);

    EXPECT_EQ(cli.lan_peers[0].udp_addr.to_string(), "192.0.2.7:7001");
    EXPECT_EQ(cli.lan_peers[0].network_id, "kiv-testnet-001");
    EXPECT_EQ(cli.lan_peers[0].manifest_hash, default_hash);

    EXPECT_EQ(cli.lan_peers[1].udp_addr.to_string(), "[fe80::1]:7001");
    EXPECT_EQ(cli.lan_peers[1].network_id, "other-net");
    EXPECT_EQ(cli.lan_peers[1].manifest_hash, default_hash);

    EXPECT_EQ(cli.lan_peers[2].network_id, "");
    EXPECT_EQ(cli.lan_peers[2].manifest_hash, "");

    EXPECT_EQ(cli.lan_peers[3].network_id, " net ");
    EXPECT_EQ(cli.lan_peers[3].manifest_hash, "hash");

    // Without --lan-peer no peer is added, not even a default one.
    EXPECT_TRUE(parse_ok(argv({"peers"})).lan_peers.empty());
}

// ---- governance commands ----

TEST(CliParse, EnrollmentEvaluateTolerances) {
    // Both tolerances default to 300000 when not given and accept zero; the hyphenated kUuid is
    // stored and printed in its plain 32-digit form. The tuned vector appends the optional options
    // after the required ones, showing they are read wherever they stand.
    const Args base = argv({"enrollment-evaluate", "--pending-record", "/h/p.json", "--seed-node-uuid", kUuid,
                            "--seed-observed-unix-ms", "1700000000123", "--seed-signature", "sig"});
    const auto plain = command_as<CommandKind::EnrollmentEvaluate>(parse_ok(base));
    EXPECT_EQ(plain.pending_record, std::filesystem::path("/h/p.json"));
    EXPECT_EQ(plain.seed_node_uuid.to_string(), "01890a5dac96774bbcceb302099a8057");
    EXPECT_EQ(plain.seed_observed_unix_ms, 1700000000123u);
    EXPECT_EQ(plain.seed_signature, "sig");
    EXPECT_EQ(plain.node_uuid_time_tolerance_ms, 300000u);
    EXPECT_EQ(plain.kiv_info_seed_time_tolerance_ms, 300000u);

    Args tuned = base;
    tuned.insert(tuned.end(), {"--node-uuid-time-tolerance-ms", "0", "--kiv-info-seed-time-tolerance-ms", "42"});
    const auto t = command_as<CommandKind::EnrollmentEvaluate>(parse_ok(tuned));
    EXPECT_EQ(t.node_uuid_time_tolerance_ms, 0u);
    EXPECT_EQ(t.kiv_info_seed_time_tolerance_ms, 42u);
}

TEST(CliParse, DevDeviceDeclareCapabilityLists) {
    // An empty --capabilities value is an empty list, unlike the single --capability option, which
    // needs a known name. Blanks around pieces are trimmed and duplicates kept, as in
    // parse_secret_capabilities, and 0 and 4 are the underlying values of hetzner-api and
    // runtime-signing.
    const auto empty = command_as<CommandKind::DevDeviceDeclare>(parse_ok(dev_device_declare("")));
    EXPECT_TRUE(empty.capabilities.empty());
    EXPECT_EQ(empty.founder_node_uuid.to_string(), "01890a5dac96774bbcceb302099a8057");
    EXPECT_EQ(empty.node_uuid.to_string(), kUuid2);
    EXPECT_EQ(empty.declared_at_unix_ms, 1700000000000u);
    EXPECT_EQ(empty.device_public_key, "key");
    EXPECT_EQ(empty.founder_signature, "sig");

    const auto two = command_as<CommandKind::DevDeviceDeclare>(
        parse_ok(dev_device_declare(" hetzner-api , runtime-signing,runtime-signing")));
    ASSERT_EQ(two.capabilities.size(), 3u);
    EXPECT_EQ(static_cast<int>(two.capabilities[0]), 0);
    EXPECT_EQ(static_cast<int>(two.capabilities[1]), 4);
    EXPECT_EQ(static_cast<int>(two.capabilities[2]), 4);
}

TEST(CliParse, KeyRequestEvaluateFields) {
    // Options come in the reverse of the order in which missing ones are reported, showing that
    // order does not matter; an empty --transport-session still counts as present, and
    // seed-enrollment-signing has underlying value 5.
    Cli cli = parse_ok(argv({"key-request-evaluate", "--encrypted-secret-ref", "ref", "--request-signature", "rsig",
                             "--session-node-uuid", kUuid2, "--transport-session", "", "--capability",
                             "seed-enrollment-signing", "--requesting-node-uuid", kUuid, "--declared-device",
                             "/h/kivnode/status/governance/d.json", "--founder-node-uuid", kUuid2}));
    const auto& k = command_as<CommandKind::KeyRequestEvaluate>(cli);
    EXPECT_EQ(k.founder_node_uuid.to_string(), kUuid2);
    EXPECT_EQ(k.declared_device, std::filesystem::path("/h/kivnode/status/governance/d.json"));
    EXPECT_EQ(k.requesting_node_uuid.to_string(), "01890a5dac96774bbcceb302099a8057");
    EXPECT_EQ(static_cast<int>(k.capability), 5);
    EXPECT_EQ(k.transport_session, "");
    EXPECT_EQ(k.session_node_uuid.to_string(), kUuid2);
    EXPECT_EQ(k.request_signature, "rsig");
    EXPECT_EQ(k.encrypted_secret_ref, "ref");
}

TEST(CliParse, EnrollmentStageAndUpgradePaths) {
    // Paths such as --time-response keep non-UTF-8 bytes, as --kiv-home does, and parsing accepts
    // any text for the two hashes and the key.
    const auto stage = command_as<CommandKind::EnrollmentStage>(
        parse_ok(argv({"enrollment-stage", "--time-response", "/h/tmp/t\xff", "--installer-sha256", "i",
                       "--runtime-sha256", "r", "--device-public-key", "k"})));
    EXPECT_EQ(stage.time_response.native(), "/h/tmp/t\xff");
    EXPECT_EQ(stage.installer_sha256, "i");
    EXPECT_EQ(stage.runtime_sha256, "r");
    EXPECT_EQ(stage.device_public_key, "k");

    const auto apply = command_as<CommandKind::UpgradeApply>(parse_ok(argv({"upgrade-apply", "--manifest", "m.txt"})));
    EXPECT_EQ(apply.manifest, std::filesystem::path("m.txt"));
    const auto lookup =
        command_as<CommandKind::DhtNodeLookup>(parse_ok(argv({"dht-node-lookup", "--node-uuid", kUuid2})));
    EXPECT_EQ(lookup.node_uuid.to_string(), kUuid2);
}

// ---- usage text ----

TEST(CliUsage, TwentyLinesExactly) {
    // Compares usage_lines with kiv_test::expected_usage_lines, checking the count first so the
    // loop cannot index past either vector; the failure message gives the line number counting
    // from one.
    const std::vector<std::string>& expected = kiv_test::expected_usage_lines();
    const auto& lines = usage_lines();
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
}

}  // namespace
}  // namespace kiv_node
