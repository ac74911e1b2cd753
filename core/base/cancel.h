#pragma once
// The cancel flag of the work a thread runs for another one. Long loops of
// the core (decoding, converting, reading a page, building the clipboard
// forms) look at it every few milliseconds of work and end with EAbort once
// it is set; on a thread without a flag they never end early.
#include <atomic>
#include <cstddef>

namespace tolvik {

// Makes flag the cancel flag of this thread for the scope's life.
class CancelScope {
public:
    explicit CancelScope(const std::atomic<bool>& flag);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

private:
    const std::atomic<bool>* outer_;
};

// True once this thread's work has been given up.
bool CancelRequested();

// Raises EAbort once this thread's work has been given up.
void ThrowIfCancelled();

// The bytes of input a loop may take between two looks at the flag: a few
// milliseconds of work even in the slowest loop.
inline constexpr std::size_t kCancelCheckBytes = 256u << 10;

// Looks at the flag whenever a loop has gone kCancelCheckBytes further than
// at its last look, and first once it has done `first` bytes: at the first
// call, unless a loop's caller has just looked.
class CancelPoints {
public:
    explicit CancelPoints(std::size_t first = 0) : next_(first) {}

    void At(std::size_t done) {
        if (done < next_) return;
        ThrowIfCancelled();
        next_ = done + kCancelCheckBytes;
    }

private:
    std::size_t next_;
};

// How often ThrowIfCancelled has been called on this thread, for tests that
// check a loop looks at the flag as often as it should.
std::size_t CancelChecks();

}  // namespace tolvik
