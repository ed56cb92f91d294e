#pragma once
// Path text form and joining. Paths are joined one component at a time; the
// text form replaces bytes that are not UTF-8 (the display form of a path).

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kiv_base {

std::string path_text(const std::filesystem::path& path);

// base joined with each component in turn, as one path.
std::filesystem::path path_join(const std::filesystem::path& base,
                                std::initializer_list<std::string_view> components);

// A path's components as written, nothing resolved against the file system:
// "/" for an absolute path, then the names between separators (several in a
// row count as one); "." is dropped except as the first component of a
// relative path; ".." stays. The views point into text.
std::vector<std::string_view> path_components(std::string_view text);

// The parent of the directory a path names, from its text alone: trailing
// separators and "." components name the same directory and are passed over,
// so "/a/b", "/a/b/", "/a/b/." and "/a/b/./" all have the parent "/a"; "b"
// has the empty path (the working directory) and "." has "..". A path that
// ends in ".." gets one more ("a/.." has "a/../.."), since taking the ".."
// back off would be wrong when "a" is a symbolic link. A file-system root is
// its own parent ("/." gives "/"), and the empty path stays empty.
std::filesystem::path directory_parent(const std::filesystem::path& path);

// Whether path begins with every component of root, one by one, exactly.
bool path_starts_with_components(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace kiv_base
