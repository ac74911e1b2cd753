#include "platform/base/cancel.h"

#include <exception>
#include <system_error>
#include <thread>

#include "platform/base/exceptions.h"

namespace tolvik {
namespace {

thread_local const CancelScope* current = nullptr;
thread_local std::size_t checks = 0;

}  // namespace

CancelScope::CancelScope(const std::atomic<bool>& flag) : flag_(&flag), outer_(current) { current = this; }

CancelScope::~CancelScope() { current = outer_; }

bool CancelRequested() {
    for (const CancelScope* scope = current; scope; scope = scope->outer_)
        if (scope->flag_->load(std::memory_order_relaxed)) return true;
    return false;
}

void ThrowIfCancelled() {
    ++checks;
    if (CancelRequested()) throw EAbort();
}

void RunSideBySide(const std::function<void()>& aside, const std::function<void()>& here) {
    std::atomic<bool> failed{false};
    std::exception_ptr firstFailure;  // written by the side that set failed
    const auto run = [&](const std::function<void()>& work) {
        const CancelScope scope(failed);
        try {
            work();
        } catch (...) {
            if (!failed.exchange(true)) firstFailure = std::current_exception();
        }
    };
    // The scopes around this call stay in place until the thread is joined.
    const CancelScope* const callers = current;
    std::size_t asideChecks = 0;
    std::thread thread;
    try {
        thread = std::thread([&] {
            current = callers;
            run(aside);
            asideChecks = checks;
        });
    } catch (const std::system_error&) {
        aside();
        here();
        return;
    }
    run(here);  // catches everything: the join below is always reached
    thread.join();
    checks += asideChecks;
    if (firstFailure) std::rethrow_exception(firstFailure);
}

std::size_t CancelChecks() { return checks; }

}  // namespace tolvik
