#include "kiv_base/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kiv_base/path.h"
#include "kiv_base/process.h"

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

    // The durable form makes and fails the same; its flushes are seen only
    // by tracing the program (the crash tests).
    const fs::path durable = kiv_base::path_join(dir_, {"d", "e", "f"});
    ASSERT_TRUE(kiv_base::create_durable_dir_all(dir_ / "d", durable, 0700).ok());
    struct stat st;
    ASSERT_EQ(stat(durable.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(kiv_base::create_durable_dir_all(durable, durable).ok());
    EXPECT_EQ(kiv_base::create_durable_dir_all(dir_, dir_ / "file").error(), "File exists (os error 17)");
    EXPECT_EQ(kiv_base::create_durable_dir_all(dir_, dir_ / "file" / "sub").error(), "Not a directory (os error 20)");
}

TEST(AtomicWriteTemp, NamePatternAndItsWriter) {
    using Writer = kiv_base::AtomicWriteTempWriter;
    EXPECT_EQ(kiv_base::atomic_write_temp_name("record.json", 4242, 0x0123456789abcdefu, 7),
              ".record.json.4242.0123456789abcdef.7.tmp");
    EXPECT_EQ(kiv_base::atomic_write_temp_writer(
                  kiv_base::atomic_write_temp_name("a.1.2", 2147483647, 1, 18446744073709551615u)),
              (Writer{2147483647, "0000000000000001"}));
    struct Case {
        const char* name;
        std::optional<Writer> writer;
    };
    const Case cases[] = {
        {".last-kivskill-dispatch.txt.123.00000000000000ff.0.tmp", Writer{123, "00000000000000ff"}},
        {".x.5.1234567890abcdef.3.tmp", Writer{5, "1234567890abcdef"}},
        // A target ending in what looks like a pid or an instance.
        {".x.5.1234567890abcdef.6.fedcba9876543210.3.tmp", Writer{6, "fedcba9876543210"}},
        // Without the instance, as versions before it wrote: the shape of
        // many names of the operator's own, so none of the program's.
        {".last-kivskill-dispatch.txt.123.0.tmp", std::nullopt},
        {".0190f5a27c3e7abc8def0123456789ab.json.99.18446744073709551615.tmp", std::nullopt},
        {".x.1.0.tmp", std::nullopt},
        {".report.20240601.3.tmp", std::nullopt},
        {".index.db.1.0.tmp", std::nullopt},
        {".a.1234567890abcdef.77.3.tmp", std::nullopt},
        // An instance of another length, or in upper case, is not one.
        {".x.5.1234567890ABCDEF.3.tmp", std::nullopt},
        {".x.5.1234567890abcde.3.tmp", std::nullopt},
        {".x.5.1234567890abcdef0.3.tmp", std::nullopt},
        {".1234567890abcdef.3.tmp", std::nullopt},         // no pid
        {"..5.1234567890abcdef.3.tmp", std::nullopt},      // no target name
        {"..5.0.tmp", std::nullopt},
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
        // Only the writer's own decimal form: no padding, no pid 0.
        {".x.5.0123456789abcdef.0.tmp", Writer{5, "0123456789abcdef"}},
        {".x.5.0123456789abcdef.00.tmp", std::nullopt},
        {".x.5.0123456789abcdef.007.tmp", std::nullopt},
        {".x.05.0123456789abcdef.7.tmp", std::nullopt},
        {".x.0.0123456789abcdef.7.tmp", std::nullopt},
        {".x.12.3.tmp.bak", std::nullopt},
        {"x.12.3.tmp", std::nullopt},                     // not hidden
        {".x.12.3.TMP", std::nullopt},
        {".x.1\xD9\xA3.3.tmp", std::nullopt},             // a digit of another script
        {".notes.tmp", std::nullopt},
        {".tmp", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(kiv_base::atomic_write_temp_writer(c.name), c.writer) << c.name;
}

std::vector<std::string> sorted_names(const fs::path& dir) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The pid of a process that has ended (a reaped child).
pid_t ended_pid() {
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    EXPECT_GT(child, 0);
    EXPECT_EQ(::waitpid(child, nullptr, 0), child);
    return child;
}

// A file of the pattern, planted by hand as a killed writer would leave it.
void plant(const fs::path& path) {
    FILE* f = ::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    ::fclose(f);
}

// Lowers the descriptor limit to the lowest free descriptor, so that no open
// can succeed until it is restored.
class NoDescriptorFree {
public:
    NoDescriptorFree() {
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
        const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        EXPECT_GE(lowest, 0);
        ::close(lowest);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(lowest);
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~NoDescriptorFree() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    NoDescriptorFree(const NoDescriptorFree&) = delete;
    NoDescriptorFree& operator=(const NoDescriptorFree&) = delete;

private:
    rlimit saved_{};
};

// A path without a file name names nothing that a rename could put a file
// at, and a temporary file made for it would have a name that no sweep takes
// for the program's. The write is refused before anything is opened or made,
// with the text that a write which went ahead ends with.
TEST_F(FileTest, PathWithoutAFileNameIsRefusedBeforeAnythingIsOpened) {
    ASSERT_TRUE(kiv_base::create_dir_all(dir_ / "sub").ok());
    struct Case {
        fs::path path;
        const char* text;
    };
    const Case cases[] = {
        {dir_ / "sub" / "", "Not a directory (os error 20)"},
        {"", "No such file or directory (os error 2)"},
    };
    for (const bool descriptor_free : {true, false}) {
        for (const Case& c : cases) {
            std::optional<NoDescriptorFree> exhausted;
            if (!descriptor_free) exhausted.emplace();
            auto written = kiv_base::write_file_atomic(c.path, "data");
            exhausted.reset();
            ASSERT_FALSE(written.ok()) << c.path;
            EXPECT_EQ(written.error(), c.text) << c.path << (descriptor_free ? "" : ", no descriptor free");
        }
    }
    EXPECT_TRUE(sorted_names(dir_ / "sub").empty());
}

// A program that links the library may write from its own program-wide
// objects: from an initialiser that runs before any of the library's, and
// from a destructor that runs after main. The probe does both in a fresh
// process, forks in between, and exits 0 only when every step held.
TEST_F(FileTest, ProgramWideObjectsWriteBeforeTheLibrarysInitialisersAndAfterMain) {
    const std::string command = "KIV_PROBE_DIR='" + dir_.string() + "' " + KIV_BASE_LIFETIME_PROBE;
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the probe's outcome; 136 is SIGFPE";
    for (const char* file : {"before-main/file", "main/0/file", "main/199/file", "child/file", "after-main/file"}) {
        EXPECT_TRUE(kiv_base::is_file(dir_ / file)) << file;
    }
    EXPECT_TRUE(kiv_base::is_dir(dir_ / "durable" / "below"));
}

// A path is handed to the system as a C string, which a NUL byte would cut
// short into the name of another file: "file\0.missing" would be "file".
// Such a path names nothing, and no operation on it touches any other path.
TEST_F(FileTest, PathWithANulByteNamesNoFileAndIsTouchedByNothing) {
    using kiv_base::Durability;
    const std::string nul_error = "file name contained an unexpected NUL byte";
    ASSERT_TRUE(kiv_base::write_file_atomic(dir_ / "file", "kept").ok());
    ASSERT_TRUE(kiv_base::create_dir_all(dir_ / "sub").ok());
    const std::string stale = kiv_base::atomic_write_temp_name("file", ended_pid(), 5, 0);
    plant(dir_ / stale);
    auto with_nul = [&](std::string name) { return dir_ / name.append(1, '\0').append(".missing"); };
    const fs::path file = with_nul("file");
    const fs::path sub = with_nul("sub");

    for (const fs::path& p : {file, sub, sub / "x"}) {
        EXPECT_FALSE(kiv_base::is_file(p));
        EXPECT_FALSE(kiv_base::is_dir(p));
        EXPECT_FALSE(kiv_base::path_exists(p));
    }
    struct Case {
        const char* what;
        kiv_base::Result<void, std::string> result;
    };
    auto as_void = [](auto result) -> kiv_base::Result<void, std::string> {
        if (!result) return kiv_base::err(std::move(result).error());
        return {};
    };
    const Case cases[] = {
        {"read bytes", as_void(kiv_base::read_file_bytes(file))},
        {"read secret", as_void(kiv_base::read_secret_file(file))},
        {"read text", as_void(kiv_base::read_file_text(file))},
        {"write", kiv_base::write_file_atomic(file, "new")},
        {"durable write", kiv_base::write_file_atomic(file, "new", 0600, Durability::Durable)},
        {"write below", kiv_base::write_file_atomic(sub / "x", "new")},
        {"copy from", kiv_base::copy_file(file, dir_ / "copy")},
        {"copy to", kiv_base::copy_file(dir_ / "file", file)},
        {"make directories", kiv_base::create_dir_all(sub / "x")},
        {"make durable directories", kiv_base::create_durable_dir_all(dir_, sub / "x")},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.result.ok()) << c.what;
        EXPECT_EQ(c.result.error(), nul_error) << c.what;
    }
    EXPECT_EQ(kiv_base::remove_stale_atomic_write_temps(with_nul("")), 0u);
    EXPECT_EQ(kiv_base::remove_stale_atomic_write_temps_below(with_nul("")), 0u);

    // What was there before is all there is, unchanged.
    EXPECT_EQ(*kiv_base::read_file_text(dir_ / "file"), "kept");
    EXPECT_EQ(sorted_names(dir_), (std::vector<std::string>{stale, "file", "sub"}));
    EXPECT_TRUE(sorted_names(dir_ / "sub").empty());
}

TEST_F(FileTest, StaleTemporariesOfEndedWritersAreRemovedAndNothingElse) {
    const pid_t own = kiv_base::current_pid();
    const std::uint64_t instance = kiv_base::current_process_instance();
    const pid_t gone = ended_pid();
    // A live process other than this one: whoever started the test.
    const pid_t other = ::getppid();
    auto name = [](pid_t pid, std::optional<std::uint64_t> inst, int counter) {
        if (inst) return kiv_base::atomic_write_temp_name("record.json", pid, *inst, counter);
        return ".record.json." + std::to_string(pid) + "." + std::to_string(counter) + ".tmp";
    };
    const std::vector<std::string> kept = {
        name(own, instance, 0),        // this process's own, which it may still rename
        name(other, instance + 1, 1),  // a live writer's
        name(other, std::nullopt, 2),
        name(gone, std::nullopt, 4),  // the pattern without the instance
        name(own, std::nullopt, 6),
        ".record.json.0" + std::to_string(gone) + ".1.tmp",  // not the pattern
        ".notes.tmp",
        "record.json",
        "." + std::to_string(gone) + ".2.tmp",
    };
    const std::vector<std::string> removed = {
        name(gone, 5, 3),
        // An earlier process that had this process's id.
        name(own, instance + 1, 5),
    };
    for (const std::string& n : kept) plant(dir_ / n);
    for (const std::string& n : removed) plant(dir_ / n);
    // Only regular files are removed: a directory or a link of the pattern stays.
    const std::string dir_name = kiv_base::atomic_write_temp_name("sub", gone, 5, 4);
    const std::string link_name = kiv_base::atomic_write_temp_name("link", gone, 5, 5);
    ASSERT_TRUE(kiv_base::create_dir_all(dir_ / dir_name).ok());
    ASSERT_EQ(::symlink("record.json", (dir_ / link_name).c_str()), 0);

    EXPECT_EQ(kiv_base::remove_stale_atomic_write_temps(dir_), removed.size());
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {dir_name, link_name});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted_names(dir_), expected);
    EXPECT_EQ(kiv_base::remove_stale_atomic_write_temps(dir_ / "absent"), 0u);
}

// A writer whose id now names another live process (pid 1 on a host, after
// a container's first process was killed) would keep its file forever if
// the id were all that counted; the file's age settles it, whatever date
// the file carries.
TEST_F(FileTest, StaleTemporaryOfALiveIdIsRemovedOnceOld) {
    const pid_t own = kiv_base::current_pid();
    const std::uint64_t instance = kiv_base::current_process_instance();
    const std::time_t now = ::time(nullptr);
    constexpr std::time_t kHour = 3600;
    struct Case {
        std::string name;
        std::time_t modified;
        bool removed;
    };
    auto live = [](int counter) { return kiv_base::atomic_write_temp_name("key", 1, 7, counter); };
    const Case cases[] = {
        {live(0), now - 2 * kHour, true},
        {live(1), now - 61 * 60, true},
        {live(2), -2145916800, true},  // 1902, before the epoch
        {kiv_base::atomic_write_temp_name("key", own, instance, 3), now - 2 * kHour, true},
        {live(4), now - 59 * 60, false},
        {live(5), now, false},
        {live(6), now + kHour, false},
        {live(7), 9183110400, false},   // 2261
        {live(8), 9246182400, false},   // 2263, past a nanosecond count's range
        {live(9), 13569465600, false},  // 2400
        {kiv_base::atomic_write_temp_name("key", own, instance, 10), now, false},
        {".key.1.2.tmp", now - 24 * 365 * kHour, false},  // without the instance: not the program's
        {".notes.tmp", now - 2 * kHour, false},
    };
    std::vector<std::string> kept;
    for (const Case& c : cases) {
        plant(dir_ / c.name);
        const timespec times[2] = {{c.modified, 0}, {c.modified, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / c.name).c_str(), times, 0), 0) << c.name;
        struct stat st;
        ASSERT_EQ(::stat((dir_ / c.name).c_str(), &st), 0);
        if (st.st_mtim.tv_sec != c.modified) GTEST_SKIP() << "this file system cannot hold the date " << c.modified;
        if (!c.removed) kept.push_back(c.name);
    }
    // An old directory of the pattern is still not a file to remove.
    const std::string old_dir = kiv_base::atomic_write_temp_name("sub", 1, 7, 11);
    ASSERT_TRUE(kiv_base::create_dir_all(dir_ / old_dir).ok());
    const timespec epoch[2] = {{0, 0}, {0, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / old_dir).c_str(), epoch, 0), 0);
    kept.push_back(old_dir);

    EXPECT_EQ(kiv_base::remove_stale_atomic_write_temps(dir_), 4u);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(sorted_names(dir_), kept);
}

