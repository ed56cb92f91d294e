#pragma once
// Input files named on the command line must lie under a fixed directory of
// the home. The test compares path components as written: nothing is resolved
// against the file system, the working directory or links.

#include <filesystem>
#include <string>
#include <string_view>

#include "kiv_base/result.h"

namespace kiv_node {

// Tests path against root, then reads it whole as UTF-8 text. Failures:
// "path must stay inside KIV {boundary} boundary: expected under {root}, got {path}"
// and "read {what} {path} failed: {error}".
kiv_base::Result<std::string, std::string> read_bounded_input(const std::filesystem::path& path,
                                                              const std::filesystem::path& root,
                                                              std::string_view boundary, std::string_view what);

}  // namespace kiv_node
