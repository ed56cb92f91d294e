#include "kiv_base/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
