/*
 * Keeps a flag pointer and a check count per thread; nested scopes each restore the pointer they
 * replaced, so they must end in reverse order.
 */
#include "core/base/cancel.h"

#include "core/base/exceptions.h"

namespace tolvik {
namespace {

thread_local const std::atomic<bool>* current = nullptr;
thread_local std::size_t checks = 0;

}  // namespace

CancelScope::CancelScope(const std::atomic<bool>& flag) : outer_(current) { current = &flag; }

CancelScope::~CancelScope() { current = outer_; }

bool CancelRequested() { return current && current->load(std::memory_order_relaxed); }

void ThrowIfCancelled() {
    // Counted even on a thread without a flag.
    ++checks;
    if (CancelRequested()) throw EAbort();
}

std::size_t CancelChecks() { return checks; }

}  // namespace tolvik
