/*
 * Checks StandardPersist against real directory trees inside a temporary home, where the root is
 * home/kivnode/persist and so the base is home/kivnode. The tests follow the create, start and
 * validate order, break the tree by putting files and directories in the wrong places, and compare
 * the exact error texts, which list paths in required order. Pure layout tests need no file system
 * and pin the path arithmetic for odd roots, including ".", ".." and trailing separators.
 */
#include "kiv_standard_persist/standard_persist.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kiv_base/file.h"
#include "kiv_base/path.h"

namespace fs = std::filesystem;
using kiv_standard_persist::StandardPersist;
using kiv_standard_persist::StandardPersistLayout;

namespace {

class PersistTree : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX in place and creates a fresh directory, so tests never share a
    // tree.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kiv-persist-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
        root_ = home_ / "kivnode" / "persist";
    }
    // The error_code overload keeps a cleanup failure from throwing out of TearDown.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(home_, ec);
    }

    // The text form of a path below the home, as the messages show it.
    std::string at(const std::string& below) const { return home_.string() + "/kivnode/" + below; }

    // A failed read is recorded as a test failure and returns an empty string, so callers can
    // still compare.
    std::string read(const fs::path& path) const {
        auto text = kiv_base::read_file_text(path);
        EXPECT_TRUE(text.ok()) << kiv_base::path_text(path);
        return text.ok() ? *text : std::string();
    }

    // Sorted, so comparisons do not depend on directory iteration order.
    static std::vector<std::string> names_in(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path home_;
    fs::path root_;
};

TEST_F(PersistTree, FreshHomeListsEveryMissingPathInOrder) {
    // The thirteen required directories in required_dirs order, then persist.toml; each expected
    // message below builds on this string.
    const std::string dirs = at("persist") + ", " + at("persist/secrets") + ", " + at("persist/lmdb") + ", " +
                             at("persist/ltr") + ", " + at("repository") + ", " + at("status") + ", " +
                             at("status/config") + ", " + at("status/index") + ", " + at("status/backups") +
                             ", " + at("status/service-registry") + ", " + at("status/service-inventory") + ", " +
                             at("status/runtime") + ", " + at("tmp") + ", " + at("status/config/persist.toml");
    StandardPersist persist{root_};

    auto validated = persist.validate_full();
    ASSERT_FALSE(validated.ok());
    // Only validate_full appends the marker after the list.
    EXPECT_EQ(validated.error(), "standard KIV persist is incomplete or not running: " + dirs + ", " +
                                     at("status/runtime/standard-persist.running"));

    auto started = persist.start_instance();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "standard KIV persist cannot start because required paths are missing: " + dirs);
    // The home's kivnode directory still does not exist, so start_instance made nothing before it
    // failed.
    EXPECT_FALSE(fs::exists(home_ / "kivnode")) << "a failed start must not create anything";
}

