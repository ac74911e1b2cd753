#pragma once
// What went wrong in a transfer of the HTTP object, and the one place that
// turns it into the message a person reads. For the network layer's own
// sources only: it takes the easy handle as curl.h declares it.
#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/text.h"
#include "net/xmlhttp.h"

namespace tolvik {

enum class HttpFailureKind {
    Setup,              // libcurl could not be set up
    UnknownHost,        // the host name does not resolve
    Unreachable,        // nothing accepts the connection
    TimedOut,           // too slow to connect or to answer
    Cut,                // the connection broke off in the middle of the reply
    NoReply,            // the connection closed before any reply
    NoStatusLine,       // the reply has no readable HTTP status line
    MalformedReply,     // other parts of the reply break HTTP's rules
    BadChunking,        // the chunked body is malformed
    EndlessInterim,     // interim (1xx) replies never end
    HeadersTooLarge,    // a header line or the header block is over the limit
    PageTooLarge,       // the body is over the limit
    ForbiddenRedirect,  // a redirect to something other than http or https
    TooManyRedirects,
    Other,              // anything else; detail says what
};

struct HttpFailure {
    HttpFailureKind kind = HttpFailureKind::Other;
    std::string url{};       // the address that failed
    std::string firstUrl{};  // the address first asked; differs from url after a redirect
    std::string detail{};    // libcurl's words for Other, the refused scheme for ForbiddenRedirect
    std::size_t limit = 0;   // the limit passed: bytes, or redirects
};

// The message for a failure, in UTF-8: names the server that failed (and the
// one that sent the request there, after a redirect), what happened, and
// what the user can do where there is something.
std::string HttpFailureText(const HttpFailure& failure);

// The host (and port) of an address.
std::string HostOf(std::string_view url);

// Watches the header lines of every reply of one transfer (as its
// CURLOPT_HEADERFUNCTION) and stops it when a header block grows beyond the
// limit or interim replies go on and on. It also notes which address each
// reply came from.
class HeaderWatch {
public:
    HeaderWatch(CURL* curl, const HttpLimits& limits);

    static std::size_t Receive(char* data, std::size_t size, std::size_t count, void* watch);

    enum class Stop { None, TooLarge, EndlessInterim };
    Stop Stopped() const { return stop_; }
    // True once the header block of a final (non-1xx) reply has ended.
    bool HeadersDone() const { return done_; }
    // True while a reply's status line has come but its header block has
    // not ended.
    bool InHeaderBlock() const { return !atStart_; }
    // True when the final reply says its body comes in chunks.
    bool Chunked() const { return chunked_; }
    // The address whose reply came last; empty before any reply.
    const std::string& LastReplyUrl() const { return replyUrl_; }

private:
    bool OnLine(std::string_view line);

    CURL* curl_;
    std::size_t maxBlockBytes_;
    int maxInterimReplies_;
    std::size_t blockBytes_ = 0;
    int interimReplies_ = 0;
    bool interim_ = false;
    bool atStart_ = true;
    bool done_ = false;
    bool chunked_ = false;
    Stop stop_ = Stop::None;
    std::string replyUrl_;
};

// What a failed transfer comes to. rc is the CURLcode of curl_easy_perform,
// errorBuffer its CURLOPT_ERRORBUFFER; bodyTooLarge comes from the write
// callback.
HttpFailure ClassifyTransfer(CURL* curl, int rc, const char* errorBuffer, const std::string& firstUrl,
                             const HeaderWatch& headers, bool bodyTooLarge,
                             const HttpLimits& limits);

}  // namespace tolvik
