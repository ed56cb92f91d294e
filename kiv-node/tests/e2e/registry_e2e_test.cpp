// The registry commands run as processes: skill-list, skill-enable,
// presence-list, dht-node-lookup and enrollment-status.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_common.h"
#include "process.h"

namespace kiv_e2e {
namespace {

namespace fs = std::filesystem;

// The exact stderr text, newline included, of presence-list and dht-node-lookup while the seed
// skill is not enabled.
const std::string kNotEnabled = "kiv-seed-skill is not enabled; run `kiv-node skill-enable kiv-seed-skill` first\n";

// Each test gets its own temporary directory. home is only a path below it and is not created, so
// tests can check that a command left it absent. tmp is declared first because home and skill_dir
// are built from it.
class Registry : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path home = tmp.path() / "home";
    fs::path skill_dir = home / "kivnode" / "status" / "skills" / "kiv-seed-skill";
};

// The first run has no home at all. The second runs on an initialised home, uses the --skill form,
// and shows the name is matched case-sensitively. The check on the skills directory shows that
// nothing at all was written.
TEST_F(Registry, SkillEnableUnknownNameFailsBeforeTheHomeIsTouched) {
    // Neither a missing home nor an initialised one gets anything created.
    Outcome o = run_node({"skill-enable", "other-skill", "--kiv-home", home.string()});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "unknown packaged local skill: other-skill\n");
    EXPECT_FALSE(fs::exists(home));

    ASSERT_NO_FATAL_FAILURE(init_home(home));
    o = run_node({"skill-enable", "--skill", "KIV-SEED-SKILL", "--kiv-home", home.string()});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "unknown packaged local skill: KIV-SEED-SKILL\n");
    EXPECT_FALSE(fs::exists(skill_dir.parent_path()));
}

TEST_F(Registry, CommandsOnAHomeNeverInitialisedFailAndCreateNothing) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"skill-enable", "kiv-seed-skill"}, {"skill-list"}, {"presence-list"},
          {"dht-node-lookup", "--node-uuid", "01890a5dac96774bbcceb302099a8057"}}) {
        std::vector<std::string> with_home = args;
        // Every command gets the same --kiv-home suffix, so the loop compares like with like.
        with_home.insert(with_home.end(), {"--kiv-home", home.string()});
        Outcome o = run_node(with_home);
        EXPECT_EQ(o.status, 1) << args[0];
        EXPECT_EQ(o.out, "") << args[0];
        // rfind at position 0 is a starts-with test, since the message continues past the persist
        // path.
        EXPECT_EQ(o.err.rfind("standard KIV persist is incomplete or not running: " + (home / "kivnode").string(), 0),
                  0u)
            << o.err;
    }
    EXPECT_FALSE(fs::exists(home));
}

TEST_F(Registry, SkillEnableWritesTheMarkerAndSkillListShowsIt) {
    ASSERT_NO_FATAL_FAILURE(init_home(home));
    Outcome list = run_node({"skill-list", "--kiv-home", home.string()});
    EXPECT_EQ(list.status, 0) << list.err;
    // Before enabling, the packaged skill is still listed, with enabled=false.
    EXPECT_EQ(list.out, "skill = kiv-seed-skill source=packaged-local enabled=false\n");

    // The marker line shows the absolute path below home, so it is built from skill_dir.
    const std::string enabled_lines = "skill_enabled = kiv-seed-skill\nsource = packaged-local\nmarker = " +
                                      (skill_dir / "enabled").string() + "\n";
    Outcome enable = run_node({"skill-enable", "kiv-seed-skill", "--kiv-home", home.string()});
    EXPECT_EQ(enable.status, 0) << enable.err;
    EXPECT_EQ(enable.out, enabled_lines);
    EXPECT_EQ(enable.err, "");
    EXPECT_EQ(read_text(skill_dir / "enabled"), "enabled=true\nsource=packaged-local\n");
    EXPECT_EQ(read_text(skill_dir / "skill-manifest.txt"),
              "name=\"kiv-seed-skill\"\nversion=\"0.1.0\"\nsource=\"packaged-local\"\n");

    // Enabling again, with --skill this time, rewrites the same files and succeeds.
    enable = run_node({"skill-enable", "--skill", "kiv-seed-skill", "--kiv-home", home.string()});
    EXPECT_EQ(enable.status, 0) << enable.err;
    EXPECT_EQ(enable.out, enabled_lines);

    list = run_node({"skill-list", "--kiv-home", home.string()});
    EXPECT_EQ(list.out, "skill = kiv-seed-skill source=packaged-local enabled=true\n");
}

// Both commands fail with the same text until the skill is enabled. After that, an empty registry
// gives zero records and a lookup that is not found.
TEST_F(Registry, PresenceListAndLookupNeedTheSeedSkill) {
    ASSERT_NO_FATAL_FAILURE(init_home(home));
    const std::string upper_uuid = "01890A5D-AC96-774B-BCCE-B302099A8057";
    const std::string uuid = "01890a5dac96774bbcceb302099a8057";

    Outcome o = run_node({"presence-list", "--kiv-home", home.string()});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, kNotEnabled);
    o = run_node({"dht-node-lookup", "--node-uuid", uuid, "--kiv-home", home.string()});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, kNotEnabled);

    ASSERT_EQ(run_node({"skill-enable", "kiv-seed-skill", "--kiv-home", home.string()}).status, 0);
    o = run_node({"presence-list", "--kiv-home", home.string()});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "presence_records = 0\n");

    // The UUID is printed in its text form whatever form it was given in.
    o = run_node({"dht-node-lookup", "--node-uuid", upper_uuid, "--kiv-home", home.string()});
    EXPECT_EQ(o.status, 0) << o.err;
    // The dashed, uppercase UUID comes back as 32 lowercase hex digits.
    EXPECT_EQ(o.out, "dht_lookup = node\nnode_uuid = " + uuid + "\nfound = false\n");
}

// Even on a home that was never made, the status is 0; only the pending record's path decides the
// output.
TEST_F(Registry, EnrollmentStatusReadsOnlyThePendingRecordPath) {
    // Never initialised: not staged, and nothing is created.
    Outcome o = run_node({"enrollment-status", "--kiv-home", home.string()});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "enrollment = not-staged\n");
    EXPECT_EQ(o.err, "");
    EXPECT_FALSE(fs::exists(home));

    // A directory of the record's name is not a staged enrollment.
    const fs::path pending = home / "kivnode" / "status" / "enrollment" / "pending-node-enrollment.json";
    // create_directories makes the record path itself a directory.
    fs::create_directories(pending);
    o = run_node({"enrollment-status", "--kiv-home", home.string()});
    EXPECT_EQ(o.out, "enrollment = not-staged\n");

    // Any regular file there counts; its content is not read.
    fs::remove(pending);
    {
        // fopen with "w" creates an empty file, showing that the content is never looked at.
        std::FILE* f = std::fopen(pending.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    o = run_node({"enrollment-status", "--kiv-home", home.string()});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "enrollment = pending\npending_record = " + pending.string() + "\n");
}

}  // namespace
}  // namespace kiv_e2e
