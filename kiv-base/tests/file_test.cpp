#include "kiv_base/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kiv_base/path.h"

namespace fs = std::filesystem;

namespace {

class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kiv-base-file-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

TEST_F(FileTest, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
    fs::path f = dir_ / "record.json";
    ASSERT_TRUE(kiv_base::write_file_atomic(f, "first version, longer\n").ok());
    ASSERT_TRUE(kiv_base::write_file_atomic(f, "second\n").ok());
    EXPECT_EQ(*kiv_base::read_file_text(f), "second\n");
    int entries = 0;
    for (auto& e : fs::directory_iterator(dir_)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST_F(FileTest, OwnerOnlyModeIsExact) {
    fs::path f = dir_ / "secret";
    ASSERT_TRUE(kiv_base::write_file_atomic(f, "k", 0600).ok());
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileTest, CopyKeepsBytesAndPermissionBits) {
    fs::path src = dir_ / "tool";
    ASSERT_TRUE(kiv_base::write_file_atomic(src, std::string("\x7f" "ELF\0bytes", 9), 0751).ok());
    fs::path dst = dir_ / "copy";
    ASSERT_TRUE(kiv_base::copy_file(src, dst).ok());
    EXPECT_EQ(*kiv_base::read_file_bytes(dst), *kiv_base::read_file_bytes(src));
    struct stat st;
    ASSERT_EQ(stat(dst.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0751u);
    auto missing = kiv_base::copy_file(dir_ / "absent", dst);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// A flush cannot be observed from here; what can is that both ways leave
// the same bytes and permission bits behind, and nothing else.
TEST_F(FileTest, DurableAndVolatileWritesLeaveTheSameFile) {
    using kiv_base::Durability;
    const std::string data("line one\n\0binary\xFF", 17);
    const std::optional<mode_t> modes[] = {std::nullopt, 0600, 0751};
    for (std::optional<mode_t> mode : modes) {
        const std::string tag = mode ? std::to_string(*mode) : "default";
        struct stat seen[2];
        int i = 0;
        for (Durability durability : {Durability::Volatile, Durability::Durable}) {
            const fs::path sub = dir_ / (tag + "-" + std::to_string(i));
            ASSERT_TRUE(kiv_base::create_dir_all(sub).ok());
            const fs::path f = sub / "record";
            ASSERT_TRUE(kiv_base::write_file_atomic(f, "old", mode, durability).ok()) << tag;
            ASSERT_TRUE(kiv_base::write_file_atomic(f, data, mode, durability).ok()) << tag;
            ASSERT_TRUE(kiv_base::copy_file(f, sub / "copy", durability).ok()) << tag;
            for (const char* name : {"record", "copy"}) {
                auto bytes = kiv_base::read_file_bytes(sub / name);
                ASSERT_TRUE(bytes.ok()) << tag << name;
                EXPECT_EQ(std::string(bytes->begin(), bytes->end()), data) << tag << name;
            }
            ASSERT_EQ(stat(f.c_str(), &seen[i]), 0);
            struct stat copied;
            ASSERT_EQ(stat((sub / "copy").c_str(), &copied), 0);
            EXPECT_EQ(copied.st_mode, seen[i].st_mode) << tag;
            if (mode) {
                EXPECT_EQ(seen[i].st_mode & 07777, *mode) << tag;
            }
            std::vector<std::string> names;
            for (auto& e : fs::directory_iterator(sub)) names.push_back(e.path().filename().string());
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, (std::vector<std::string>{"copy", "record"})) << tag;
            ++i;
        }
        EXPECT_EQ(seen[0].st_mode, seen[1].st_mode) << tag;
    }
    auto missing = kiv_base::write_file_atomic(dir_ / "missing" / "x", "data", std::nullopt, Durability::Durable);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST_F(FileTest, FailuresCarryOsErrorText) {
    auto w = kiv_base::write_file_atomic(dir_ / "missing" / "x", "data");
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error(), "No such file or directory (os error 2)");
    auto r = kiv_base::read_file_bytes(dir_ / "nothing");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
    auto d = kiv_base::read_file_text(dir_);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error(), "Is a directory (os error 21)");
}

TEST_F(FileTest, SecretReadGivesTheBytesAndTheSameFailures) {
    fs::path f = dir_ / "key";
    std::string data(69, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(0xC0 + i);
    ASSERT_TRUE(kiv_base::write_file_atomic(f, data, 0600).ok());
    auto secret = kiv_base::read_secret_file(f);
    ASSERT_TRUE(secret.ok());
    EXPECT_EQ(std::string(secret->begin(), secret->end()), data);
    for (const fs::path& bad : {dir_ / "nothing", dir_}) {
        auto s = kiv_base::read_secret_file(bad);
        auto b = kiv_base::read_file_bytes(bad);
        ASSERT_FALSE(s.ok());
        ASSERT_FALSE(b.ok());
        EXPECT_EQ(s.error(), b.error()) << bad;
    }
}

TEST_F(FileTest, TextReadRefusesInvalidUtf8) {
    fs::path f = dir_ / "bin";
    ASSERT_TRUE(kiv_base::write_file_atomic(f, std::string("ok\xFF", 3)).ok());
    auto r = kiv_base::read_file_text(f);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "stream did not contain valid UTF-8");
    EXPECT_EQ(kiv_base::read_file_bytes(f)->size(), 3u);
}

TEST_F(FileTest, CreateDirAll) {
    fs::path deep = kiv_base::path_join(dir_, {"a", "b", "c"});
    ASSERT_TRUE(kiv_base::create_dir_all(deep, 0700).ok());
    EXPECT_TRUE(kiv_base::is_dir(deep));
    EXPECT_TRUE(kiv_base::create_dir_all(deep).ok());
    ASSERT_TRUE(kiv_base::write_file_atomic(dir_ / "file", "x").ok());
    auto over_file = kiv_base::create_dir_all(dir_ / "file");
    ASSERT_FALSE(over_file.ok());
    EXPECT_EQ(over_file.error(), "File exists (os error 17)");
    auto under_file = kiv_base::create_dir_all(dir_ / "file" / "sub");
    ASSERT_FALSE(under_file.ok());
    EXPECT_EQ(under_file.error(), "Not a directory (os error 20)");
}

TEST(AtomicWriteTemp, NamePatternAndItsOwner) {
    EXPECT_EQ(kiv_base::atomic_write_temp_name("record.json", 4242, 7), ".record.json.4242.7.tmp");
    EXPECT_EQ(kiv_base::atomic_write_temp_owner(kiv_base::atomic_write_temp_name("a.1.2", 2147483647, 18446744073709551615u)),
              2147483647);
    struct Case {
        const char* name;
        std::optional<pid_t> owner;
    };
    const Case cases[] = {
        {".last-kivskill-dispatch.txt.123.0.tmp", 123},
        {".0190f5a27c3e7abc8def0123456789ab.json.99.18446744073709551615.tmp", 99},
        {".x.1.0.tmp", 1},
        {".a.b.77.3.tmp", 77},
        {"..5.0.tmp", std::nullopt},                      // no target name
        {".5.0.tmp", std::nullopt},
        {".x.5.tmp", std::nullopt},                       // no counter
        {".x.12.abc.tmp", std::nullopt},
        {".x..3.tmp", std::nullopt},                      // empty pid
        {".x.012.3.tmp", std::nullopt},                   // never written with a leading zero
        {".x.+12.3.tmp", std::nullopt},
        {".x.12.+3.tmp", std::nullopt},
        {".x.0.3.tmp", std::nullopt},
        {".x.2147483648.3.tmp", std::nullopt},            // beyond pid_t
        {".x.12.18446744073709551616.tmp", std::nullopt}, // beyond the counter's range
        {".x.12.3.tmp.bak", std::nullopt},
        {"x.12.3.tmp", std::nullopt},                     // not hidden
        {".x.12.3.TMP", std::nullopt},
        {".x.1\xD9\xA3.3.tmp", std::nullopt},             // a digit of another script
        {".notes.tmp", std::nullopt},
        {".tmp", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(kiv_base::atomic_write_temp_owner(c.name), c.owner) << c.name;
}

TEST_F(FileTest, StaleTemporariesOfEndedWritersAreRemovedAndNothingElse) {
    pid_t dead = ::fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    const std::string live = std::to_string(::getpid());
    const std::string gone = std::to_string(dead);
    const std::vector<std::string> kept = {
        ".record.json." + live + ".0.tmp",        // its writer may still rename it
        ".record.json.0" + gone + ".1.tmp",        // not the pattern
        ".notes.tmp",
        "record.json",
        "." + gone + ".2.tmp",
    };
    for (const std::string& name : kept) ASSERT_TRUE(kiv_base::write_file_atomic(dir_ / name, "x").ok());
    const std::string removed_file = ".record.json." + gone + ".3.tmp";
    ASSERT_TRUE(kiv_base::write_file_atomic(dir_ / removed_file, "x").ok());
    // Only regular files are removed: a directory or a link of the pattern stays.
    const std::string dir_name = ".sub." + gone + ".4.tmp";
    const std::string link_name = ".link." + gone + ".5.tmp";
    ASSERT_TRUE(kiv_base::create_dir_all(dir_ / dir_name).ok());
    ASSERT_EQ(::symlink("record.json", (dir_ / link_name).c_str()), 0);

    EXPECT_EQ(kiv_base::remove_stale_atomic_write_temps(dir_), 1u);
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {dir_name, link_name});
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(kiv_base::remove_stale_atomic_write_temps(dir_ / "absent"), 0u);
}

TEST(PathText, LossyForInvalidBytes) {
    EXPECT_EQ(kiv_base::path_text(fs::path("/a/b\xFF" "c")), "/a/b\xEF\xBF\xBD" "c");
    EXPECT_EQ(kiv_base::path_text(kiv_base::path_join("/h", {"kivnode", "persist"})), "/h/kivnode/persist");
}

TEST(PathComponents, PrefixAsWrittenNothingResolved) {
    struct Case {
        const char* path;
        const char* root;
        bool inside;
    };
    const Case cases[] = {
        {"/h/tmp/r.txt", "/h/tmp", true},
        {"/h/tmp", "/h/tmp", true},
        {"/h//tmp///r.txt", "/h/tmp", true},
        {"/h/./tmp/r.txt", "/h/tmp", true},
        {"/h/tmp/../r.txt", "/h/tmp", true},  // nothing is resolved
        {"/h/tmpx/r.txt", "/h/tmp", false},
        {"/h/kivnode/tmp/r.txt", "/h/tmp", false},
        {"h/tmp/r.txt", "/h/tmp", false},
        {"/h/tm", "/h/tmp", false},
        {"./h/tmp/r", "./h/tmp", true},
        {"h/tmp/r", "./h/tmp", false},
        {"/h/tmp/r", "/h/tmp/", true},
        {"/h/../h/tmp/r", "/h/tmp", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kiv_base::path_starts_with_components(c.path, c.root), c.inside) << c.path << " under " << c.root;
    }
}

// Only the text is looked at: a trailing separator or "." names the same
// directory, and ".." is never taken back off, since what it leaves may be a
// symbolic link.
TEST(DirectoryParent, FromTheTextAlone) {
    struct Case {
        const char* path;
        const char* parent;
    };
    const Case cases[] = {
        {"/a/b", "/a"},       {"/a/b//", "/a"},   {"/a/b/./.", "/a"}, {"/a/./b", "/a/."},
        {"a", ""},            {"a/.", ""},        {"./a", "."},       {".", ".."},
        {"./", ".."},         {"./.", ".."},      {"..", "../.."},    {"a/../", "a/../.."},
        {"/", "/"},           {"/.", "/"},        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(kiv_base::directory_parent(c.path).native(), c.parent) << c.path;
}

}  // namespace
