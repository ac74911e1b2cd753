/*
 * Serves the "MSXML2.XMLHTTP" automation object with libcurl. A caller resolves member names to
 * ids, then calls Open, Send and responseText through Invoke. Open stores the address and drops
 * the earlier answer, Send fetches it synchronously into memory, and responseText decodes the
 * stored bytes by their content type. A failure that has a message goes through Fail, which fills
 * ErrorInfo and returns kException.
 */
#include "platform/xmlhttp.h"

#include <curl/curl.h>

#include <memory>
#include <string>

#include "platform/automation.h"
#include "platform/bodytext.h"
#include "platform/httpfailure.h"

#ifndef TOLVIK_VERSION
#define TOLVIK_VERSION "0"
#endif

namespace tolvik {
namespace {

using ole::ErrorInfo;
using ole::HResult;
using ole::Variant;

std::atomic<int> liveObjects{0};

enum Member { kOpen = 1, kSend = 2, kResponseText = 3 };

class HttpRequest final : public ole::Dispatch {
public:
    HttpRequest() : limits_(DefaultHttpLimits()) { ++liveObjects; }
    ~HttpRequest() override { --liveObjects; }

    HResult GetIdOfName(std::string_view name, int& id) override {
        const std::string n = AsciiLower(name);
        if (n == "open") id = kOpen;
        else if (n == "send") id = kSend;
        else if (n == "responsetext") id = kResponseText;
        else return ole::kUnknownName;
        return ole::kOk;
    }

    HResult Invoke(int id, unsigned kind, std::span<const Variant> args, Variant& result,
                   ErrorInfo& error) override {
        switch (id) {
        case kOpen: return Open(args, error);
        case kSend: return Send(args, error);
        case kResponseText:
            // kind is a set of bits, so a call that also carries other flags passes as long as the
            // property-get bit is there.
            if (!(kind & ole::kPropertyGet) || !args.empty()) return ole::kBadParamCount;
            if (!sent_) return Fail(error, "Send を呼ぶまで応答は読めません");
            result = Variant::OfString(DecodeBody(body_, contentType_));
            return ole::kOk;
        default: return ole::kUnknownName;
        }
    }

private:
    static HResult Fail(ErrorInfo& error, std::string description) {
        error.source = "Tolvik.XMLHTTP";
        error.description = std::move(description);
        error.code = ole::kFail;
        return ole::kException;
    }

    // Open(method, url, async), arguments in reverse order.
    HResult Open(std::span<const Variant> args, ErrorInfo& error) {
        if (args.size() < 2 || args.size() > 3) return ole::kBadParamCount;
        // With three arguments the method is args[2], the address args[1] and the async flag
        // args[0]; with two, they are args[1] and args[0].
        const Variant& method = args[args.size() - 1];
        const Variant& url = args[args.size() - 2];
        if (method.type != Variant::Type::String || url.type != Variant::Type::String) return ole::kTypeMismatch;
        if (args.size() == 3 && args[0].type == Variant::Type::Bool && args[0].boolean)
            return Fail(error, "非同期の要求には対応していません");
        if (AsciiLower(method.string) != "get") return Fail(error, "GET 以外の要求には対応していません");
        // State changes only after every check has passed, so a refused Open leaves the earlier
        // address and answer in place.
        url_ = url.string;
        sent_ = false;
        body_.clear();
        contentType_.clear();
        return ole::kOk;
    }

    // Lives on Send's stack and reaches Receive through CURLOPT_WRITEDATA, so it has to outlast
    // curl_easy_perform.
    struct Transfer {
        std::string* body;
        std::size_t limit;
        bool tooLarge = false;
    };

    // Called by libcurl for each piece of the body. With a limit of 10 and 8 bytes held, 2 more
    // still fit, but 3 are refused whole; tooLarge then tells Send why the transfer ended.
    static std::size_t Receive(char* data, std::size_t size, std::size_t count, void* user) {
        auto* transfer = static_cast<Transfer*>(user);
        const std::size_t n = size * count;
        if (transfer->body->size() + n > transfer->limit) {
            transfer->tooLarge = true;
            return 0;  // aborts the transfer
        }
        transfer->body->append(data, n);
        return n;
    }

    HResult Send(std::span<const Variant> args, ErrorInfo& error) {
        if (!args.empty()) return ole::kBadParamCount;
        if (url_.empty()) return Fail(error, "Open を呼ぶ前に Send は呼べません");
        // Runs once per process, on the first Send that gets here; a failed result is kept, so
        // later calls fail too.
        static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        if (!initialised) return Fail(error, HttpFailureText(HttpFailure{.kind = HttpFailureKind::Setup}));

        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
        if (!curl) return Fail(error, HttpFailureText(HttpFailure{.kind = HttpFailureKind::Setup}));
        // Receive appends, so a second Send without a new Open would otherwise add to the last
        // answer.
        body_.clear();
        Transfer transfer{&body_, limits_.maxBodyBytes};
        char curlError[CURL_ERROR_SIZE] = "";
        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, url_.c_str());
        // curl_easy_setopt is variadic and reads numeric options as long, hence the L suffix.
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are held to the same schemes as the first address.
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits_.maxRedirects);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, limits_.connectTimeoutMs);
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limits_.totalTimeoutMs);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits_.lowSpeedBytesPerSecond);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits_.lowSpeedSeconds);
        // libcurl also unpacks the body, so maxBodyBytes counts unpacked bytes.
        curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
        curl_easy_setopt(c, CURLOPT_USERAGENT, "Tolvik/" TOLVIK_VERSION);
        // Keeps libcurl from using signals for its timeouts, which matters when requests run on
        // worker threads.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &HttpRequest::Receive);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, curlError);
        HeaderWatch headers(c, limits_);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &HeaderWatch::Receive);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &headers);

        const CURLcode rc = curl_easy_perform(c);
        // CURLOPT_FAILONERROR is not set here, so a 404 status alone is no error.
        if (rc != CURLE_OK) {
            const HttpFailure failure =
                ClassifyTransfer(c, rc, curlError, url_, headers, transfer.tooLarge, body_.size(), limits_);
            // Cleared only after ClassifyTransfer has been given the size received.
            body_.clear();
            return Fail(error, HttpFailureText(failure));
        }
        const char* type = nullptr;
        curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type);
        // The string belongs to the curl handle, so it is copied before the handle is freed; it is
        // null when the server sent no content type.
        contentType_ = type ? type : "";
        sent_ = true;
        return ole::kOk;
    }

    HttpLimits limits_;
    std::string url_;
    std::string body_;
    std::string contentType_;
    bool sent_ = false;
};

}  // namespace

// Returns the shared set itself: a change reaches objects created afterwards, as each copies the
// limits in its constructor.
HttpLimits& DefaultHttpLimits() {
    static HttpLimits limits;
    return limits;
}

int LiveHttpRequestObjects() { return liveObjects.load(); }

void RegisterHttpRequestClass() {
    // The local static is built on the first call, so repeated calls do not register the class
    // again.
    static const ole::Registration registration("MSXML2.XMLHTTP", [] { return std::make_unique<HttpRequest>(); });
}

}  // namespace tolvik
