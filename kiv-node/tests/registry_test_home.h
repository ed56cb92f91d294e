#pragma once
// A temporary node home for the registry and lookup tests: created empty, or
// with a started persist tree, and removed with everything in it afterwards.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "kiv_base/file.h"
#include "kiv_base/path.h"
#include "kiv_node/paths.h"
#include "kiv_standard_persist/standard_persist.h"

namespace kiv_node::testing {

class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kiv-registry-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    // Lays out and starts the persist tree, as init does.
    void init_persist() {
        kiv_standard_persist::StandardPersist persist{persist_root(home_)};
        auto created = persist.create_full("kiv-node");
        ASSERT_TRUE(created.ok()) << created.error();
        auto started = persist.start_instance();
        ASSERT_TRUE(started.ok()) << started.error();
    }

    kiv_standard_persist::StandardPersistLayout layout() const {
        return kiv_standard_persist::StandardPersist{persist_root(home_)}.layout();
    }

    void write(const std::filesystem::path& path, std::string_view text) {
        ASSERT_TRUE(kiv_base::create_dir_all(path.parent_path()).ok());
        ASSERT_TRUE(kiv_base::write_file_atomic(path, text).ok());
    }

    std::string read(const std::filesystem::path& path) {
        auto text = kiv_base::read_file_text(path);
        EXPECT_TRUE(text.ok()) << kiv_base::path_text(path);
        return text.ok() ? *text : std::string();
    }

    std::filesystem::path home_;
};

}  // namespace kiv_node::testing
