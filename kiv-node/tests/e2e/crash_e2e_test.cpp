// What a crash leaves in a home: `init` killed at each of its writes, and
// the directories it creates on the way, as the kernel sees them (strace);
// and what the recovery from it leaves alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "e2e_common.h"
#include "kiv_base/file.h"
#include "kiv_base/path.h"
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
    Background killed(killed_at("rename", c.kill_at_rename), init);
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

// A wrapper for Background: strace writes the program's calls of the given
// kinds to log, each file descriptor shown with its path. LeakSanitizer
// cannot run under ptrace: the sanitizer build's binary would end with its
// fatal error instead of the command's result.
std::vector<std::string> traced_into(const fs::path& log, const std::string& calls) {
    return {"strace", "-f", "-y", "-qq", "-o", log.string(), "-e", "trace=" + calls,
            "-E", "ASAN_OPTIONS=detect_leaks=0"};
}

// The path that strace shows for a traced call's first argument, a file
// descriptor: "fsync(3</path>) = 0" gives /path.
fs::path first_fd_path(const std::string& line) {
    const auto begin = line.find('<') + 1;
    return line.substr(begin, line.find('>', begin) - begin);
}

// A directory's entry is in its parent: until the parent is flushed, a power
// cut can lose the directory and the durable files written into it.
TEST(InitDirectories, EveryCreatedDirectorysParentIsFlushedAfterIt) {
    TempDir tmp;
    const fs::path home = tmp.path() / "new" / "home";
    const fs::path log = tmp.path() / "strace.log";
    Background traced(traced_into(log, "mkdir,fsync"), {"init", "--kiv-home", home.string()});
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
        if (line.find("fsync(") != std::string::npos) {
            const fs::path dir = first_fd_path(line);
            std::erase_if(waiting, [&](const fs::path& made) { return made.parent_path() == dir; });
        }
    }
    // The home's missing parent, the home, its members directory, kivnode,
    // the persist tree's thirteen, the key pair's and the registry's.
    EXPECT_EQ(created, 19u);
    for (const fs::path& dir : waiting) ADD_FAILURE() << dir << " was created and its parent never flushed";
}

// The directories a traced run flushed: strace's "fsync(3</path>) = 0" lines.
std::vector<fs::path> flushed_directories(const fs::path& log) {
    std::ifstream in(log);
    std::vector<fs::path> flushed;
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("fsync(") != std::string::npos && line.ends_with("= 0")) {
            flushed.push_back(first_fd_path(line));
        }
    }
    return flushed;
}

// A founder's development-device declaration: a durable record two new
// directories deep in the node's status directory.
std::vector<std::string> declare_device(const fs::path& home) {
    const std::string uuid = "0190f5a27c3e7abc8def0123456789ab";
    return {"dev-device-declare", "--kiv-home", home.string(), "--founder-node-uuid", uuid, "--node-uuid", uuid,
            "--declared-at-unix-ms", "5", "--device-public-key", "dk", "--capabilities", "runtime-signing",
            "--founder-signature", "fs"};
}

struct CutFlush {
    const char* command;  // "init" or "dev-device-declare"
    int kill_at_fsync;
};

void PrintTo(const CutFlush& c, std::ostream* os) { *os << c.command << " killed at fsync " << c.kill_at_fsync; }

class DirectoryFlushCutOff : public ::testing::TestWithParam<CutFlush> {
protected:
    TempDir tmp;
    fs::path home = tmp.path() / "new" / "home";
};

