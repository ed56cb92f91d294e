// Seed presence record files of arbitrary bytes, read as the listing and the
// DHT lookup read them: a refusal has a text, and an accepted record renders
// to a file that reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kiv_node/seed_registry.h"
#include "scratch_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = fuzz::write_scratch_file(fuzz::input_text(data, size), "record.json");
    auto r = kiv_node::read_seed_presence_record(path);
    if (!r.ok()) {
        if (r.error().empty()) std::abort();
        return 0;
    }
    const auto again_path = fuzz::write_scratch_file(kiv_node::render_seed_presence_record(*r), "rendered.json");
    auto again = kiv_node::read_seed_presence_record(again_path);
    if (!again.ok() || !(*again == *r)) std::abort();
    return 0;
}
