#pragma once
// Path text form and joining. Paths are joined one component at a time; the
// text form replaces bytes that are not UTF-8 (the display form of a path).

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kiv_base {

std::string path_text(const std::filesystem::path& path);

// base joined with each component in turn, as one path.
std::filesystem::path path_join(const std::filesystem::path& base,
                                std::initializer_list<std::string_view> components);

}  // namespace kiv_base
