// What a crash leaves in a home: `init` killed at each of its writes, and
// the directories it creates on the way, as the kernel sees them (strace).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_common.h"
#include "kiv_base/file.h"
#include "process.h"

namespace kiv_e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The temporary files of the program's whole-file writes anywhere below root.
std::vector<std::string> temporaries_below(const fs::path& root) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (kiv_base::atomic_write_temp_writer(it->path().filename().string())) {
            found.push_back(fs::relative(it->path(), root).string());
        }
    }
    return found;
}

// init writes six files, each renamed into place: persist.toml, the running
// marker, node-state.json, the key pair, node-identity.json, seed-nodes.json.
constexpr int kInitWrites = 6;

enum class UsedAgainBy { Init, Bind };

struct KilledInit {
    int kill_at_rename;
    UsedAgainBy used_again_by;
};

void PrintTo(const KilledInit& c, std::ostream* os) {
    *os << "killed at write " << c.kill_at_rename << ", then "
        << (c.used_again_by == UsedAgainBy::Init ? "init" : "a bind");
}

class InitKilledMidWrite : public ::testing::TestWithParam<KilledInit> {
protected:
    TempDir tmp;
    fs::path home = tmp.path() / "home";
};

TEST_P(InitKilledMidWrite, LeavesNoTemporaryOnceTheHomeIsUsedAgain) {
    const KilledInit& c = GetParam();
    const std::vector<std::string> init = {"init", "--kiv-home", home.string()};
    // A bind needs a home that a complete init made: the killed init is then
    // an operator's re-initialisation.
    if (c.used_again_by == UsedAgainBy::Bind) {
        ASSERT_NO_FATAL_FAILURE(init_home(home));
    }
    Background killed(killed_at_rename(c.kill_at_rename), init);
    killed.wait(30s);
    ASSERT_EQ(temporaries_below(home).size(), 1u) << "the kill did not land mid-write";

    if (c.used_again_by == UsedAgainBy::Init) {
        ASSERT_NO_FATAL_FAILURE(init_home(home));
    } else {
        // Nothing is sent: it binds, then times out.
        Outcome served = run_node({"serve-once", "--kiv-home", home.string(), "--bind", "[::1]:0", "--timeout-ms", "0"});
        ASSERT_NE(value_of(served.out, "udp_bind"), "") << served.err;
    }
    EXPECT_EQ(temporaries_below(home), std::vector<std::string>{});
}

std::vector<KilledInit> every_init_write() {
    std::vector<KilledInit> cases;
    for (UsedAgainBy by : {UsedAgainBy::Init, UsedAgainBy::Bind}) {
        for (int k = 1; k <= kInitWrites; ++k) cases.push_back({k, by});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Crash, InitKilledMidWrite, ::testing::ValuesIn(every_init_write()), [](const auto& info) {
    return std::string(info.param.used_again_by == UsedAgainBy::Init ? "ThenInit" : "ThenBind") + "_KilledAtWrite" +
           std::to_string(info.param.kill_at_rename);
});

// A directory's entry is in its parent: until the parent is flushed, a power
// cut can lose the directory and the durable files written into it.
TEST(InitDirectories, EveryCreatedDirectorysParentIsFlushedAfterIt) {
    TempDir tmp;
    const fs::path home = tmp.path() / "new" / "home";
    const fs::path log = tmp.path() / "strace.log";
    // LeakSanitizer cannot run under ptrace: the sanitizer build's binary
    // would end with its fatal error instead of init's result.
    Background traced({"strace", "-f", "-y", "-qq", "-o", log.string(), "-e", "trace=mkdir,fsync", "-E",
                       "ASAN_OPTIONS=detect_leaks=0"},
                      {"init", "--kiv-home", home.string()});
    Outcome o = traced.wait(30s);
    ASSERT_EQ(o.status, 0) << o.err;

    std::ifstream in(log);
    std::vector<fs::path> waiting;  // created, parent not yet flushed
    std::size_t created = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.ends_with("= 0")) continue;
        // mkdir("/path", 0777) = 0
        if (const auto at = line.find("mkdir(\""); at != std::string::npos) {
            const auto begin = at + 7;
            waiting.emplace_back(line.substr(begin, line.find("\", ", begin) - begin));
            ++created;
        }
        // fsync(3</path>) = 0
        if (const auto at = line.find("fsync("); at != std::string::npos) {
            const auto begin = line.find('<', at) + 1;
            const fs::path dir = line.substr(begin, line.find(">)", begin) - begin);
            std::erase_if(waiting, [&](const fs::path& made) { return made.parent_path() == dir; });
        }
    }
    // The home's missing parent, the home, its members directory, kivnode,
    // the persist tree's thirteen, the key pair's and the registry's.
    EXPECT_EQ(created, 19u);
    for (const fs::path& dir : waiting) ADD_FAILURE() << dir << " was created and its parent never flushed";
}

}  // namespace
}  // namespace kiv_e2e
