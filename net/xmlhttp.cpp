/*
 * Carries out synchronous GET requests with libcurl behind an interface that is called by name.
 * Names become ids, Invoke dispatches on them, and the stored address and a sent flag enforce the
 * order Open, Send, responseText. Send passes a transfer record to the libcurl callbacks and moves
 * the reply into the object only on success; a failure becomes error text. Cancelling is polled
 * during the transfer and reaches the caller as an abort code, apart from ordinary errors.
 */
#include "net/xmlhttp.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <string>

#include "core/base/cancel.h"
#include "core/base/exceptions.h"
#include "core/base/worker.h"
#include "core/encoding/bodytext.h"
#include "net/automation.h"
#include "net/httpfailure.h"

#ifndef TOLVIK_VERSION
// Must be a quoted string, as it is joined to a literal below; the default gives "Tolvik/0".
#define TOLVIK_VERSION "0"
#endif

namespace tolvik {
namespace {

using ole::ErrorInfo;
using ole::HResult;
using ole::Variant;

std::atomic<int> liveObjects{0};

enum Member { kOpen = 1, kSend = 2, kResponseText = 3 };

// One object can make several requests in turn, since Open and Send reset what the last one left.
// Its members have no lock, so two threads must not use it at once.
class HttpRequest final : public ole::Dispatch {
public:
    // Copies the limits, so a later change to the defaults does not reach this object.
    HttpRequest() : limits_(DefaultHttpLimits()) { ++liveObjects; }
    ~HttpRequest() override { --liveObjects; }

    // Letter case does not matter: "Send" and "SEND" both give kSend. An unknown name leaves id
    // untouched.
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
        // Only EAbort becomes a result code here; other exceptions pass on to the caller.
        try {
            switch (id) {
            case kOpen: return Open(args, error);
            case kSend: return Send(args, error);
            case kResponseText:
                if (!(kind & ole::kPropertyGet) || !args.empty()) return ole::kBadParamCount;
                if (!sent_) return Fail(error, "Send を呼ぶまで応答は読めません");
                return ResponseText(body_, contentType_, result);
            default: return ole::kUnknownName;
            }
        } catch (const EAbort&) {
            return ole::kAbort;  // the work was given up (core/base/cancel.h)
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
        // With three arguments the method is args[2], the URL args[1] and async args[0]; with two,
        // the method is args[1] and the URL args[0]. All checks come before the first assignment,
        // so a refused Open keeps the former address and response.
        if (args.size() < 2 || args.size() > 3) return ole::kBadParamCount;
        const Variant& method = args[args.size() - 1];
        const Variant& url = args[args.size() - 2];
        if (method.type != Variant::Type::String || url.type != Variant::Type::String) return ole::kTypeMismatch;
        if (args.size() == 3 && args[0].type == Variant::Type::Bool && args[0].boolean)
            return Fail(error, "非同期の要求には対応していません");
        if (AsciiLower(method.string) != "get") return Fail(error, "GET 以外の要求には対応していません");
        url_ = url.string;
        sent_ = false;
        body_.clear();
        contentType_.clear();
        return ole::kOk;
    }

    // One transfer: what its callbacks write into, and its outcome.
    struct Transfer {
        std::string url;
        HttpLimits limits;
        CURLM* multi = nullptr;
        // The outcome.
        CURLcode rc = CURLE_OK;
        bool tooLarge = false;
        std::string body;
        std::string contentType;
        HttpFailure failure;  // what went wrong, when rc is not CURLE_OK
    };

    static std::size_t Receive(char* data, std::size_t size, std::size_t count, void* user) {
        auto* transfer = static_cast<Transfer*>(user);
        const std::size_t n = size * count;
        // Counts bytes after libcurl has undone the compression, so the limit holds for the
        // unpacked size. With the default of 33,554,432 bytes a body of exactly that size is
        // accepted. The flag is needed because libcurl itself reports only a write error.
        if (transfer->body.size() + n > transfer->limits.maxBodyBytes) {
            transfer->tooLarge = true;
            return 0;  // aborts the transfer
        }
        transfer->body.append(data, n);
        return n;
    }

    // Non-zero aborts the transfer: the work has been given up.
    static int Progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return CancelRequested() ? 1 : 0; }

    // Runs one easy handle to its end through the multi interface, so that a
    // cancel wakes it at once instead of at libcurl's next periodic progress
    // call.
    static CURLcode Run(CURLM* multi, CURL* c) {
        // The wakeup may come from another thread; one that arrives before the poll below makes
        // that poll return at once. The waker must not outlive multi, which the caller frees
        // later.
        const CancelWaker wake([multi] { curl_multi_wakeup(multi); });
        curl_multi_add_handle(multi, c);
        // This value stands when curl_multi_perform fails or no finished message is found.
        CURLcode rc = CURLE_FAILED_INIT;
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) break;
            if (running == 0) {
                int queued = 0;
                // The result has to be read before the handle is removed, because removal
                // invalidates the message.
                const CURLMsg* message = curl_multi_info_read(multi, &queued);
                if (message && message->msg == CURLMSG_DONE) rc = message->data.result;
                break;
            }
            if (CancelRequested()) {
                rc = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        curl_multi_remove_handle(multi, c);
        return rc;
    }

