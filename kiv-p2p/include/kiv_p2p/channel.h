#pragma once
// Channels multiplexed inside one session: their kinds, their one-byte ids and
// the per-channel bookkeeping of sequence numbers.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "kiv_base/clock.h"

namespace kiv_p2p {

class ChannelType {
public:
    enum class Kind : std::uint8_t { CONTROL = 0, BULK_DATA = 1, MEDIA_AUDIO = 2, MEDIA_VIDEO = 3, SYSTEM = 4, EXTENSION = 5 };

    static const ChannelType CONTROL;
    static const ChannelType BULK_DATA;
    static const ChannelType MEDIA_AUDIO;
    static const ChannelType MEDIA_VIDEO;
    static const ChannelType SYSTEM;
    // Any id is legal; one below 5 goes out on that id and comes back as the
    // named kind of that id.
    static constexpr ChannelType EXTENSION(std::uint8_t id) { return ChannelType(Kind::EXTENSION, id); }

    // Below 5 the named kind of that tag, from 5 on EXTENSION(b).
    static constexpr ChannelType from_id(std::uint8_t b) {
        return b < 5 ? ChannelType(static_cast<Kind>(b), b) : EXTENSION(b);
    }

    constexpr Kind kind() const { return kind_; }
    // The id that goes on the wire.
    constexpr std::uint8_t id() const { return id_; }
    // Every EXTENSION value is named "EXTENSION", without its id.
    std::string_view name() const;

    constexpr bool operator==(const ChannelType&) const = default;

private:
    constexpr ChannelType(Kind k, std::uint8_t id) : kind_(k), id_(id) {}
    Kind kind_;
    std::uint8_t id_;
};

inline constexpr ChannelType ChannelType::CONTROL{Kind::CONTROL, 0};
inline constexpr ChannelType ChannelType::BULK_DATA{Kind::BULK_DATA, 1};
inline constexpr ChannelType ChannelType::MEDIA_AUDIO{Kind::MEDIA_AUDIO, 2};
inline constexpr ChannelType ChannelType::MEDIA_VIDEO{Kind::MEDIA_VIDEO, 3};
inline constexpr ChannelType ChannelType::SYSTEM{Kind::SYSTEM, 4};

class ChannelState {
public:
    using Duration = kiv_base::MonoClock::duration;

    ChannelState(ChannelType channel_type, std::uint8_t channel_id);

    void record_recv(std::uint64_t seq);
    // The number the next send takes; advances it.
    std::uint64_t next_seq();
    // Where numbering stands, without advancing it.
    std::uint64_t peek_next_seq() const { return next_seq_; }
    // Resumes numbering at seq (a restored channel, or a test near the end of
    // the sequence space).
    void set_next_seq(std::uint64_t seq) { next_seq_ = seq; }

    // Strictly more than timeout since the last send or receive.
    bool is_idle(Duration timeout) const { return is_idle(timeout, kiv_base::mono_now()); }
    bool is_idle(Duration timeout, kiv_base::MonoTime now) const { return now - last_activity_ > timeout; }

    std::optional<std::uint64_t> last_recv_seq() const { return last_recv_seq_; }
    kiv_base::MonoTime created_at() const { return created_at_; }
    kiv_base::MonoTime last_activity() const { return last_activity_; }
    ChannelType channel_type() const { return channel_type_; }
    std::uint8_t channel_id() const { return channel_id_; }

private:
    std::optional<std::uint64_t> last_recv_seq_;
    kiv_base::MonoTime created_at_;
    kiv_base::MonoTime last_activity_;
    std::uint64_t next_seq_ = 0;
    ChannelType channel_type_;
    std::uint8_t channel_id_;
};

// A session's channels. Channel 0 (CONTROL) exists from the start and is never
// removed.
class ChannelManager {
public:
    ChannelManager();

    // An existing channel keeps the type it was created with.
    ChannelState& get_or_create(std::uint8_t channel_id, ChannelType channel_type);
    const ChannelState* get(std::uint8_t channel_id) const;
    ChannelState* get_mut(std::uint8_t channel_id);
    // Nothing for channel 0 or an absent id.
    std::optional<ChannelState> remove(std::uint8_t channel_id);
    std::vector<std::uint8_t> active_channels() const;
    // Removes every idle channel but 0 and returns their ids.
    std::vector<std::uint8_t> cleanup_idle(ChannelState::Duration timeout) {
        return cleanup_idle(timeout, kiv_base::mono_now());
    }
    std::vector<std::uint8_t> cleanup_idle(ChannelState::Duration timeout, kiv_base::MonoTime now);

private:
    // Channel 0 is held inline: every session has it, and most sessions never
    // use another, so they need no allocation for their channels.
    ChannelState control_;
    // The channels other than 0, by id.
    std::map<std::uint8_t, ChannelState> others_;
};

}  // namespace kiv_p2p
