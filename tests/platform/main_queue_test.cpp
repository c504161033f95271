/*
 * Checks two ways in which the main thread and another thread take turns. The queue carries a call
 * from another thread to the main thread, which runs it when it serves the queue, while the poster
 * waits for the result. The gate is held by either the frame thread or the main thread, never
 * both. The test body plays the main thread throughout, and atomics shared with the helper threads
 * fix the order of the steps.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/frame_gate.h"
#include "platform/main_queue.h"
#include "tests/support/wait.h"

namespace {

struct QueueScope {
    QueueScope() { plat_main_queue_open(); }
    ~QueueScope() { plat_main_queue_close(); }
};

std::thread::id g_ran_on;
// Doubles its argument, so the result proves that the argument arrived and the return value came
// back: 21 gives 42. It also notes the thread it ran on.
int64_t record_thread(void* arg) {
    g_ran_on = std::this_thread::get_id();
    return *static_cast<int64_t*>(arg) * 2;
}

TEST(MainQueue, CallFromAnotherThreadRunsOnTheMainThreadAndReturnsItsResult) {
    QueueScope queue;
    // Clears what an earlier test may have left. A default id matches no running thread, so only a
    // real run can satisfy the check below.
    g_ran_on = std::thread::id();
    std::atomic<int> rc{99};
    int64_t arg = 21, result = 0;
    std::thread poster([&] { rc = plat_run_on_main(record_thread, &arg, &result); });
    // The poster waits until the main thread serves it, however long that takes.
    int served = 0;
    while (served == 0) served = plat_main_queue_serve();
    poster.join();
    EXPECT_EQ(served, 1);
    EXPECT_EQ(rc.load(), 0);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(g_ran_on, std::this_thread::get_id());
    EXPECT_EQ(plat_main_queue_serve(), 0);
}

TEST(MainQueue, CallOnTheMainThreadRunsAtOnce) {
    QueueScope queue;
    int64_t arg = 5, result = 0;
    // Nobody is serving the queue here, so a call that was queued would wait for its own thread
    // forever.
    EXPECT_EQ(plat_run_on_main(record_thread, &arg, &result), 0);
    EXPECT_EQ(result, 10);
    EXPECT_TRUE(plat_is_main_thread());
}

TEST(MainQueue, ServedCallMayPostAgainWithoutDeadlock) {
    QueueScope queue;
    // Runs inside plat_main_queue_serve, on the main thread, so the inner call has to run at once
    // instead of waiting to be served. 4 doubled plus 1 gives 9.
    auto nested = [](void*) -> int64_t {
        int64_t inner = 0, arg = 4;
        plat_run_on_main(record_thread, &arg, &inner);
        return inner + 1;
    };
    int64_t result = 0;
    std::thread poster([&] { plat_run_on_main(nested, nullptr, &result); });
    while (plat_main_queue_serve() == 0) {
    }
    poster.join();
    EXPECT_EQ(result, 9);
}

TEST(MainQueue, ClosingReleasesWaitingPostersAndRefusesLaterOnes) {
    plat_main_queue_open();
    std::atomic<bool> ran{false};
    std::atomic<int> rc{99};
    auto mark = [](void* a) -> int64_t {
        static_cast<std::atomic<bool>*>(a)->store(true);
        return 0;
    };
    std::thread waiting([&] { rc = plat_run_on_main(mark, &ran, nullptr); });
    // Give the poster time to queue; either way it must come back with -1.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The queue was never served, so the call has not run. Closing must wake its poster, or the
    // join would hang.
    plat_main_queue_close();
    waiting.join();
    EXPECT_EQ(rc.load(), -1);
    EXPECT_FALSE(ran.load());

    std::thread late([&] { rc = plat_run_on_main(mark, &ran, nullptr); });
    late.join();
    EXPECT_EQ(rc.load(), -1);
    EXPECT_FALSE(ran.load());
}

TEST(FrameGate, MainClaimsOnlyAFreeGateAndFrameWaitsForTheMain) {
    // The steps both threads wait for: 1, the frame thread holds the gate; 2, the main thread has
    // been refused; 3, the frame thread has left; 4, it is back in.
    std::atomic<int> stage{0};
    std::thread frame([&] {
        plat_gate_frame_enter();
        EXPECT_TRUE(plat_gate_frame_holds());
        stage = 1;
        ASSERT_TRUE(wait_until([&] { return stage.load() == 2; })) << "waited for the main thread's turn";
        plat_gate_frame_leave();  // into the pacing sleep
        EXPECT_FALSE(plat_gate_frame_holds());
        stage = 3;
        plat_gate_frame_enter();  // out of it: must wait for the main thread
        stage = 4;
        plat_gate_frame_leave();
    });
    ASSERT_TRUE(wait_until([&] { return stage.load() == 1; })) << "waited for the frame thread to hold the gate";
    // A refused try also counts as asking for the next turn. That keeps the frame thread, which
    // enters again right after stage 3, from getting in ahead of the main thread.
    EXPECT_FALSE(plat_gate_main_try_enter()) << "the frame thread is working";
    EXPECT_FALSE(plat_gate_frame_holds()) << "holding is per thread";
    stage = 2;
    ASSERT_TRUE(wait_until([&] { return stage.load() == 3; })) << "waited for the frame thread to leave the gate";
    ASSERT_TRUE(wait_until(plat_gate_main_try_enter)) << "waited for the free gate";
    // Messages run now; the frame thread cannot leave its pacing meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(stage.load(), 3);
    plat_gate_main_leave();
    frame.join();
    EXPECT_EQ(stage.load(), 4);
    plat_gate_main_withdraw();
}

TEST(FrameGate, MainThatAskedGetsTheNextTurnEvenWhenFramesNeverSleep) {
    // Frames that are always late leave the gate and take it back at once; a main
    // thread that found the gate taken must still get in at the next opening.
    std::atomic<bool> frame_holds{false}, main_asked{false}, main_got_in{false};
    // The first cycle in which the frame thread, back in the gate, sees that the main thread has
    // been in; -1 until then. 0 means the very first opening went to the main thread.
    std::atomic<int> cycle_at_entry{-1};
    std::thread frame([&] {
        plat_gate_frame_enter();
        frame_holds = true;
        ASSERT_TRUE(wait_until([&] { return main_asked.load(); })) << "waited for the main thread to ask";
        // The bound ends the loop even if the main thread never gets in.
        for (int cycle = 0; cycle < 2000 && !main_got_in.load(); ++cycle) {
            plat_gate_frame_leave();
            plat_gate_frame_enter();
            if (main_got_in.load() && cycle_at_entry.load() < 0) cycle_at_entry = cycle;
        }
        plat_gate_frame_leave();
    });
    ASSERT_TRUE(wait_until([&] { return frame_holds.load(); })) << "waited for the frame thread to hold the gate";
    EXPECT_FALSE(plat_gate_main_try_enter());
    main_asked = true;
    ASSERT_TRUE(wait_until(plat_gate_main_try_enter)) << "waited for the next opening of the gate";
    // Set while the gate is still held and the frame thread is stuck entering. Set after leaving,
    // it could be missed by that cycle and a later one recorded.
    main_got_in = true;
    plat_gate_main_leave();
    frame.join();
    EXPECT_EQ(cycle_at_entry.load(), 0) << "the frame thread took the gate back first";
    plat_gate_main_withdraw();
}

TEST(FrameGate, LeavingWhatIsNotHeldChangesNothing) {
    ASSERT_TRUE(plat_gate_main_try_enter());
    // Had this freed the gate, the frame thread below would get in during the sleep and entered
    // would be true too early.
    plat_gate_frame_leave();  // not the frame side's: ignored
    std::atomic<bool> entered{false};
    std::thread frame([&] {
        plat_gate_frame_enter();
        entered = true;
        plat_gate_frame_leave();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered.load());
    plat_gate_main_leave();
    frame.join();
    EXPECT_TRUE(entered.load());
    // The gate is free by now, and a surplus leave must not upset it: the try that follows still
    // succeeds.
    plat_gate_main_leave();  // not held: ignored
    EXPECT_TRUE(plat_gate_main_try_enter());
    plat_gate_main_leave();
}

}  // namespace
