/*
 * Checks that read_bounded_input refuses a path outside the given boundary directory with a
 * message naming both paths, even when the file is absent, and that a path inside it reaches the
 * read, whose failure names the label, the path and the system error.
 */
#include "boundary.h"

#include <gtest/gtest.h>

namespace {

TEST(Boundary, RefusalComesBeforeAnyRead) {
    auto r = kiv_node::read_bounded_input("/nonexistent/elsewhere/r.txt", "/nonexistent/h/tmp", "tmp",
                                          "time response");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "path must stay inside KIV tmp boundary: expected under /nonexistent/h/tmp, got "
              "/nonexistent/elsewhere/r.txt");
    auto missing = kiv_node::read_bounded_input("/nonexistent/h/tmp/r.txt", "/nonexistent/h/tmp", "tmp",
                                                "time response");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(),
              "read time response /nonexistent/h/tmp/r.txt failed: No such file or directory (os error 2)");
}

}  // namespace
