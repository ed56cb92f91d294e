// Runtime update manifests of arbitrary bytes, read from a file as upgrade
// commands do: a refusal has a text, and an accepted manifest renders to a
// text that reads back the same (the artifact path in its text form).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kiv_base/path.h"
#include "kiv_node/upgrades.h"
#include "scratch_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = fuzz::write_scratch_file(fuzz::input_text(data, size), "manifest.txt");
    auto r = kiv_node::parse_update_manifest(path);
    if (!r.ok()) {
        if (r.error().empty()) std::abort();
        return 0;
    }
    kiv_node::RuntimeUpdateManifest expected = *r;
    expected.artifact_ref = kiv_base::path_text(r->artifact_ref);
    const auto again_path = fuzz::write_scratch_file(kiv_node::render_update_manifest(*r), "rendered.txt");
    auto again = kiv_node::parse_update_manifest(again_path);
    if (!again.ok() || !(*again == expected)) std::abort();
    return 0;
}
