/*
 * Handles paths as text: lossy UTF-8 for display, lexical parent directories, and prefix tests
 * done on components split at '/' rather than on characters. Nothing here reads the file system.
 */
#include "kiv_base/path.h"

#include <algorithm>

#include "kiv_base/utf8.h"

namespace kiv_base {

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::filesystem::path path_join(const std::filesystem::path& base,
                                std::initializer_list<std::string_view> components) {
    std::filesystem::path out = base;
    // Each component is appended with /=, so an absolute component replaces everything before it.
    for (std::string_view c : components) out /= std::filesystem::path(std::string(c));
    return out;
}

std::vector<std::string_view> path_components(std::string_view text) {
    std::vector<std::string_view> out;
    // A leading '/' becomes its own "/" component; empty parts are dropped and "." is kept only as
    // the first part. Example: "/a//./b/" gives "/", "a", "b", and "./a" gives ".", "a".
    if (!text.empty() && text.front() == '/') out.push_back("/");
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('/', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view part = text.substr(pos, end - pos);
        if (!part.empty() && !(part == "." && pos != 0)) out.push_back(part);
        pos = end + 1;
    }
    return out;
}

std::filesystem::path directory_parent(const std::filesystem::path& path) {
    std::filesystem::path dir = path;
    while (dir.has_relative_path() && (!dir.has_filename() || dir.filename() == ".")) dir = dir.parent_path();
    // A ".." cannot be resolved lexically, so one more is added: "../.." gives "../../..".
    if (dir.filename() == "..") return dir / "..";
    if (dir.has_relative_path()) return dir.parent_path();
    // Example: "./." reduces to empty and gives ".."; a root-only path such as "/" is returned as
    // it is.
    if (dir.empty() && !path.empty()) return "..";  // only "." components: the working directory
    return dir;
}

// "/ab" does not start with "/a", while "/a//b/" does.
bool path_starts_with_components(const std::filesystem::path& path, const std::filesystem::path& root) {
    const auto p = path_components(path.native());
    const auto r = path_components(root.native());
    return r.size() <= p.size() && std::equal(r.begin(), r.end(), p.begin());
}

}  // namespace kiv_base
