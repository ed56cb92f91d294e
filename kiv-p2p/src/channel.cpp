#include "kiv_p2p/channel.h"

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
    std::uint64_t seq = next_seq_++;
    last_activity_ = kiv_base::mono_now();
    return seq;
}

ChannelManager::ChannelManager() { channels_.emplace(0, ChannelState(ChannelType::CONTROL, 0)); }

ChannelState& ChannelManager::get_or_create(std::uint8_t channel_id, ChannelType channel_type) {
    auto it = channels_.find(channel_id);
    if (it == channels_.end()) it = channels_.emplace(channel_id, ChannelState(channel_type, channel_id)).first;
    return it->second;
}

const ChannelState* ChannelManager::get(std::uint8_t channel_id) const {
    auto it = channels_.find(channel_id);
    return it == channels_.end() ? nullptr : &it->second;
}

ChannelState* ChannelManager::get_mut(std::uint8_t channel_id) {
    auto it = channels_.find(channel_id);
    return it == channels_.end() ? nullptr : &it->second;
}

std::optional<ChannelState> ChannelManager::remove(std::uint8_t channel_id) {
    if (channel_id == 0) return std::nullopt;
    auto it = channels_.find(channel_id);
    if (it == channels_.end()) return std::nullopt;
    ChannelState s = it->second;
    channels_.erase(it);
    return s;
}

std::vector<std::uint8_t> ChannelManager::active_channels() const {
    std::vector<std::uint8_t> ids;
    ids.reserve(channels_.size());
    for (const auto& [id, state] : channels_) ids.push_back(id);
    return ids;
}

std::vector<std::uint8_t> ChannelManager::cleanup_idle(ChannelState::Duration timeout, kiv_base::MonoTime now) {
    std::vector<std::uint8_t> removed;
    for (auto it = channels_.begin(); it != channels_.end();) {
        if (it->first != 0 && it->second.is_idle(timeout, now)) {
            removed.push_back(it->first);
            it = channels_.erase(it);
        } else {
            ++it;
        }
    }
    return removed;
}

}  // namespace kiv_p2p
