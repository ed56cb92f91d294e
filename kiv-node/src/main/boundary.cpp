/*
 * Implements read_bounded_input: a component-wise prefix test on the path, then a whole-file text
 * read, with each failure worded using the caller's boundary or input name.
 */
#include "boundary.h"

#include "kiv_base/file.h"
#include "kiv_base/path.h"

namespace kiv_node {

kiv_base::Result<std::string, std::string> read_bounded_input(const std::filesystem::path& path,
                                                              const std::filesystem::path& root,
                                                              std::string_view boundary, std::string_view what) {
    if (!kiv_base::path_starts_with_components(path, root)) {
        return kiv_base::err("path must stay inside KIV " + std::string(boundary) + " boundary: expected under " +
                             kiv_base::path_text(root) + ", got " + kiv_base::path_text(path));
    }
    // The file is read only after the prefix test passes, so a path outside root is never opened.
    auto text = kiv_base::read_file_text(path);
    if (!text) {
        return kiv_base::err("read " + std::string(what) + " " + kiv_base::path_text(path) + " failed: " +
                             text.error());
    }
    return kiv_base::ok(std::move(*text));
}

}  // namespace kiv_node
