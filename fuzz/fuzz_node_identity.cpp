// Node identity files of arbitrary bytes, as load_node_uuid reads them from a
// home: a refusal has a text, and the UUID of an accepted file is the one
// loaded back after the identity is written anew with it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kiv_governed_time/attestation.h"
#include "kiv_msg_core/noise_keypair.h"
#include "kiv_node/node_identity.h"
#include "kiv_standard_persist/standard_persist.h"
#include "scratch_dir.h"

namespace {

const kiv_standard_persist::StandardPersistLayout& layout() {
    static const auto made = [] {
        auto l = kiv_standard_persist::StandardPersist{fuzz::scratch_dir().path() / "persist"}.layout();
        if (!kiv_base::create_dir_all(l.kiv_node_dir()).ok()) std::abort();
        return l;
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::write_scratch_file(fuzz::input_text(data, size), "node-identity.json", layout().kiv_node_dir());
    auto r = kiv_node::load_node_uuid(layout());
    if (!r.ok()) {
        if (r.error().empty()) std::abort();
        return 0;
    }
    if (!kiv_node::write_node_identity(layout(), *r, kiv_governed_time::GovernedTimeAttestation{},
                                       kiv_msg_core::NoiseStaticKeypairRecord{})
             .ok()) {
        std::abort();
    }
    auto again = kiv_node::load_node_uuid(layout());
    if (!again.ok() || !(*again == *r)) std::abort();
    return 0;
}
