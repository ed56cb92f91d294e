/*
 * Per-peer channel bookkeeping: each ChannelState keeps monotonic creation and last-activity times
 * and sequence numbers, and ChannelManager holds channel 0 as a fixed control channel outside its
 * map, so channel 0 is never created twice, removed or expired.
 */
#include "kiv_p2p/channel.h"

#include <utility>

#include "kiv_base/assert.h"

namespace kiv_p2p {

std::string_view ChannelType::name() const {
    switch (kind_) {
        case Kind::CONTROL: return "CONTROL";
        case Kind::BULK_DATA: return "BULK_DATA";
        case Kind::MEDIA_AUDIO: return "MEDIA_AUDIO";
        case Kind::MEDIA_VIDEO: return "MEDIA_VIDEO";
        case Kind::SYSTEM: return "SYSTEM";
        case Kind::EXTENSION: return "EXTENSION";
    }
    // Reached only for a kind outside the listed enumerators; the empty name keeps the function
    // returning.
    KIV_ASSERT(false);
    return "";
}

ChannelState::ChannelState(ChannelType channel_type, std::uint8_t channel_id)
    : created_at_(kiv_base::mono_now()),
      last_activity_(created_at_),
      channel_type_(channel_type),
      channel_id_(channel_id) {}

void ChannelState::record_recv(std::uint64_t seq) {
    last_recv_seq_ = seq;
    last_activity_ = kiv_base::mono_now();
}

std::uint64_t ChannelState::next_seq() {
    // Post-increment: the caller gets the current number and the next call gets one more; sending
    // counts as activity.
    std::uint64_t seq = next_seq_++;
    last_activity_ = kiv_base::mono_now();
    return seq;
}

ChannelManager::ChannelManager() : control_(ChannelType::CONTROL, 0) {}

ChannelState& ChannelManager::get_or_create(std::uint8_t channel_id, ChannelType channel_type) {
    // Id 0 is always the control channel whatever channel_type says; for an existing channel the
    // given type is ignored too.
    if (channel_id == 0) return control_;
    auto it = others_.find(channel_id);
    if (it == others_.end()) it = others_.emplace(channel_id, ChannelState(channel_type, channel_id)).first;
    return it->second;
}

const ChannelState* ChannelManager::get(std::uint8_t channel_id) const {
    if (channel_id == 0) return &control_;
    auto it = others_.find(channel_id);
    return it == others_.end() ? nullptr : &it->second;
}

ChannelState* ChannelManager::get_mut(std::uint8_t channel_id) {
    return const_cast<ChannelState*>(std::as_const(*this).get(channel_id));
}

std::optional<ChannelState> ChannelManager::remove(std::uint8_t channel_id) {
    // Only the map is searched, so id 0, the control channel, always gives nothing.
    auto it = others_.find(channel_id);
    if (it == others_.end()) return std::nullopt;
    ChannelState s = it->second;
    others_.erase(it);
    return s;
}

std::vector<std::uint8_t> ChannelManager::active_channels() const {
    std::vector<std::uint8_t> ids;
    ids.reserve(1 + others_.size());
    // Control channel 0 is always listed first; the rest follow in the map's iteration order.
    ids.push_back(0);
    for (const auto& [id, state] : others_) ids.push_back(id);
    return ids;
}

std::vector<std::uint8_t> ChannelManager::cleanup_idle(ChannelState::Duration timeout, kiv_base::MonoTime now) {
    std::vector<std::uint8_t> removed;
    // Only map channels are checked, so the control channel never expires; erase's returned
    // iterator keeps the loop valid.
    for (auto it = others_.begin(); it != others_.end();) {
        if (it->second.is_idle(timeout, now)) {
            removed.push_back(it->first);
            it = others_.erase(it);
        } else {
            ++it;
        }
    }
    return removed;
}

}  // namespace kiv_p2p
