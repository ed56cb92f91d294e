#pragma once
// The asynchronous shell around the endpoint: what it owns to stop its
// background work, and what its destruction does. No runtime exists to run a
// task, so the task handle here only records that its task was told to stop.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "kiv_base/assert.h"
#include "kiv_base/result.h"

namespace kiv_p2p {

// A bounded many-to-many channel: every receiver sees every value sent after
// it subscribed, as long as it keeps within the last `capacity` values.
template <typename T>
class BroadcastSender;
template <typename T>
class BroadcastReceiver;

enum class BroadcastRecvError {
    Empty,   // nothing new yet, and a sender still exists
    Closed,  // nothing new, and every sender is gone
    Lagged,  // values were overwritten before this receiver saw them; it skips to the oldest kept
};

namespace detail {

template <typename T>
struct BroadcastState {
    std::mutex mutex;
    std::size_t capacity;
    std::deque<T> buffer;
    std::uint64_t next_pos = 0;  // position the next sent value takes
    std::size_t senders = 0;
    std::size_t receivers = 0;

    explicit BroadcastState(std::size_t cap) : capacity(cap) {}
    std::uint64_t oldest_pos() const { return next_pos - buffer.size(); }
};

}  // namespace detail

template <typename T>
class BroadcastSender {
public:
    BroadcastSender(const BroadcastSender& o) : state_(o.state_) { attach(); }
    BroadcastSender(BroadcastSender&& o) noexcept : state_(std::move(o.state_)) {}
    BroadcastSender& operator=(BroadcastSender o) noexcept {
        std::swap(state_, o.state_);
        return *this;
    }
    ~BroadcastSender() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        --state_->senders;
    }

    // The number of receivers the value reached; with none, the value is
    // handed back unsent.
    kiv_base::Result<std::size_t, T> send(T value) {
        if (!state_) return kiv_base::err(std::move(value));
        std::lock_guard lock(state_->mutex);
        if (state_->receivers == 0) return kiv_base::err(std::move(value));
        state_->buffer.push_back(std::move(value));
        ++state_->next_pos;
        if (state_->buffer.size() > state_->capacity) state_->buffer.pop_front();
        return state_->receivers;
    }

    BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(state_); }

    std::size_t receiver_count() const {
        if (!state_) return 0;
        std::lock_guard lock(state_->mutex);
        return state_->receivers;
    }

private:
    template <typename U>
    friend std::pair<BroadcastSender<U>, BroadcastReceiver<U>> broadcast_channel(std::size_t capacity);

    explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> s) : state_(std::move(s)) { attach(); }
    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }

    std::shared_ptr<detail::BroadcastState<T>> state_;
};

template <typename T>
class BroadcastReceiver {
public:
    BroadcastReceiver(const BroadcastReceiver&) = delete;
    BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
    BroadcastReceiver(BroadcastReceiver&& o) noexcept : state_(std::move(o.state_)), pos_(o.pos_) {}
    BroadcastReceiver& operator=(BroadcastReceiver&& o) noexcept {
        BroadcastReceiver tmp(std::move(o));
        std::swap(state_, tmp.state_);
        std::swap(pos_, tmp.pos_);
        return *this;
    }
    ~BroadcastReceiver() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        --state_->receivers;
    }

    // Never waits: there is no runtime to wait in.
    kiv_base::Result<T, BroadcastRecvError> try_recv() {
        if (!state_) return kiv_base::err(BroadcastRecvError::Closed);
        std::lock_guard lock(state_->mutex);
        const std::uint64_t oldest = state_->oldest_pos();
        if (pos_ < oldest) {
            pos_ = oldest;
            return kiv_base::err(BroadcastRecvError::Lagged);
        }
        if (pos_ == state_->next_pos) {
            return kiv_base::err(state_->senders == 0 ? BroadcastRecvError::Closed : BroadcastRecvError::Empty);
        }
        T value = state_->buffer[static_cast<std::size_t>(pos_ - oldest)];
        ++pos_;
        return value;
    }

private:
    friend class BroadcastSender<T>;
    template <typename U>
    friend std::pair<BroadcastSender<U>, BroadcastReceiver<U>> broadcast_channel(std::size_t capacity);

    explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> s) : state_(std::move(s)) {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->receivers;
        pos_ = state_->next_pos;
    }

    std::shared_ptr<detail::BroadcastState<T>> state_;
    std::uint64_t pos_ = 0;
};

// capacity must be at least 1.
template <typename T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast_channel(std::size_t capacity) {
    KIV_ASSERT(capacity >= 1);
    auto state = std::make_shared<detail::BroadcastState<T>>(capacity);
    BroadcastSender<T> tx(state);
    BroadcastReceiver<T> rx(state);
    return {std::move(tx), std::move(rx)};
}

// A handle of a background task. Dropping it lets the task run on (it is never
// joined); abort() asks for the task to stop, and an AbortHandle watches or
// repeats that request from elsewhere.
class AbortHandle {
public:
    void abort();
    bool abort_requested() const;

private:
    friend class TaskHandle;
    struct State;
    explicit AbortHandle(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
};

class TaskHandle {
public:
    // A task that no runtime has started.
    TaskHandle();

    void abort();
    AbortHandle abort_handle() const { return AbortHandle(state_); }

private:
    std::shared_ptr<AbortHandle::State> state_;
};

struct ShutdownSignal {};

class AsyncP2PManager {
public:
    AsyncP2PManager(BroadcastSender<ShutdownSignal> shutdown_tx, std::optional<TaskHandle> task)
        : shutdown_tx_(std::move(shutdown_tx)), task_(std::move(task)) {}
    AsyncP2PManager(const AsyncP2PManager&) = delete;
    AsyncP2PManager& operator=(const AsyncP2PManager&) = delete;

    // One shutdown signal, whether or not anyone listens; then the task, if
    // any, is told to abort and its handle released without waiting for it.
    ~AsyncP2PManager();

private:
    BroadcastSender<ShutdownSignal> shutdown_tx_;
    std::optional<TaskHandle> task_;
};

}  // namespace kiv_p2p
