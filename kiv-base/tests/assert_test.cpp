#include "kiv_base/assert.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "kiv_base/result.h"

namespace {

// Throwing out of a noexcept function reaches std::terminate, as an exception
// that nothing catches does in the program.
void throw_boom() { throw std::runtime_error("boom"); }
void throw_uncaught() noexcept { throw_boom(); }

TEST(InternalFault, AssertExitsWith101NamingTheSource) {
    EXPECT_EXIT(KIV_ASSERT(1 + 1 == 3), ::testing::ExitedWithCode(101), "assert_test\\.cpp:[0-9]+");
}

TEST(InternalFault, UncaughtExceptionExitsWith101) {
    EXPECT_EXIT(
        {
            kiv_base::install_internal_fault_handler();
            throw_uncaught();
        },
        ::testing::ExitedWithCode(101), "internal fault.*boom");
}

TEST(InternalFault, ResultValueOfErrorIsAFault) {
    kiv_base::Result<int, std::string> r = kiv_base::err(std::string("no"));
    EXPECT_EXIT((void)r.value(), ::testing::ExitedWithCode(101), "internal fault");
}

}  // namespace