// A run killed between a mkdir and its parent's flush, or whose flush failed,
// leaves a directory whose entry may not last; the next run finds it there
// and must flush its parent all the same before it puts anything durable
// inside.
TEST_P(DirectoryFlushCutOff, TheNextRunFlushesTheParentsItFinds) {
    const CutFlush& c = GetParam();
    const bool init = std::string_view(c.command) == "init";
    const std::vector<std::string> args =
        init ? std::vector<std::string>{"init", "--kiv-home", home.string()} : declare_device(home);
    if (!init) {
        ASSERT_NO_FATAL_FAILURE(init_home(home));
    }
    Background killed(killed_at("fsync", c.kill_at_fsync), args);
    ASSERT_NE(killed.wait(30s).status, 0) << "the kill did not land";

    const fs::path log = tmp.path() / "strace.log";
    Background traced(traced_into(log, "fsync"), args);
    Outcome o = traced.wait(30s);
    ASSERT_EQ(o.status, 0) << o.err;
    const std::vector<fs::path> flushed = flushed_directories(log);
    auto was_flushed = [&](const fs::path& dir) {
        return std::find(flushed.begin(), flushed.end(), dir) != flushed.end();
    };

    // Each directory of the node's durable places has its parent flushed: for
    // init the home and every directory in it, for the declaration the
    // governance directories on the record's way. (A missing parent of the
    // home that the killed init made is not the node's: the rerun cannot tell
    // it from the operator's, and leaves it.)
    std::vector<fs::path> directories;
    if (init) {
        directories = {home};
        for (const auto& entry : fs::recursive_directory_iterator(home)) {
            if (entry.is_directory()) directories.push_back(entry.path());
        }
        // The home, members, kivnode, the persist tree's thirteen, the key
        // pair's and the registry's.
        ASSERT_EQ(directories.size(), 18u);
    } else {
        const fs::path governance = home / "kivnode" / "status" / "governance";
        directories = {governance, governance / "development-devices"};
    }
    for (const fs::path& dir : directories) {
        EXPECT_TRUE(was_flushed(dir.parent_path())) << "the parent of " << dir << " was not flushed";
    }
}

INSTANTIATE_TEST_SUITE_P(Crash, DirectoryFlushCutOff,
                         ::testing::Values(CutFlush{"init", 2}, CutFlush{"init", 5}, CutFlush{"dev-device-declare", 1},
                                           CutFlush{"dev-device-declare", 2}),
                         [](const auto& info) {
                             return std::string(std::string_view(info.param.command) == "init" ? "Init" : "Declare") +
                                    "_KilledAtFsync" + std::to_string(info.param.kill_at_fsync);
                         });

// The pid of a process that has ended (a reaped child).
pid_t ended_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// Runs one of the commands that sweep the node tree: "init", or
// "serve-once" for a bind.
void use_home(std::string_view command, const fs::path& home) {
    if (command == "init") {
        ASSERT_NO_FATAL_FAILURE(init_home(home));
    } else {
        Outcome served = run_node({"serve-once", "--kiv-home", home.string(), "--bind", "[::1]:0", "--timeout-ms", "0"});
        ASSERT_NE(value_of(served.out, "udp_bind"), "") << served.err;
    }
}

// A folder that an operator adopts as a home keeps everything of theirs,
// whatever its name: the program reads and sweeps only the node tree it made
// there. A leftover of the program's own in that tree is still removed.
TEST(AdoptedFolder, OnlyTheNodeTreeIsReadAndSwept) {
    TempDir tmp;
    const fs::path home = tmp.path() / "folder";
    const pid_t gone = ended_pid();
    const std::string current = kiv_base::atomic_write_temp_name("notes", gone, 0x0123456789abcdefu, 0);
    const std::string older = ".cache." + std::to_string(gone) + ".1.tmp";
    const std::vector<fs::path> users = {
        older,
        current,
        fs::path("projects") / "a" / ".notes.2023.11.tmp",
        fs::path("projects") / "a" / current,
        fs::path("tmp") / ".backup.20240601.1.tmp",
        fs::path("tmp") / current,
        fs::path("tmp") / older,
        // The program makes members/ but writes nothing there.
        fs::path("members") / current,
    };
    const std::vector<fs::path> leftovers = {
        fs::path("kivnode") / "status" / kiv_base::atomic_write_temp_name("node-state.json", gone, 5, 0),
        fs::path("kivnode") / "status" / "governance" / kiv_base::atomic_write_temp_name("record.json", gone, 5, 3),
    };
    // The shape that versions before the instance wrote: no longer taken
    // for the program's, even in its own tree.
    const std::vector<fs::path> without_instance = {
        fs::path("kivnode") / "status" / "governance" / (".record.json." + std::to_string(gone) + ".3.tmp"),
    };
    auto plant = [&](const std::vector<fs::path>& files) {
        for (const fs::path& f : files) {
            ASSERT_TRUE(kiv_base::create_dir_all((home / f).parent_path()).ok());
            std::ofstream(home / f) << "kept\n";
        }
    };
    auto check = [&](const std::vector<fs::path>& files, bool kept, const char* after) {
        for (const fs::path& f : files) EXPECT_EQ(fs::exists(home / f), kept) << f << " after " << after;
    };
    plant(users);
    for (int i = 0; i < 50; ++i) fs::create_directories(home / "junk" / std::to_string(i));

    // Adopting the folder reads no directory of the operator's.
    const fs::path log = tmp.path() / "strace.log";
    Background traced(traced_into(log, "getdents64"), {"init", "--kiv-home", home.string()});
    Outcome o = traced.wait(30s);
    ASSERT_EQ(o.status, 0) << o.err;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        const fs::path read = first_fd_path(line);
        EXPECT_TRUE(kiv_base::path_starts_with_components(read, home / "kivnode")) << "init read " << read;
    }
    check(users, true, "the first init");

    for (const char* command : {"init", "serve-once"}) {
        plant(leftovers);
        plant(without_instance);
        ASSERT_NO_FATAL_FAILURE(use_home(command, home));
        check(users, true, command);
        check(without_instance, true, command);
        check(leftovers, false, command);
    }
}