    // True when a TLS server listens where url points: a handshake alone,
    // nothing sent over it and nothing believed, so the certificate goes
    // unchecked. For naming the failure of a request in the clear.
    static bool SpeaksTls(CURLM* multi, const std::string& url, const HttpLimits& limits) {
        if (CancelRequested()) return false;
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
        if (!curl) return false;
        CURL* c = curl.get();
        const std::string address = "https://" + HostOf(url) + "/";
        curl_easy_setopt(c, CURLOPT_URL, address.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
        // Ends the transfer after the connection and the TLS handshake, so CURLE_OK from Run means
        // the handshake worked.
        curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
        // A TLS server answers a handshake within a round trip or two; one
        // that keeps silent is left with the failure it had.
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, std::min(limits.connectTimeoutMs, 1000L));
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &HttpRequest::Progress);
        return Run(multi, c) == CURLE_OK;
    }

    // Leaves either CURLE_OK with the body and content type, or another rc with failure filled in
    // and the body empty. An HTTP error status such as 404 counts as success, since
    // CURLOPT_FAILONERROR is not set, and its body is kept.
    static void Perform(Transfer& transfer) {
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
        if (!curl) {
            transfer.rc = CURLE_FAILED_INIT;
            transfer.failure = HttpFailure{.kind = HttpFailureKind::Setup};
            return;
        }
        const HttpLimits& limits = transfer.limits;
        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, transfer.url.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits.maxRedirects);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limits.totalTimeoutMs);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytesPerSecond);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
        curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
        curl_easy_setopt(c, CURLOPT_USERAGENT, "Tolvik/" TOLVIK_VERSION);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &HttpRequest::Receive);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &HttpRequest::Progress);
        HeaderWatch headers(c, limits);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &HeaderWatch::Receive);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &headers);

        transfer.rc = Run(transfer.multi, c);
        if (transfer.rc != CURLE_OK) {
            transfer.failure = ClassifyTransfer(c, transfer.rc, transfer.url, headers, transfer.tooLarge, limits);
            if (MayBeTlsServer(transfer.failure, headers) && SpeaksTls(transfer.multi, transfer.failure.url, limits))
                transfer.failure.kind = HttpFailureKind::TlsNotHttp;
            transfer.body.clear();
            return;
        }
        const char* type = nullptr;
        // The pointer belongs to the easy handle and is null when no Content-Type came, so the
        // text is copied before the handle is cleaned up.
        curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type);
        transfer.contentType = type ? type : "";
    }

    HResult Send(std::span<const Variant> args, ErrorInfo& error) {
        if (!args.empty()) return ole::kBadParamCount;
        if (url_.empty()) return Fail(error, "Open を呼ぶ前に Send は呼べません");
        // Runs once per process, even if several threads arrive together, and a failure is
        // remembered for later calls.
        static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        if (!initialised) return Fail(error, HttpFailureText(HttpFailure{.kind = HttpFailureKind::Setup}));

        // The transfer and the TLS probe use this handle one after the other. It is freed only
        // after both easy handles are cleaned up.
        std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
        if (!multi) return Fail(error, HttpFailureText(HttpFailure{.kind = HttpFailureKind::Setup}));
        // From here the former response is gone: after a failed Send, responseText is refused
        // until another Send succeeds.
        sent_ = false;
        body_.clear();
        Transfer transfer;
        transfer.url = url_;
        transfer.limits = limits_;
        transfer.multi = multi.get();
        BeginStep("download");
        Perform(transfer);
        if (transfer.rc == CURLE_ABORTED_BY_CALLBACK && CancelRequested()) return ole::kAbort;
        const CURLcode rc = transfer.rc;
        if (rc != CURLE_OK) return Fail(error, HttpFailureText(transfer.failure));
        body_ = std::move(transfer.body);
        contentType_ = std::move(transfer.contentType);
        sent_ = true;
        return ole::kOk;
    }

    // The body decoded anew at each read, and handed over without a copy.
    static HResult ResponseText(const std::string& body, const std::string& contentType, Variant& result) {
        BeginStep("decode");
        result = Variant::OfString(DecodeBody(body, contentType));
        return ole::kOk;
    }

    HttpLimits limits_;
    std::string url_;
    std::string body_;  // as it came, once Send has succeeded
    std::string contentType_;
    bool sent_ = false;
};

}  // namespace

// One set for the whole program, handed out by reference so that changes reach objects built
// later. No lock guards it.
HttpLimits& DefaultHttpLimits() {
    static HttpLimits limits;
    return limits;
}

int LiveHttpRequestObjects() { return liveObjects.load(); }

void RegisterHttpRequestClass() {
    // The static is built on the first call only, and its factory makes a new object each time.
    static const ole::Registration registration("MSXML2.XMLHTTP", [] { return std::make_unique<HttpRequest>(); });
}

}  // namespace tolvik
