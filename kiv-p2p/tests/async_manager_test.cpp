/*
 * Checks that destroying an AsyncP2PManager sends exactly one shutdown signal and aborts its task.
 * It also pins down the broadcast channel the manager uses: delivery to each receiver of every
 * value sent after it subscribed, the value handed back when nobody listens, lag reporting when
 * the bounded buffer overflows, and closing once all senders are gone.
 */
#include "kiv_p2p/async_manager.h"

#include <memory>
#include <optional>

#include <gtest/gtest.h>

namespace {

using namespace kiv_p2p;

TEST(AsyncP2PManager, DestructionSignalsShutdownAndAbortsTheTask) {
    auto [tx, rx] = broadcast_channel<ShutdownSignal>(4);
    TaskHandle task;
    const AbortHandle watch = task.abort_handle();
    {
        AsyncP2PManager manager(std::move(tx), std::move(task));
        // While the manager lives, nothing has been sent and no abort has been requested.
        EXPECT_EQ(rx.try_recv().error(), BroadcastRecvError::Empty);
        EXPECT_FALSE(watch.abort_requested());
    }
    EXPECT_TRUE(rx.try_recv().ok());
    EXPECT_TRUE(watch.abort_requested());
    // Exactly one signal, and the manager's sender is gone with it.
    EXPECT_EQ(rx.try_recv().error(), BroadcastRecvError::Closed);
}

TEST(AsyncP2PManager, DestructionWithoutListenerOrTask) {
    auto [tx, rx] = broadcast_channel<ShutdownSignal>(1);
    { auto dropped = std::move(rx); }
    EXPECT_EQ(tx.receiver_count(), 0u);
    // Nobody listens and no task runs: teardown must still complete quietly.
    std::optional<TaskHandle> no_task;
    { AsyncP2PManager manager(std::move(tx), std::move(no_task)); }
}

TEST(Broadcast, EveryReceiverSeesValuesSentAfterItSubscribed) {
    auto [tx, early] = broadcast_channel<int>(8);
    // send returns how many receivers it reached: 1 before the late subscriber, 2 after.
    EXPECT_EQ(tx.send(1).value(), 1u);
    auto late = tx.subscribe();
    EXPECT_EQ(tx.send(2).value(), 2u);

    EXPECT_EQ(early.try_recv().value(), 1);
    EXPECT_EQ(early.try_recv().value(), 2);
    EXPECT_EQ(early.try_recv().error(), BroadcastRecvError::Empty);
    EXPECT_EQ(late.try_recv().value(), 2);
    EXPECT_EQ(late.try_recv().error(), BroadcastRecvError::Empty);
}

TEST(Broadcast, SendWithoutReceiversHandsTheValueBack) {
    auto [tx, rx] = broadcast_channel<int>(2);
    { auto dropped = std::move(rx); }
    // With no receiver left, send fails and the error carries the value back.
    auto r = tx.send(42);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), 42);
}

TEST(Broadcast, SlowReceiverLagsThenResumesAtTheOldestKeptValue) {
    // With capacity 2, four sends keep only 3 and 4. The first read reports Lagged, and reading
    // then resumes at 3.
    auto [tx, rx] = broadcast_channel<int>(2);
    for (int v = 1; v <= 4; ++v) ASSERT_TRUE(tx.send(v).ok());
    EXPECT_EQ(rx.try_recv().error(), BroadcastRecvError::Lagged);
    EXPECT_EQ(rx.try_recv().value(), 3);
    EXPECT_EQ(rx.try_recv().value(), 4);
    EXPECT_EQ(rx.try_recv().error(), BroadcastRecvError::Empty);
}

TEST(Broadcast, ClosedOnlyAfterEverySenderIsGoneAndTheBacklogRead) {
    auto [tx, rx] = broadcast_channel<int>(4);
    // A copied sender keeps the channel open after the original is dropped.
    auto copy = std::make_unique<BroadcastSender<int>>(tx);
    ASSERT_TRUE(tx.send(7).ok());
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.try_recv().value(), 7);
    EXPECT_EQ(rx.try_recv().error(), BroadcastRecvError::Empty);  // the copy still lives
    copy.reset();
    EXPECT_EQ(rx.try_recv().error(), BroadcastRecvError::Closed);
}

TEST(TaskHandle, AbortIsSeenThroughItsAbortHandle) {
    TaskHandle task;
    const AbortHandle watch = task.abort_handle();
    EXPECT_FALSE(watch.abort_requested());
    task.abort();
    EXPECT_TRUE(watch.abort_requested());
}

}  // namespace
