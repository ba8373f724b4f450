#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "link/window_port.h"
#include "support/recorders.h"

namespace mirka {
namespace {

// What the link says before the window attaches reaches it first, and a window that goes is
// never used after its detach returned.
TEST(WindowSlot, KeepsEarlyCallsForTheWindowAndDetachWaitsForEveryBorrow) {
    WindowSlot slot;
    test::WindowRecorder window;
    EXPECT_FALSE(slot.Borrow());  // nothing attached, nothing kept
    slot.KeepEarlyCalls();
    if (auto early = slot.Borrow()) early->SetPeerStatusText(u"早い");
    slot = &window;
    EXPECT_EQ(window.StatusText(), u"早い");

    std::atomic<bool> holding{false};
    std::atomic<bool> givenBack{false};
    std::thread worker([&] {
        auto borrowed = slot.Borrow();
        holding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        borrowed->SetPeerStatusText(u"遅い");
        givenBack = true;
    });
    while (!holding) std::this_thread::yield();
    slot.Detach(&window);
    EXPECT_TRUE(givenBack);
    EXPECT_EQ(window.StatusText(), u"遅い");
    EXPECT_FALSE(slot.Borrow());
    worker.join();
}

}  // namespace
}  // namespace mirka
