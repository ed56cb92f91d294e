/*
 * Checks where the node's directories and governance files sit under a home, how the home is taken
 * from an optional argument, the base-36 member id text, and that unix_time_ms reads the wall
 * clock in milliseconds.
 */
#include "kiv_node/paths.h"

#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace kiv_node;

namespace {

TEST(NodePaths, PlacesUnderTheHome) {
    const fs::path home = "/srv/h";
    // Everything of the node itself sits under home/kivnode; members live beside it, not inside.
    EXPECT_EQ(kiv_node_root(home).native(), "/srv/h/kivnode");
    EXPECT_EQ(persist_root(home).native(), "/srv/h/kivnode/persist");
    EXPECT_EQ(node_status_root(home).native(), "/srv/h/kivnode/status");
    EXPECT_EQ(node_repository_root(home).native(), "/srv/h/kivnode/repository");
    EXPECT_EQ(members_root(home).native(), "/srv/h/members");
    // A member's home is named by its base-36 id, so member 35 is z.
    EXPECT_EQ(member_home(home, 35).native(), "/srv/h/members/z");
    // A separator is added only where the left side lacks one.
    EXPECT_EQ(persist_root("/srv/h/").native(), "/srv/h/kivnode/persist");
    // A relative home stays relative.
    EXPECT_EQ(persist_root("rel").native(), "rel/kivnode/persist");
}

// The governance files' places, which both the writers and the commands that
// read the files back take from here.
TEST(NodePaths, GovernancePlacesInTheStatusDirectory) {
    const fs::path status = node_status_root("/srv/h");
    EXPECT_EQ(enrollment_dir(status).native(), "/srv/h/kivnode/status/enrollment");
    EXPECT_EQ(pending_node_enrollment_file(status).native(),
              "/srv/h/kivnode/status/enrollment/pending-node-enrollment.json");
    EXPECT_EQ(governance_dir(status).native(), "/srv/h/kivnode/status/governance");
    EXPECT_EQ(development_devices_dir(status).native(), "/srv/h/kivnode/status/governance/development-devices");
    EXPECT_EQ(key_grants_dir(status).native(), "/srv/h/kivnode/status/governance/key-grants");
}

TEST(NodePaths, HomeFromArgument) {
    EXPECT_EQ(kiv_home_from_arg(fs::path("/given/home")).native(), "/given/home");
    // A given home is returned as it is, even with a byte that is not valid UTF-8; without one the
    // fixed default is used.
    EXPECT_EQ(kiv_home_from_arg(fs::path("rel\xff")).native(), "rel\xff");
    EXPECT_EQ(kiv_home_from_arg(std::nullopt).native(), "/var/lib/kiv-node");
}

TEST(NodePaths, Base36MemberId) {
    // Digits 0-9 then a-z: 36 is 1·36+0, giving 10, and 1295 is 35·36+35, giving zz; the largest
    // u64 needs 13 digits.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0"}, {35, "z"}, {36, "10"}, {1295, "zz"}, {UINT64_MAX, "3w5e11264sgsf"},
    };
    for (const auto& [id, text] : cases) EXPECT_EQ(base36_member_id(id), text) << id;
}

TEST(NodeClock, UnixMillisecondsFollowTheWallClock) {
    using namespace std::chrono;
    // The reading is bracketed by two wall-clock readings truncated to milliseconds the same way,
    // so it must fall between them.
    const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    auto now = unix_time_ms();
    const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    ASSERT_TRUE(now.ok()) << now.error();
    EXPECT_GE(*now, static_cast<std::uint64_t>(before));
    EXPECT_LE(*now, static_cast<std::uint64_t>(after));
}

}  // namespace
