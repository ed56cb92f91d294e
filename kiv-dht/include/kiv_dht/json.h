#pragma once
// Reading the library's records from JSON text. Each readable type declares
// its specialisation next to the type (node.h, presence.h). Nothing is
// thrown: a text that is not the record gives a JsonError.

#include <string_view>

#include "kiv_base/result.h"
#include "kiv_dht/error.h"

namespace kiv_dht {

template <typename T>
kiv_base::Result<T, JsonError> from_json(std::string_view text);

}  // namespace kiv_dht