TEST_F(PersistTree, CreateStartValidate) {
    StandardPersist persist{root_};
    ASSERT_TRUE(persist.create_full("kiv-node").ok());

    // Right after create_full, the marker is the only entry missing.
    auto unstarted = persist.validate_full();
    ASSERT_FALSE(unstarted.ok());
    EXPECT_EQ(unstarted.error(), "standard KIV persist is incomplete or not running: " +
                                     at("status/runtime/standard-persist.running"));

    ASSERT_TRUE(persist.start_instance().ok());
    auto layout = persist.validate_full();
    ASSERT_TRUE(layout.ok()) << layout.error();
    // The returned layout is the same one that layout() derives.
    EXPECT_EQ(*layout, persist.layout());
    EXPECT_EQ(read(layout->running_marker()), "running\n");
    EXPECT_TRUE(layout->missing_required_paths().empty());

    // Only atomic writes: no temporary is left beside either file.
    EXPECT_EQ(names_in(layout->config), std::vector<std::string>{"persist.toml"});
    EXPECT_EQ(names_in(layout->runtime), std::vector<std::string>{"standard-persist.running"});
    EXPECT_EQ(names_in(root_), (std::vector<std::string>{"lmdb", "ltr", "secrets"}));
    EXPECT_EQ(names_in(home_ / "kivnode"), (std::vector<std::string>{"persist", "repository", "status", "tmp"}));
    EXPECT_TRUE(names_in(layout->secrets).empty()) << "the secrets file is only named, never created";

    // Masking with 0777 keeps only the permission bits, which must be owner-only on secrets.
    struct stat st {};
    ASSERT_EQ(::stat(layout->secrets.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Repeating on a started tree rewrites persist.toml with the new scope and
    // the marker with the same bytes.
    ASSERT_TRUE(persist.create_full("other").ok());
    ASSERT_TRUE(persist.start_instance().ok());
    EXPECT_NE(read(layout->config / "persist.toml").find("scope = \"other\"\n"), std::string::npos);
    EXPECT_EQ(read(layout->running_marker()), "running\n");
    EXPECT_TRUE(persist.validate_full().ok());
}

// A root of "." or ".." puts the tree beside it under the root's real parent
// (".." and "../.."), a base that the root's own directories do not begin
// with as written: each is still made, and the call returns.
TEST_F(PersistTree, CreateOnRootsThatTheBaseIsNoTextualPrefixOf) {
    // Each root is tried from its own working directory two levels below the home; the directories
    // that belong beside the root land in the parent levels.
    const fs::path cwd = fs::current_path();
    int i = 0;
    for (const char* root : {".", "./", "..", "a/.."}) {
        // Two levels down, so that the tree stays inside the test's directory.
        const fs::path here = home_ / std::to_string(i++) / "w" / "x";
        ASSERT_TRUE(kiv_base::create_dir_all(here).ok());
        fs::current_path(here);
        StandardPersist persist{root};
        auto made = persist.create_full("kiv-node");
        const std::vector<fs::path> missing = persist.layout().missing_required_paths();
        // The working directory is restored before any ASSERT, because a failing ASSERT leaves the
        // test early and the change would otherwise carry into later tests.
        fs::current_path(cwd);
        ASSERT_TRUE(made.ok()) << root << ": " << made.error();
        // missing.front() is only evaluated when the expectation fails, which means the list is
        // not empty.
        EXPECT_TRUE(missing.empty()) << root << ": " << missing.front();
    }
}

TEST_F(PersistTree, RequiredDirectoryThatIsAFile) {
    ASSERT_TRUE(kiv_base::create_dir_all(home_ / "kivnode").ok());
    // A regular file stands where the status directory belongs.
    ASSERT_TRUE(kiv_base::write_file_atomic(home_ / "kivnode" / "status", "not a directory").ok());
    StandardPersist persist{root_};

    auto created = persist.create_full("kiv-node");
    ASSERT_FALSE(created.ok());
    // The OS error text is passed through after the path.
    EXPECT_EQ(created.error(), "create " + at("status") + " failed: File exists (os error 17)");
    // Those before it in the order are made, those after it are not.
    EXPECT_TRUE(fs::is_directory(root_ / "secrets"));
    EXPECT_TRUE(fs::is_directory(home_ / "kivnode" / "repository"));
    EXPECT_FALSE(fs::exists(home_ / "kivnode" / "tmp"));

    // The list starts at status and runs through every required path after it, since none of them
    // was made.
    const std::vector<fs::path> missing = persist.layout().missing_required_paths();
    std::vector<std::string> texts;
    for (const fs::path& p : missing) texts.push_back(kiv_base::path_text(p));
    EXPECT_EQ(texts, (std::vector<std::string>{at("status"), at("status/config"), at("status/index"),
                                               at("status/backups"), at("status/service-registry"),
                                               at("status/service-inventory"), at("status/runtime"), at("tmp"),
                                               at("status/config/persist.toml")}));
}

TEST_F(PersistTree, FilesThatAreDirectoriesCountAsMissing) {
    StandardPersist persist{root_};
    ASSERT_TRUE(persist.create_full("kiv-node").ok());
    const StandardPersistLayout l = persist.layout();

    // A directory at the marker path: validate_full counts it as missing, and start_instance
    // passes its check and then fails to write over it.
    ASSERT_TRUE(kiv_base::create_dir_all(l.running_marker()).ok());
    auto validated = persist.validate_full();
    ASSERT_FALSE(validated.ok());
    EXPECT_EQ(validated.error(), "standard KIV persist is incomplete or not running: " +
                                     at("status/runtime/standard-persist.running"));
    auto marker = persist.start_instance();
    ASSERT_FALSE(marker.ok());
    // rfind with position 0 is a starts-with test, leaving the OS text after the prefix unchecked.
    EXPECT_EQ(marker.error().rfind("write standard persist running marker failed: ", 0), 0u) << marker.error();

    fs::remove(l.config / "persist.toml");
    // A directory named persist.toml is reported missing by start_instance, and create_full makes
    // every directory and then fails when it writes the file.
    ASSERT_TRUE(kiv_base::create_dir_all(l.config / "persist.toml").ok());
    auto started = persist.start_instance();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "standard KIV persist cannot start because required paths are missing: " +
                                   at("status/config/persist.toml"));
    auto rewritten = persist.create_full("kiv-node");
    ASSERT_FALSE(rewritten.ok());
    EXPECT_EQ(rewritten.error().rfind("write persist.toml failed: ", 0), 0u) << rewritten.error();
}

TEST_F(PersistTree, QuoteAndBackslashInThePathAreEscapedInPersistTomlOnly) {
    // The home name holds one backslash and one quote, so every path in persist.toml needs both
    // escapes.
    const fs::path home = home_ / "a\\b\"c";
    StandardPersist persist{home / "persist"};
    // The scope is s\"x; in the TOML it becomes s\\\"x.
    ASSERT_TRUE(persist.create_full("s\\\"x").ok());
    ASSERT_TRUE(persist.start_instance().ok());
    // The home's text as persist.toml shows it, with the backslash doubled and the quote escaped.
    const std::string h = home_.string() + "/a\\\\b\\\"c";
    EXPECT_EQ(read(home / "status" / "config" / "persist.toml"),
              "[persist]\n"
              "name = \"KIV standard persist\"\n"
              "version = 1\n"
              "scope = \"s\\\\\\\"x\"\n"
              "root = \"" + h + "/persist\"\n"
              "\n"
              "[secrets]\n"
              "storage = \"encrypted_file\"\n"
              "path = \"" + h + "/persist/secrets/kiv-secrets.enc.json\"\n"
              "\n"
              "[lmdb]\n"
              "path = \"" + h + "/persist/lmdb\"\n"
              "\n"
              "[ltr]\n"
              "path = \"" + h + "/persist/ltr\"\n");

    // Messages show the path as it is.
    fs::remove(persist.layout().running_marker());
    auto validated = persist.validate_full();
    ASSERT_FALSE(validated.ok());
    // The error message shows the path with its raw backslash and quote.
    EXPECT_EQ(validated.error(), "standard KIV persist is incomplete or not running: " + home_.string() +
                                     "/a\\b\"c/status/runtime/standard-persist.running");
}

TEST(PersistLayout, ConfigTomlInsertsValuesUnchangedButForTheTwoEscapes) {
    // A root holding a byte that is not valid text shows up in persist.toml as the three bytes
    // that path_text gives for it, and the scope's newline is written as is.
    const StandardPersistLayout l = StandardPersist{"/h\xff/p"}.layout();
    EXPECT_EQ(l.config_toml("line\nfeed \"q\" \\"),
              "[persist]\n"
              "name = \"KIV standard persist\"\n"
              "version = 1\n"
              "scope = \"line\nfeed \\\"q\\\" \\\\\"\n"
              "root = \"/h\xef\xbf\xbd/p\"\n"
              "\n"
              "[secrets]\n"
              "storage = \"encrypted_file\"\n"
              "path = \"/h\xef\xbf\xbd/p/secrets/kiv-secrets.enc.json\"\n"
              "\n"
              "[lmdb]\n"
              "path = \"/h\xef\xbf\xbd/p/lmdb\"\n"
              "\n"
              "[ltr]\n"
              "path = \"/h\xef\xbf\xbd/p/ltr\"\n");
}

TEST(PersistLayout, PathsDeriveFromTheRoot) {
    const StandardPersistLayout l = StandardPersist{"/h/kivnode/persist"}.layout();
    const std::vector<std::pair<fs::path, const char*>> cases = {
        {l.root, "/h/kivnode/persist"},
        {l.base, "/h/kivnode"},
        {l.repository, "/h/kivnode/repository"},
        {l.status, "/h/kivnode/status"},
        {l.config, "/h/kivnode/status/config"},
        {l.secrets, "/h/kivnode/persist/secrets"},
        {l.lmdb, "/h/kivnode/persist/lmdb"},
        {l.ltr, "/h/kivnode/persist/ltr"},
        {l.index, "/h/kivnode/status/index"},
        {l.backups, "/h/kivnode/status/backups"},
        {l.service_registry, "/h/kivnode/status/service-registry"},
        {l.service_inventory, "/h/kivnode/status/service-inventory"},
        {l.runtime, "/h/kivnode/status/runtime"},
        {l.tmp, "/h/kivnode/tmp"},
        {l.kiv_node_dir(), "/h/kivnode/status"},
        {l.upgrades_dir(), "/h/kivnode/tmp/upgrades"},
        {l.running_marker(), "/h/kivnode/status/runtime/standard-persist.running"},
    };
    // native() compares the exact text, so no separator or "." may be added or removed.
    for (const auto& [path, text] : cases) EXPECT_EQ(path.native(), text);

    std::vector<std::string> required;
    // The creation order: root and its children, then repository, status and what lies below
    // status, and tmp last.
    for (const fs::path& p : l.required_dirs()) required.push_back(p.native());
    EXPECT_EQ(required, (std::vector<std::string>{
                            "/h/kivnode/persist", "/h/kivnode/persist/secrets", "/h/kivnode/persist/lmdb",
                            "/h/kivnode/persist/ltr", "/h/kivnode/repository", "/h/kivnode/status",
                            "/h/kivnode/status/config", "/h/kivnode/status/index", "/h/kivnode/status/backups",
                            "/h/kivnode/status/service-registry", "/h/kivnode/status/service-inventory",
                            "/h/kivnode/status/runtime", "/h/kivnode/tmp"}));
}

TEST(PersistLayout, BaseOfUnusualRoots) {
    struct Case {
        const char* root;
        const char* base;
        const char* status;
    };
    const Case cases[] = {
        {"/", "/", "/status"},                 // a file-system root is its own base
        {"persist", "", "status"},             // relative to the working directory
        {"/h/persist/", "/h", "/h/status"},    // a trailing separator names the same directory
        {"a/persist", "a", "a/status"},
    };
    for (const Case& c : cases) {
        const StandardPersistLayout l = StandardPersist{c.root}.layout();
        // A relative root with no directory part gives an empty base, so the paths beside it stay
        // relative to the working directory.
        EXPECT_EQ(l.base.native(), c.base) << c.root;
        EXPECT_EQ(l.status.native(), c.status) << c.root;
    }
}

// A trailing "." names the same directory as the path without it, just as a
// trailing separator does: the tree beside the root goes under the root's
// parent, never inside the root.
TEST(PersistLayout, TrailingDotNamesTheSameDirectory) {
    struct Case {
        const char* root;
        const char* base;
    };
    const Case cases[] = {
        {"/a/b/persist", "/a/b"},
        {"/a/b/persist/", "/a/b"},
        {"/a/b/persist/.", "/a/b"},
        {"/a/b/persist/./", "/a/b"},
        {"/a/b/persist/././/", "/a/b"},
        {"/a/./persist/.", "/a/."},
        {"b/persist", "b"},
        {"b/persist/.", "b"},
        {"b/persist/./", "b"},
        {"./persist/.", "."},
        {"persist/.", ""},
        {".", ".."},   // the working directory, whose parent is ".."
        {"./", ".."},
        {"/.", "/"},   // a file-system root has no parent
        {"/a/b/persist/..", "/a/b/persist/../.."},
    };
    // Only the last "." or trailing separators are passed over. An inner "." stays in the base, as
    // in /a/./persist/., and ".." is never resolved: one more ".." is appended instead.
    for (const Case& c : cases) {
        const StandardPersistLayout l = StandardPersist{c.root}.layout();
        EXPECT_EQ(l.root.native(), c.root);
        EXPECT_EQ(l.base.native(), c.base) << c.root;
        // The expectations are built with path_join from the expected base, so they check base and
        // the join rule separately.
        EXPECT_EQ(l.status, kiv_base::path_join(c.base, {"status"})) << c.root;
        EXPECT_EQ(l.repository, kiv_base::path_join(c.base, {"repository"})) << c.root;
        EXPECT_EQ(l.tmp, kiv_base::path_join(c.base, {"tmp"})) << c.root;
        EXPECT_EQ(l.secrets, kiv_base::path_join(c.root, {"secrets"})) << c.root;
    }
}

}  // namespace
