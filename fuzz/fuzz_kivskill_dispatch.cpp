// A received data payload as the service handles it (the first byte is the
// datagram's channel byte, the rest the decrypted data): frame reading, then
// dispatch. A dispatched frame is skill 1 on CONTROL with its own ids and the
// message its payload unpacks to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kiv_node/skills.h"
#include "kiv_p2p/kivskill_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const auto channel = kiv_p2p::ChannelType::from_id(data[0]);
    auto frame = kiv_p2p::KivSkillFrame::unpack({data + 1, size - 1});
    if (!frame.ok()) return 0;
    auto r = kiv_node::dispatch_kivskill_frame(frame->frame, channel);
    if (!r.ok()) {
        if (r.error().empty()) std::abort();
        return 0;
    }
    if (r->kivskill_id != 1 || frame->frame.kivskill_id != 1) std::abort();
    if (r->action_id != frame->frame.action || !(r->channel == kiv_p2p::ChannelType::CONTROL)) std::abort();
    auto message = kiv_node::unpack_kivskill_network_payload(r->action_id, frame->frame.payload);
    if (!message.ok() || message->topic != r->message.topic || message->body != r->message.body) std::abort();
    return 0;
}