// A process that has the id of a killed one (the first process of a
// restarted container) meets that process's leftovers where it writes.
TEST_F(FileTest, FirstWriteIntoADirectorySweepsItAndNoTakenNameFailsAWrite) {
    const pid_t own = kiv_base::current_pid();
    const std::uint64_t instance = kiv_base::current_process_instance();
    const std::uint64_t next = kiv_base::next_atomic_write_counter();
    const fs::path sub = dir_ / "status";
    ASSERT_TRUE(kiv_base::create_dir_all(sub).ok());
    // What a killed process with this id left, counters from 0 as it had them
    // and the very counters this process is about to use. A version before
    // the instance left names without it: those stay, and no write of this
    // version can collide with them.
    std::vector<std::string> earlier;
    std::vector<std::string> kept = {"marker"};
    for (std::uint64_t counter : {std::uint64_t{0}, std::uint64_t{1}, next, next + 1}) {
        kept.push_back(".marker." + std::to_string(own) + "." + std::to_string(counter) + ".tmp");
        earlier.push_back(kiv_base::atomic_write_temp_name("marker", own, instance ^ 1, counter));
    }
    for (const std::string& n : earlier) plant(sub / n);
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    for (const std::string& n : kept) {
        if (n != "marker") plant(sub / n);
    }
    ASSERT_TRUE(kiv_base::write_file_atomic(sub / "marker", "running\n").ok());
    EXPECT_EQ(sorted_names(sub), kept);

    // Names this very process would take next, planted after its sweep (as
    // by a process with the same id and instance, which only chance makes):
    // they stay, and the write moves on past them.
    std::vector<std::string> taken;
    const std::uint64_t now = kiv_base::next_atomic_write_counter();
    for (std::uint64_t counter = now; counter < now + 3; ++counter) {
        taken.push_back(kiv_base::atomic_write_temp_name("marker", own, instance, counter));
        plant(sub / taken.back());
    }
    ASSERT_TRUE(kiv_base::write_file_atomic(sub / "marker", "second\n").ok());
    EXPECT_EQ(*kiv_base::read_file_text(sub / "marker"), "second\n");
    taken.insert(taken.end(), kept.begin(), kept.end());
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(sorted_names(sub), taken);
}

