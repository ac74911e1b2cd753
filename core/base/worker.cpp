#include "core/base/worker.h"

#include <pthread.h>

#include <atomic>
#include <cassert>
#include <exception>
#include <thread>
#include <utility>

#include "core/base/cancel.h"

namespace tolvik {
namespace {

std::mutex& HookLock() {
    static std::mutex lock;
    return lock;
}

WaitHook& Hook() {
    static WaitHook hook;
    return hook;
}

StepHook& Steps() {
    static StepHook hook;
    return hook;
}

std::atomic<int> liveWorkers{0};

// What the waiting thread shares with its worker besides the hand-off: the
// cancel flag, and the waker of the work's current sleep.
struct WorkerState {
    std::atomic<bool> cancelled{false};
    std::mutex lock;
    const std::function<void()>* wake = nullptr;

    void Cancel() {
        cancelled = true;
        std::lock_guard guard(lock);
        if (wake && *wake) (*wake)();
    }
};

thread_local WorkerState* thisWorker = nullptr;

}  // namespace

void Completion::Signal() {
    std::lock_guard guard(lock_);
    done_ = true;
    signalled_.notify_all();
    if (wake_) wake_();
}

bool Completion::Signalled() const {
    std::lock_guard guard(lock_);
    return done_;
}

void Completion::Block() {
    std::unique_lock guard(lock_);
    signalled_.wait(guard, [this] { return done_; });
}

void Completion::SetWaker(std::function<void()> wake) {
    std::lock_guard guard(lock_);
    wake_ = std::move(wake);
    if (done_ && wake_) wake_();
}

WaitHook SetWaitHook(WaitHook hook) {
    std::lock_guard guard(HookLock());
    std::swap(Hook(), hook);
    return hook;
}

StepHook SetStepHook(StepHook hook) {
    std::lock_guard guard(HookLock());
    std::swap(Steps(), hook);
    return hook;
}

void BeginStep(const char* name) {
    StepHook hook;
    {
        std::lock_guard guard(HookLock());
        hook = Steps();
    }
    if (hook && name) hook(name);
    ThrowIfCancelled();
}

bool OnWorker() { return thisWorker != nullptr; }

CancelWaker::CancelWaker(std::function<void()> wake) : wake_(std::move(wake)) {
    if (!thisWorker) return;
    std::lock_guard guard(thisWorker->lock);
    assert(!thisWorker->wake && "one sleep at a time");
    thisWorker->wake = &wake_;
    registered_ = true;
}

CancelWaker::~CancelWaker() {
    if (!registered_) return;
    std::lock_guard guard(thisWorker->lock);
    thisWorker->wake = nullptr;
}

bool RunOnWorker(const std::function<void()>& work, const char* step) {
    assert(!OnWorker() && "a worker's work runs in place, as plain blocking calls");
    Completion done;
    std::exception_ptr failure;
    WorkerState state;
    std::thread worker([&] {
        pthread_setname_np(pthread_self(), "tolvik-worker");
        thisWorker = &state;
        const CancelScope scope(state.cancelled);
        try {
            if (step) BeginStep(step);
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        done.Signal();
    });
    ++liveWorkers;  // counted once it exists: a thread that could not start is none
    // The worker is joined on every way out, a failing hook included.
    struct Join {
        std::thread& worker;
        ~Join() {
            worker.join();
            --liveWorkers;
        }
    } join{worker};

    WaitHook hook;
    {
        std::lock_guard guard(HookLock());
        hook = Hook();
    }
    bool finished = false;
    try {
        if (hook) {
            finished = hook(done);
        } else {
            done.Block();
            finished = true;
        }
    } catch (...) {
        state.Cancel();
        throw;
    }
    if (!finished) {
        state.Cancel();
        return false;  // the work's own end, EAbort or another, is of no interest now
    }
    done.Block();  // a hook may only say so; the hand-off needs the worker's end
    if (failure) std::rethrow_exception(failure);
    return true;
}

int LiveWorkerThreads() { return liveWorkers.load(); }

}  // namespace tolvik
