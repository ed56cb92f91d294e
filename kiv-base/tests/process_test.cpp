#include "kiv_base/process.h"

#include <gtest/gtest.h>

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

}  // namespace
