// The command line as a user meets it: usage text, version, and the parser's
// failures with their precedence, each seen through a real process (streams
// and exit status).

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_common.h"
#include "process.h"

namespace kiv_e2e {
namespace {

using Args = std::vector<std::string>;

// ---- help: every way to ask for it prints the same twenty lines ----

struct HelpCase {
    const char* name;
    Args args;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.name; }

class HelpTest : public ::testing::TestWithParam<HelpCase> {};

TEST_P(HelpTest, PrintsUsageOnStdoutAndSucceeds) {
    Outcome o = run_node(GetParam().args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, join_lines(usage_lines()));
    EXPECT_EQ(o.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cli, HelpTest,
    ::testing::Values(HelpCase{"EmptyCommandLine", {}}, HelpCase{"HelpWord", {"help"}},
                      HelpCase{"ShortFlag", {"-h"}}, HelpCase{"LongFlag", {"--help"}},
                      // The option loop runs before the command word is looked at.
                      HelpCase{"UnknownCommandThenHelp", {"frobnicate", "-h"}},
                      // Missing required options are not checked once -h ends the loop.
                      HelpCase{"HelpBeforeMissingRequired", {"kivskill-send", "--help"}},
                      // Arguments after -h are never examined.
                      HelpCase{"HelpBeforeBadOption", {"status", "-h", "--bind", "not-an-address"}},
                      HelpCase{"HelpWithMissingHome", {"help", "--kiv-home", "/nonexistent/kiv-e2e/home"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliHelp, UsageTextHasTwentyLines) {
    Outcome o = run_node({"help"});
    EXPECT_EQ(lines_of(o.out).size(), 20u);
}

// ---- version: three fixed lines, no home needed, options still checked ----

TEST(CliVersion, PrintsThreeFixedLines) {
    const std::string expected = std::string("kiv-node 0.1.0\n") + "network_id = kiv-testnet-001\n" +
                                 "network_manifest_hash = " + kManifestHash + "\n";
    TempDir tmp;
    const auto home = tmp.path() / "never-made";
    for (const Args& args : {Args{"version"}, Args{"version", "--kiv-home", home.string()},
                             // Options the command does not read are parsed all the same; "+" is accepted.
                             Args{"version", "--timeout-ms", "+5", "--bind", "127.0.0.1:9"}}) {
        Outcome o = run_node(args);
        EXPECT_EQ(o.status, 0) << args.size();
        EXPECT_EQ(o.out, expected);
        EXPECT_EQ(o.err, "");
    }
    EXPECT_FALSE(std::filesystem::exists(home));
}

// ---- parser failures: the text alone on stderr, nothing on stdout, status 1 ----

struct FailureCase {
    const char* name;
    Args args;
    std::string text;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ParseFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ParseFailureTest, PrintsOnlyTheTextOnStderr) {
    Outcome o = run_node(GetParam().args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, GetParam().text + "\n");
}

const FailureCase kFailures[] = {
    {"UnknownCommand", {"frobnicate"}, "unknown kiv-node command: frobnicate"},
    {"CommandWordIsCaseSensitive", {"Status"}, "unknown kiv-node command: Status"},
    {"CommandWordNotUtf8", {"st\xff"}, "unknown kiv-node command: st\xEF\xBF\xBD"},
    // Option values are checked whatever the command, and before the command word.
    {"UnusedBindStillChecked", {"status", "--bind", "localhost:7001"},
     "invalid --bind address: invalid socket address syntax"},
    {"OptionErrorBeforeUnknownCommand", {"frobnicate", "--timeout-ms", "soon"},
     "invalid --timeout-ms integer: invalid digit found in string"},
    {"HelpWordDoesNotSkipOptions", {"help", "--bind", "nowhere"},
     "invalid --bind address: invalid socket address syntax"},
    {"HelpAfterFailingOptionIsTooLate", {"status", "--bind", "x", "-h"},
     "invalid --bind address: invalid socket address syntax"},
    {"FirstFailingOptionWins", {"run", "--peer", "x", "--bind", "y"},
     "invalid --peer UDP address: invalid socket address syntax"},
    // Then the command's required options, in their order.
    {"MissingKivskillAfterPeer", {"kivskill-send", "--peer", "[::1]:9", "--action", "1"},
     "kivskill-send requires --kivskill ID"},
    {"DashHIsATopicValue", {"kivskill-send", "--peer", "[::1]:9", "--kivskill", "1", "--action", "1", "--topic", "-h"},
     "kivskill-send requires --body TEXT"},
    {"OptionErrorBeforeMissingRequired", {"kivskill-send", "--kivskill", "65536"},
     "invalid --kivskill integer: number too large to fit in target type"},
    {"PresenceAdvertiseNeedsPeer", {"presence-advertise", "--advertised-udp-addr", "[::1]:7"},
     "presence-advertise requires --peer UDP_ADDR"},
    {"DhtLookupNeedsUuid", {"dht-node-lookup"}, "dht-node-lookup requires --node-uuid UUID"},
    {"SkillEnableNeedsName", {"skill-enable"}, "skill-enable requires SKILL_NAME or --skill SKILL_NAME"},
    {"UpgradeCheckNeedsManifest", {"upgrade-check"}, "upgrade-check requires --manifest PATH"},
    // Missing values: path options say "path", the others "value".
    {"TimeoutLast", {"serve-once", "--timeout-ms"}, "--timeout-ms requires a value"},
    {"ManifestLast", {"upgrade-check", "--manifest"}, "--manifest requires a path"},
    {"KivHomeLast", {"status", "--kiv-home"}, "--kiv-home requires a path"},
    // Integer and address conversions.
    {"NegativeInteger", {"serve-once", "--timeout-ms", "-1"},
     "invalid --timeout-ms integer: invalid digit found in string"},
    {"EmptyInteger", {"serve-once", "--timeout-ms", ""},
     "invalid --timeout-ms integer: cannot parse integer from empty string"},
    {"PeerHostName", {"kivskill-send", "--peer", "localhost:9"},
     "invalid --peer UDP address: invalid socket address syntax"},
    {"AdvertisedWithoutBrackets", {"presence-advertise", "--peer", "[::1]:9", "--advertised-udp-addr", "::1:9"},
     "invalid --advertised-udp-addr UDP address: invalid socket address syntax"},
    {"LanPeerEmpty", {"peers", "--lan-peer", ""}, "invalid LAN peer UDP address: invalid socket address syntax"},
    {"NodeUuidTooShort", {"dht-node-lookup", "--node-uuid", "0189"},
     "invalid --node-uuid: node UUID must contain 32 hexadecimal digits"},
    {"NodeUuidNotVersion7", {"dht-node-lookup", "--node-uuid", "01890a5dac96674bbcceb302099a8057"},
     "invalid --node-uuid: node UUID is not version 7"},
    // Bare words.
    {"OptionAsCommandWord", {"--kiv-home", "/tmp/kiv-e2e-home"}, "unexpected argument: /tmp/kiv-e2e-home"},
    {"InitTakesNoBareWord", {"init", "extra"}, "unexpected argument: extra"},
    {"OptionJoinedWithEquals", {"init", "--bind=[::1]:9"}, "unexpected argument: --bind=[::1]:9"},
    {"SkillEnableSecondBareWord", {"skill-enable", "kiv-seed-skill", "again"}, "unexpected argument: again"},
    {"SkillEnableBareWordAfterSkill", {"skill-enable", "--skill", "kiv-seed-skill", "extra"},
     "unexpected argument: extra"},
};

INSTANTIATE_TEST_SUITE_P(Cli, ParseFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// A parser failure ends the process before any home is touched.
TEST(CliFailure, TouchesNoHome) {
    TempDir tmp;
    const auto home = tmp.path() / "home";
    Outcome o = run_node({"init", "--kiv-home", home.string(), "--timeout-ms", "x"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "invalid --timeout-ms integer: invalid digit found in string\n");
    EXPECT_FALSE(std::filesystem::exists(home));
}

}  // namespace
}  // namespace kiv_e2e

// Output that cannot be written is a failure, not a silent success.
TEST(CliOutput, LostStandardOutputEndsWithStatusOne) {
    std::string command = std::string("exec ") + KIV_NODE_BINARY + " version 2>&1 >/dev/full";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string err;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) err += buf;
    int status = pclose(p);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(err, "failed printing to stdout: No space left on device (os error 28)\n");
}