// Only a name that the program makes is taken for its leftover, wherever the
// node tree is: in the home, or in the folder that `kivnode` links to (the
// data moved to another disk), which may hold the operator's own files.
TEST(NodeTreeLeftovers, OnlyTheProgramsOwnNamesAreRemovedAlsoBehindALink) {
    const pid_t gone = ended_pid();
    struct Case {
        const char* what;
        fs::path file;  // in the node tree
        std::chrono::hours age;
        bool removed;
    };
    const Case cases[] = {
        {"the program's, writer ended", fs::path("status") / kiv_base::atomic_write_temp_name("node-state.json", gone, 5, 0),
         0h, true},
        {"the program's, pid 1, three days old",
         fs::path("docs") / "2024" / kiv_base::atomic_write_temp_name("report", 1, 5, 1), 72h, true},
        {"no instance, a pid beyond any", fs::path("docs") / "2024" / ".report.20240601.3.tmp", 0h, false},
        {"no instance, pid 1, three days old", fs::path(".cache") / "app" / ".index.db.1.0.tmp", 72h, false},
        {"no instance, writer ended, in a directory the program writes",
         fs::path("status") / (".node-state.json." + std::to_string(gone) + ".3.tmp"), 0h, false},
    };
    for (const bool linked : {false, true}) {
        const char* where = linked ? "behind a link" : "in the home";
        TempDir tmp;
        const fs::path home = tmp.path() / "home";
        const fs::path tree = linked ? tmp.path() / "disk" / "kiv" : home / "kivnode";
        ASSERT_TRUE(kiv_base::create_dir_all(home).ok());
        ASSERT_TRUE(kiv_base::create_dir_all(tree).ok());
        if (linked) {
            ASSERT_EQ(::symlink(tree.c_str(), (home / "kivnode").c_str()), 0);
        }
        auto plant = [&] {
            for (const Case& c : cases) {
                ASSERT_TRUE(kiv_base::create_dir_all((tree / c.file).parent_path()).ok());
                std::ofstream(tree / c.file) << "kept\n";
                fs::last_write_time(tree / c.file, fs::file_time_type::clock::now() - c.age);
            }
        };
        for (const char* command : {"init", "serve-once"}) {
            ASSERT_NO_FATAL_FAILURE(plant());
            ASSERT_NO_FATAL_FAILURE(use_home(command, home));
            for (const Case& c : cases) {
                EXPECT_EQ(fs::exists(tree / c.file), !c.removed) << c.what << ", " << where << ", after " << command;
            }
        }
        EXPECT_TRUE(fs::is_symlink(home / "kivnode") == linked) << where;
    }
}

}  // namespace
}  // namespace kiv_e2e
