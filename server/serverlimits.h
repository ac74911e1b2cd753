#pragma once
// Every bound the sample quote server keeps, in one place, so that no request
// and no client can take the machine or the other clients' turn. The README's
// section on the sample server lists the same.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace sample::limits {

// A connection delivers one whole request (request line, header fields and
// body) within this time of its accept, or of the request's first byte after
// a kept-alive pause, however slowly the bytes trickle; then it is closed.
inline constexpr std::chrono::seconds kWholeRequest{5};
// A kept-alive connection that sends no byte of a next request for this long
// is closed; so is one after this many requests.
inline constexpr std::chrono::seconds kKeepAliveIdle{2};
inline constexpr std::size_t kRequestsPerConnection = 100;
// The client takes a whole reply within this time (a page of ten years is
// about 1 MB).
inline constexpr std::chrono::seconds kWholeReply{10};

// Open connections in all. A connection beyond them is closed at once.
inline constexpr std::size_t kMaxConnections = 1024;
// File descriptors the process needs besides its connections (the listening
// socket, the event loop's own, standard streams).
inline constexpr std::size_t kSpareFiles = 64;
// Connections the kernel may hold for the server before it accepts them
// (the kernel caps this at net.core.somaxconn).
inline constexpr int kListenBacklog = 4096;
// Threads that run the event loop; an idle connection holds none.
inline constexpr unsigned kThreads = 2;

// A request's header block (request line and header fields) and its number
// of header fields; more gets 431 and the connection closes.
inline constexpr std::uint32_t kMaxHeaderBytes = 64 * 1024;
inline constexpr std::size_t kMaxHeaderFields = 100;
// A request carries no body; one that announces one gets 413 and the
// connection closes.
inline constexpr std::uint64_t kMaxBodyBytes = 0;
// After an error reply the server reads (and drops) what the client still
// sends, for at most this long and this much, before it closes, so that the
// client reads the reply instead of a reset.
inline constexpr std::chrono::seconds kLingerAfterError{1};
inline constexpr std::size_t kLingerBytes = 1 << 20;

// The date window one request may ask for: at most kMaxWindowYears, within
// the years kFirstYear to kLastYear, the end not before the start. No page
// passes about 1 MB.
inline constexpr int kFirstYear = 1900;
inline constexpr int kLastYear = 2100;
inline constexpr int kMaxWindowYears = 10;

}  // namespace sample::limits
