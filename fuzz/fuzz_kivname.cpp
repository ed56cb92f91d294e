// Member names of arbitrary bytes: an accepted name's id has a canonical name
// that reads back to the same id; failures carry the input unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "kiv_utils/member_id.h"

namespace mid = kiv_utils::member_id;

namespace {

bool carries(const mid::MemberIdError& e, std::string_view name) {
    const auto* invalid = std::get_if<mid::InvalidKivname>(&e);
    return invalid != nullptr && invalid->name == name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    auto id = mid::kivname_to_member_id(name);
    if (id.ok()) {
        auto back = mid::kivname_to_member_id(mid::member_id_to_kivname(*id));
        if (!back.ok() || *back != *id) std::abort();
    } else if (!carries(id.error(), name)) {
        std::abort();
    }
    auto cls = mid::reserved_member_name_class(name);
    if (!cls.ok() && !carries(cls.error(), name)) std::abort();
    auto canonical = mid::canonical_reserved_member_kivname(name);
    if (canonical.ok() && *canonical != "tav" && *canonical != "tavz" && *canonical != "1") std::abort();
    return 0;
}
