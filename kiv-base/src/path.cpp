#include "kiv_base/path.h"

#include "kiv_base/utf8.h"

namespace kiv_base {

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::filesystem::path path_join(const std::filesystem::path& base,
                                std::initializer_list<std::string_view> components) {
    std::filesystem::path out = base;
    for (std::string_view c : components) out /= std::filesystem::path(std::string(c));
    return out;
}

}  // namespace kiv_base
