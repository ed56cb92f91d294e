/*
 * Cancellation flags and teardown for the async manager: a TaskHandle creates a shared atomic flag
 * that abort sets, and an AbortHandle with no state never reports an abort. Destruction signals
 * shutdown before aborting the task.
 */
#include "kiv_p2p/async_manager.h"

#include <atomic>

namespace kiv_p2p {

struct AbortHandle::State {
    std::atomic<bool> abort_requested{false};
};

void AbortHandle::abort() {
    if (state_) state_->abort_requested.store(true);
}

bool AbortHandle::abort_requested() const { return state_ && state_->abort_requested.load(); }

TaskHandle::TaskHandle() : state_(std::make_shared<AbortHandle::State>()) {}

void TaskHandle::abort() {
    if (state_) state_->abort_requested.store(true);
}

AsyncP2PManager::~AsyncP2PManager() {
    // A shell with no listener is still being torn down correctly.
    (void)shutdown_tx_.send(ShutdownSignal{});
    if (task_) {
        // The handle is moved out and task_ cleared before abort runs.
        TaskHandle task = std::move(*task_);
        task_.reset();
        task.abort();
    }
}

}  // namespace kiv_p2p
