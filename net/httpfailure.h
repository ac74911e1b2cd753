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
    BadAddress,         // the address asked is no valid URL
    BadRedirectAddress, // a redirect's Location is no valid URL
    UnknownHost,        // the host name does not resolve
    UnknownProxy,       // the proxy's name (from the environment) does not resolve
    ProxyFailed,        // the proxy refused or broke the connection to the server
    Unreachable,        // nothing accepts the connection
    TimedOut,           // too slow to connect or to answer
    Cut,                // the connection broke off in the middle of the reply
    NoReply,            // the connection closed before any reply
    TlsNotHttp,         // an http address where a TLS (https) server listens
    NoStatusLine,       // the reply has no readable HTTP status line
    MalformedReply,     // other parts of the reply break HTTP's rules
    ConflictingLength,  // the reply gives its length twice, differently
    BadChunking,        // the chunked body is malformed
    BadHttp2,           // the HTTP/2 framing is broken
    EndlessInterim,     // interim (1xx) replies never end
    HeadersTooLarge,    // a header line or the header block is over the limit
    PageTooLarge,       // the body is over the limit
    UnknownEncoding,    // a Content-Encoding libcurl cannot undo; detail names it
    BadEncoding,        // the compressed body is corrupt; detail names the encoding
    TlsFailed,          // no TLS connection could be made to an https address
    BadCertificate,     // the https server's certificate is not trusted; detail says why
    NoTrustStore,       // this system's certificate authorities cannot be read
    OutOfMemory,
    ForbiddenRedirect,  // a redirect to something other than http or https
    TooManyRedirects,
    Other,              // anything else; code is libcurl's number for it
};

struct HttpFailure {
    HttpFailureKind kind = HttpFailureKind::Other;
    std::string url{};       // the address that failed
    std::string firstUrl{};  // the address first asked; differs from url after a redirect
    std::string detail{};    // as the kind says, in our own words or the server's token
    std::size_t limit = 0;   // the limit passed: bytes, or redirects
    int code = 0;            // libcurl's CURLcode, for Other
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

    enum class Stop { None, TooLarge, EndlessInterim, ConflictingLength };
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
    // The final reply's Content-Encoding, its header lines joined by ", ".
    const std::string& ContentEncoding() const { return encoding_; }

private:
    bool OnLine(std::string_view line);
    bool SameLength(std::string_view value);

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
    std::string encoding_;
    std::string length_;  // the reply's Content-Length, once one has come
};

// What a failed transfer comes to. rc is the CURLcode of the transfer;
// bodyTooLarge comes from the write callback.
HttpFailure ClassifyTransfer(CURL* curl, int rc, const std::string& firstUrl, const HeaderWatch& headers,
                             bool bodyTooLarge, const HttpLimits& limits);

// True when a failure may be a TLS server's answer to a request in the
// clear: a connection to an http address that ended before any reply came
// from it. Then a TLS handshake with it tells.
bool MayBeTlsServer(const HttpFailure& failure, const HeaderWatch& headers);

}  // namespace tolvik
