#include "kiv_base/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// A child that has ended and been reaped: its id names no process.
pid_t reaped_child() {
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(CurrentPid, CachedInTheParentAndAskedAgainInAForkChild) {
    const pid_t parent = kiv_base::current_pid();
    EXPECT_EQ(parent, ::getpid());
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A child that kept the parent's cached id would name its temporary
        // files after a process that is not their writer.
        const pid_t seen = kiv_base::current_pid();
        ::_exit(seen == ::getpid() && seen != parent ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(kiv_base::current_pid(), parent);
}

TEST(ProcessExists, LiveDeadAndUnjudgeable) {
    EXPECT_TRUE(kiv_base::process_exists(::getpid()));
    EXPECT_TRUE(kiv_base::process_exists(1));
    EXPECT_FALSE(kiv_base::process_exists(reaped_child()));
    EXPECT_TRUE(kiv_base::process_exists(0));
    EXPECT_TRUE(kiv_base::process_exists(-1));
}

// A fork that races the process's first call into the library: were the fork
// hook registered by that call, the child could inherit the registration
// half done and wait for it forever in its own first write. Each trial is a
// fresh process (the probe); a child is stuck rarely (a few in a hundred),
// hence the many.
TEST(ForkHook, InPlaceBeforeTheFirstCallCanRaceAFork) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's own allocator hangs a child forked while other threads allocate";
#endif
    char tmpl[] = "/tmp/kiv-base-fork-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir = tmpl;
    constexpr int kTrials = 400;
    int stuck_at = -1;
    for (int i = 0; i < kTrials && stuck_at < 0; ++i) {
        const std::filesystem::path trial = dir / std::to_string(i);
        std::filesystem::create_directory(trial);
        const std::string command = std::string(KIV_BASE_FORK_PROBE) + " " + trial.string();
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << "trial " << i;
        ASSERT_NE(WEXITSTATUS(status), 2) << "trial " << i << " could not run";
        if (WEXITSTATUS(status) == 1) stuck_at = i;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    EXPECT_EQ(stuck_at, -1) << "a child forked during the first call was stuck in its write";
}

}  // namespace
