#include "net/automation.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/exceptions.h"
#include "core/encoding/codepage.h"

namespace tolvik::ole {
namespace {

std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}

std::map<std::string, Factory, std::less<>>& Registry() {
    static std::map<std::string, Factory, std::less<>> registry;
    return registry;
}

std::mutex& HookLock() {
    static std::mutex lock;
    return lock;
}

WaitHook& Hook() {
    static WaitHook hook;
    return hook;
}

std::atomic<int> liveWorkers{0};

// What a worker thread started by RunWhileWaiting knows of its own work: the
// flag its wait sets when it gives the work up, and the cancel function of a
// RunWhileWaiting nested in that work, which then runs right there.
struct WorkerState {
    std::atomic<bool> cancelled{false};
    std::mutex lock;
    const std::function<void()>* nestedCancel = nullptr;

    void Cancel() {
        cancelled = true;
        std::lock_guard guard(lock);
        if (nestedCancel && *nestedCancel) (*nestedCancel)();
    }
};

thread_local WorkerState* thisWorker = nullptr;

StepHook& Steps() {
    static StepHook hook;
    return hook;
}

void BeginStep(const char* name) {
    if (!name) return;
    StepHook hook;
    {
        std::lock_guard guard(HookLock());
        hook = Steps();
    }
    if (hook) hook(name);
}

// Work asked for on a worker thread runs there, given up with its worker.
bool RunNested(WorkerState& state, const std::function<void()>& work, const std::function<void()>& cancel,
               const char* name) {
    {
        std::lock_guard guard(state.lock);
        state.nestedCancel = &cancel;
    }
    struct Unregister {
        WorkerState& state;
        ~Unregister() {
            std::lock_guard guard(state.lock);
            state.nestedCancel = nullptr;
        }
    } unregister{state};
    if (state.cancelled) {
        if (cancel) cancel();
        return false;
    }
    try {
        BeginStep(name);
        work();
    } catch (...) {
        if (state.cancelled) return false;
        throw;
    }
    return !state.cancelled;
}

[[noreturn]] void RaiseSysError(HResult code) {
    char text[32];
    std::snprintf(text, sizeof text, "%.8x", static_cast<unsigned>(code));
    throw EOleSysError(Utf8ToAnsi("OLE ｴﾗｰ ") + text, code);
}

}  // namespace

Registration::Registration(std::string progId, Factory factory) : progId_(AsciiLower(progId)) {
    std::lock_guard guard(RegistryLock());
    Factory& slot = Registry()[progId_];
    previous_ = std::move(slot);
    slot = std::move(factory);
}

Registration::~Registration() {
    std::lock_guard guard(RegistryLock());
    if (previous_)
        Registry()[progId_] = std::move(previous_);
    else
        Registry().erase(progId_);
}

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

bool RunWhileWaiting(const std::function<void()>& work, const std::function<void()>& cancel, const char* name) {
    if (thisWorker) return RunNested(*thisWorker, work, cancel, name);
    Completion done;
    std::exception_ptr failure;
    WorkerState state;
    std::thread worker([&] {
        pthread_setname_np(pthread_self(), "tolvik-worker");
        thisWorker = &state;
        const CancelScope scope(state.cancelled);
        try {
            BeginStep(name);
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
        if (cancel) cancel();
        throw;
    }
    if (!finished) {
        state.Cancel();
        if (cancel) cancel();
        return false;
    }
    done.Block();  // a hook may only say so; the hand-off needs the worker's end
    if (failure) std::rethrow_exception(failure);
    return true;
}

StepHook SetStepHook(StepHook hook) {
    std::lock_guard guard(HookLock());
    std::swap(Steps(), hook);
    return hook;
}

int LiveWorkerThreads() { return liveWorkers.load(); }

std::unique_ptr<Dispatch> CreateOleObject(std::string_view progId) {
    Factory factory;
    {
        std::lock_guard guard(RegistryLock());
        const auto it = Registry().find(AsciiLower(progId));
        if (it == Registry().end()) RaiseSysError(kInvalidClass);
        factory = it->second;
    }
    std::unique_ptr<Dispatch> object = factory();
    if (!object) RaiseSysError(kFail);
    return object;
}

Variant CallMember(Dispatch& object, std::string_view name, std::span<const Variant> args) {
    int id = 0;
    const HResult found = object.GetIdOfName(name, id);
    if (found == kUnknownName) {
        static const Text format = Utf8ToAnsi("ﾒｿｯﾄﾞ '%s' はｵｰﾄﾒｰｼｮﾝ ｵﾌﾞｼﾞｪｸﾄでｻﾎﾟｰﾄしていません");
        Text message = format;
        message.replace(message.find("%s"), 2, Utf8ToAnsi(name));
        throw EOleError(std::move(message));
    }
    if (found != kOk) RaiseSysError(found);

    std::vector<Variant> reversed;
    for (const Variant& arg : args.first(std::min<std::size_t>(args.size(), 10))) {
        if (arg.type == Variant::Type::Empty) break;
        reversed.push_back(arg);
    }
    std::reverse(reversed.begin(), reversed.end());
    const unsigned kind = reversed.empty() ? kMethod | kPropertyGet : kMethod;

    Variant result;
    ErrorInfo error;
    const HResult hr = object.Invoke(id, kind, reversed, result, error);
    if (hr == kException) {
        std::string description = error.description;
        while (!description.empty() && (description.back() == '\r' || description.back() == '\n'))
            description.pop_back();
        throw EOleException(Utf8ToAnsi(description), error.code, Utf8ToAnsi(error.source), error.helpFile,
                            error.helpContext);
    }
    if (hr == kAbort) throw EAbort();
    if (hr != kOk) RaiseSysError(hr);
    return result;
}

}  // namespace tolvik::ole