TEST_F(FileTest, SweepBelowReachesEveryDirectoryButFollowsNoLink) {
    const pid_t gone = ended_pid();
    const std::string stale = kiv_base::atomic_write_temp_name("seed-nodes.json", gone, 9, 0);
    const fs::path deep = kiv_base::path_join(dir_, {"home", "kivnode", "status", "service-registry", "net"});
    const fs::path outside = dir_ / "outside";
    ASSERT_TRUE(kiv_base::create_dir_all(deep).ok());
    ASSERT_TRUE(kiv_base::create_dir_all(outside).ok());
    ASSERT_EQ(::symlink(outside.c_str(), (deep / "link").c_str()), 0);
    for (const fs::path& d : {dir_ / "home", deep, deep.parent_path(), outside}) plant(d / stale);
    plant(deep / "seed-nodes.json");

    EXPECT_EQ(kiv_base::remove_stale_atomic_write_temps_below(dir_ / "home"), 3u);
    EXPECT_EQ(sorted_names(deep), (std::vector<std::string>{"link", "seed-nodes.json"}));
    EXPECT_EQ(sorted_names(outside), std::vector<std::string>{stale});
    EXPECT_EQ(kiv_base::remove_stale_atomic_write_temps_below(dir_ / "absent"), 0u);
}

