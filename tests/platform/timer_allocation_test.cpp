// A one-shot timer restarted over and over (a grab timeout per round of images) allocates no
// memory once the timer thread runs. Every operator new of this program is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "one_shot_timer.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    if (counting.load()) ++allocations;
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace pralix {
namespace {

TEST(Platform_TimerAllocation, RestartsReuseTheNodesOfTimersGone) {
    struct Owner {
        int fired = 0;
    } owner;
    OneShotTimer timer;
    // The first start creates the timer thread; timers gone leave their nodes to reuse, as
    // many as were pending at once (two here).
    const TimerId first = startTimer(60000, [&owner] { ++owner.fired; });
    timer.start(60000, [&owner] { ++owner.fired; });
    killTimer(first);
    timer.cancel();
    counting = true;
    for (int i = 0; i < 100; ++i) {
        timer.start(60000, [&owner] { ++owner.fired; });
        timer.cancel();
    }
    // Killed, and started while another is pending.
    const TimerId other = startTimer(60000, [&owner] { ++owner.fired; });
    timer.start(60000, [&owner] { ++owner.fired; });
    killTimer(other);
    timer.kill();
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(owner.fired, 0);
}

}  // namespace
}  // namespace pralix
