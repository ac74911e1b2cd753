#pragma once
// Work that grows with the page runs on a worker thread while the thread that
// asked for it waits. The waiting itself is supplied by whoever owns that
// thread (the window waits in a local event loop): the wait hook. The work is
// plain blocking code that looks at its cancel flag (core/base/cancel.h);
// a worker's work never asks for a worker of its own.
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tolvik {

// A one-shot signal from a worker to the thread that waits for it.
class Completion {
public:
    // Called once, by the worker, when its work is over.
    void Signal();
    bool Signalled() const;
    // Waits without doing anything else.
    void Block();
    // wake runs once when the signal comes, on the signalling thread, or at
    // once when it has already come; an empty function takes it back. Once
    // this returns, a waker taken back is no longer running.
    void SetWaker(std::function<void()> wake);

private:
    mutable std::mutex lock_;
    std::condition_variable signalled_;
    bool done_ = false;
    std::function<void()> wake_;
};

// How a thread spends the time while its work runs on a worker. Returns true
// once done is signalled, false when the waiting thread gives the work up
// (its window is closing).
using WaitHook = std::function<bool(Completion& done)>;

// Installs the hook every wait of this process goes through and returns the
// one before; without a hook a wait blocks.
WaitHook SetWaitHook(WaitHook hook);

// Runs work on a thread of its own while the calling thread waits through the
// hook, and joins that thread before it returns. True when the work ran to
// its end; its exception is raised here. When the wait is given up, the
// worker's cancel flag is set, the work's cancel wakers run, and false comes
// back once the work has ended. step, if given, names the work to the step
// hook. Not to be called from a worker.
bool RunOnWorker(const std::function<void()>& work, const char* step = nullptr);

// True on a thread that RunOnWorker started.
bool OnWorker();

// Makes wake run, on the waiting thread, when the wait for this worker's work
// is given up while the waker lives: for work that sleeps in a call of its
// own (a socket poll) and needs waking to see the flag. Outside a worker it
// does nothing.
class CancelWaker {
public:
    explicit CancelWaker(std::function<void()> wake);
    ~CancelWaker();
    CancelWaker(const CancelWaker&) = delete;
    CancelWaker& operator=(const CancelWaker&) = delete;

private:
    std::function<void()> wake_;
    bool registered_ = false;
};

// Marks the beginning of a named step of the work on this thread: calls the
// step hook, then raises EAbort if the work has been given up.
void BeginStep(const char* name);

// Called with a step's name as it begins, on the thread that runs it; for
// tests that need to act at a given step. Returns the hook before.
using StepHook = std::function<void(const char* name)>;
StepHook SetStepHook(StepHook hook);

// How many worker threads exist right now.
int LiveWorkerThreads();

}  // namespace tolvik