// A library user may fork while another of its threads is inside a write; the
// child has only the forking thread, so a lock that a vanished thread held
// when the process was copied would never be released there. A fork lands in
// such a moment rarely (well under one in a hundred here), hence the many.
TEST_F(FileTest, ForkChildWritesWhileOtherThreadsWriteIntoNewDirectories) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's own allocator hangs a child forked while other threads allocate";
#endif
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 2; ++t) {
        writers.emplace_back([&, t] {
            const fs::path own = dir_ / ("writer-" + std::to_string(t));
            // A bounded number of directories, so that cleaning up stays quick;
            // past it, writes go back into the ones already made.
            for (int i = 0; !stop.load(std::memory_order_relaxed); i = (i + 1) % 4000) {
                const fs::path sub = own / std::to_string(i);
                if (kiv_base::create_dir_all(sub).ok()) (void)kiv_base::write_file_atomic(sub / "record", "x");
            }
        });
    }
    constexpr int kForks = 1000;
    int hung_at = -1;
    for (int i = 0; i < kForks && hung_at < 0; ++i) {
        const fs::path target = dir_ / ("child-" + std::to_string(i));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) ::_exit(kiv_base::write_file_atomic(target, "written\n").ok() ? 0 : 1);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        pid_t reaped = 0;
        while ((reaped = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (reaped == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            hung_at = i;
            break;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "fork " << i;
    }
    stop = true;
    for (std::thread& w : writers) w.join();
    EXPECT_EQ(hung_at, -1) << "a forked child hung in its first write";
}

// Another file system mounted inside the tree is not the program's, whatever
// it holds. Mounting needs a mount namespace of its own, made in a child so
// that the test's process and the machine see nothing of it.
TEST_F(FileTest, SweepBelowStaysOnTheRootsFileSystem) {
    const pid_t gone = ended_pid();
    const std::string stale = kiv_base::atomic_write_temp_name("record", gone, 9, 0);
    const fs::path mounted = dir_ / "tree" / "mounted";
    ASSERT_TRUE(kiv_base::create_dir_all(mounted).ok());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mounted.c_str(), "tmpfs", 0, nullptr) != 0) {
            ::_exit(77);
        }
        plant(mounted / stale);
        plant(dir_ / "tree" / stale);
        const std::size_t removed = kiv_base::remove_stale_atomic_write_temps_below(dir_ / "tree");
        const bool kept = kiv_base::is_file(mounted / stale) && !kiv_base::is_file(dir_ / "tree" / stale);
        ::_exit(removed == 1 && kept ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here: unshare or mount refused";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the sweep crossed onto the mounted file system";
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
