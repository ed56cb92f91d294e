// A library user's program-wide objects reach the write layer both before the
// library's own objects could have been set up (this file comes first in link
// order, so its initialisers run first) and after main has returned (a
// destructor that saves state at exit). Every write must succeed either way.
//
// The directory comes from KIV_PROBE_DIR, since the first write happens before
// main sees its arguments. main also forks, and the child writes under an
// instance of its own. Exits 0 when every step held; on a failed step it names
// the step on standard error and exits 3.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "kiv_base/file.h"
#include "kiv_base/process.h"

namespace {

namespace fs = std::filesystem;

// Directories written during main: enough that the sets have grown well past
// their first buckets when the last write comes after main.
constexpr int kDirectoriesInMain = 200;

void require(bool held, const char* step) {
    if (held) return;
    std::fprintf(stderr, "probe: %s failed\n", step);
    std::_Exit(3);
}

fs::path probe_dir() {
    const char* dir = std::getenv("KIV_PROBE_DIR");
    require(dir != nullptr && *dir != '\0', "KIV_PROBE_DIR");
    return dir;
}

void write_into_new_directory(const fs::path& dir, const char* step) {
    require(kiv_base::create_dir_all(dir).ok(), step);
    require(kiv_base::write_file_atomic(dir / "file", step).ok(), step);
}

struct BeforeMain {
    std::uint64_t instance = 0;

    BeforeMain() {
        const fs::path dir = probe_dir();
        write_into_new_directory(dir / "before-main", "write before main");
        require(kiv_base::create_durable_dir_all(dir, dir / "durable" / "below").ok(), "durable directory before main");
        instance = kiv_base::current_process_instance();
        require(instance != 0, "instance before main");
    }
};

BeforeMain before_main;

struct AfterMain {
    ~AfterMain() { write_into_new_directory(probe_dir() / "after-main", "write after main"); }
};

AfterMain after_main;

}  // namespace

int main() {
    const fs::path dir = probe_dir();
    require(kiv_base::current_process_instance() == before_main.instance, "the instance kept in main");
    for (int i = 0; i < kDirectoriesInMain; ++i) {
        write_into_new_directory(dir / "main" / std::to_string(i), "write in main");
    }
    const pid_t child = ::fork();
    require(child >= 0, "fork");
    if (child == 0) {
        const bool own = kiv_base::current_process_instance() != before_main.instance;
        const bool written = kiv_base::create_dir_all(dir / "child").ok() &&
                             kiv_base::write_file_atomic(dir / "child" / "file", "child").ok();
        ::_exit(own && written ? 0 : 4);
    }
    int status = 0;
    require(::waitpid(child, &status, 0) == child, "waiting for the child");
    require(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the child's own instance and write");
    return 0;
}
