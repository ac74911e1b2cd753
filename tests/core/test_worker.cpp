// Work on a worker while the caller waits through the hook; a wait given up
// sets the work's cancel flag and wakes what it sleeps in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/exceptions.h"
#include "core/base/worker.h"

using namespace tolvik;
using namespace std::chrono_literals;

namespace {

// Installs a wait hook for a scope.
struct HookFor {
    explicit HookFor(WaitHook hook) : previous(SetWaitHook(std::move(hook))) {}
    // Puts the earlier hook back however the scope is left, so hooks nest and none outlives the
    // locals its lambda captures.
    ~HookFor() { SetWaitHook(std::move(previous)); }
    WaitHook previous;
};

struct StepHookFor {
    explicit StepHookFor(StepHook hook) : previous(SetStepHook(std::move(hook))) {}
    ~StepHookFor() { SetStepHook(std::move(previous)); }
    StepHook previous;
};

}  // namespace

TEST(WaitingForWork, TheWorkRunsElsewhereWhileTheCallerWaitsThroughTheHook) {
    const auto caller = std::this_thread::get_id();
    std::thread::id ranOn;
    bool onWorker = false;
    int turns = 0;
    // Polls every 5 ms and returns true only once the work has signalled, which is how a wait that
    // was not given up ends. Work of 200 ms allows about 40 turns, so the check for more than 5
    // leaves room for a slow machine.
    HookFor hook([&](Completion& done) {
        while (!done.Signalled()) {
            ++turns;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    });
    EXPECT_TRUE(RunOnWorker([&] {
        ranOn = std::this_thread::get_id();
        onWorker = OnWorker();
        std::this_thread::sleep_for(200ms);
    }));
    EXPECT_NE(ranOn, caller);
    EXPECT_TRUE(onWorker);
    EXPECT_FALSE(OnWorker());
    EXPECT_GT(turns, 5) << "the caller was free while the work ran";
    EXPECT_EQ(LiveWorkerThreads(), 0);

    EXPECT_THROW(RunOnWorker([] { throw EConvertError("x"); }), EConvertError)
        << "the work's failure reaches the caller";
    EXPECT_EQ(LiveWorkerThreads(), 0);
}

TEST(WaitingForWork, WithoutAHookTheCallerBlocks) {
    // An empty hook also displaces one that was already installed.
    HookFor none{WaitHook()};
    int result = 0;
    EXPECT_TRUE(RunOnWorker([&] { result = 42; }));
    EXPECT_EQ(result, 42);
}

TEST(WaitingForWork, AGivenUpWaitSetsTheFlagWakesTheSleepAndJoinsTheThread) {
    // The work sleeps in a wait of its own that only its waker ends, as a
    // transfer sleeps in its socket poll.
    std::mutex lock;
    std::condition_variable wakeUp;
    bool woken = false;
    // Atomic because the hook reads it without the mutex; woken is guarded by the mutex instead.
    std::atomic<bool> asleep{false};
    bool flagSeen = false;
    bool workEnded = false;
    HookFor hook([&](Completion& done) {
        while (!asleep) std::this_thread::yield();
        // The work is still asleep here, so the wait is given up before completion.
        EXPECT_FALSE(done.Signalled());
        return false;  // the window is closing
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(RunOnWorker([&] {
        // Registered before the work takes the mutex, because the waker locks it too. The guard,
        // declared later, is released before the waker is destroyed.
        const CancelWaker waker([&] {
            std::lock_guard guard(lock);
            woken = true;
            wakeUp.notify_all();
        });
        std::unique_lock guard(lock);
        // Set with the mutex held, which only the wait releases, so the waker cannot slip in
        // between the predicate check and the sleep and have its notification lost.
        asleep = true;
        // The 10 s bound ends the test even if the waker never runs; the 5 s check below then
        // fails.
        wakeUp.wait_for(guard, 10s, [&] { return woken; });
        flagSeen = CancelRequested();
        // Keeps the thread alive a little after the wake-up, so a call that returned without
        // joining would find workEnded still false.
        std::this_thread::sleep_for(50ms);
        workEnded = true;
        // Leaves the work by an exception, yet the call is expected to return false and not to
        // throw.
        ThrowIfCancelled();
    }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the waker ended the sleep";
    EXPECT_TRUE(flagSeen) << "the flag is set before the waker runs";
    EXPECT_TRUE(workEnded) << "returns only after the worker has ended";
    EXPECT_EQ(LiveWorkerThreads(), 0);
}

TEST(WaitingForWork, AWakerRunsOnceWhenTheSignalComesOrAtOnceAfterIt) {
    Completion done;
    int woken = 0;
    done.SetWaker([&] { ++woken; });
    // Joining first makes the plain int safe to read afterwards.
    std::thread([&] { done.Signal(); }).join();
    EXPECT_EQ(woken, 1);
    done.SetWaker({});

    Completion early;
    early.Signal();
    early.SetWaker([&] { ++woken; });
    EXPECT_EQ(woken, 2) << "a waker set after the signal runs at once";
    // Returns at once since the signal has already come; otherwise the test would hang here.
    early.Block();
}

TEST(WaitingForWork, StepsCallTheStepHookOnTheWorkerAndEndAGivenUpWork) {
    std::vector<std::string> steps;
    std::thread::id ranOn, worker;
    StepHookFor record([&](const char* name) {
        steps.emplace_back(name);
        ranOn = std::this_thread::get_id();
    });
    // The name passed beside the work is reported as a step before the work's own steps; the
    // unnamed run that follows adds none.
    EXPECT_TRUE(RunOnWorker(
        [&] {
            worker = std::this_thread::get_id();
            BeginStep("inner");
        },
        "outer"));
    EXPECT_TRUE(RunOnWorker([] {}));
    EXPECT_EQ(steps, (std::vector<std::string>{"outer", "inner"}));
    // ranOn holds the thread of the last step recorded, the inner one.
    EXPECT_EQ(ranOn, worker);

    // Given up while the step hook holds the work at a step: the step ends
    // the work with EAbort, and nothing after it runs.
    std::atomic<bool> atStep{false};
    bool ranPastTheStep = false;
    // Takes over from the recording hook until the test ends. It returns normally once the flag is
    // set, so it is BeginStep that must end the work.
    StepHookFor pause([&](const char*) {
        atStep = true;
        while (!CancelRequested()) std::this_thread::yield();
    });
    // Gives up only after the work has reached the step. The work in turn waits for the cancel
    // flag, so the order is the same on every run.
    HookFor hook([&](Completion&) {
        while (!atStep) std::this_thread::yield();
        return false;
    });
    EXPECT_FALSE(RunOnWorker([&] {
        BeginStep("held");
        ranPastTheStep = true;
    }));
    EXPECT_FALSE(ranPastTheStep);
    EXPECT_EQ(LiveWorkerThreads(), 0);
}
