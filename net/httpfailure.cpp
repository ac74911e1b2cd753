#include "net/httpfailure.h"

#include <cerrno>

#include <curl/curl.h>

namespace tolvik {
namespace {

// Said after failures at the first server, where the user may have built
// Tolvik for the wrong address.
constexpr const char* kAddressIsBuiltIn = "接続先は Tolvik のビルド時に決まります";

std::string SizeText(std::size_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " バイト";
}

std::string_view SchemeOf(std::string_view url) {
    const std::size_t colon = url.find(':');
    return colon == std::string_view::npos ? std::string_view() : url.substr(0, colon);
}

bool IsHttpScheme(std::string_view url) {
    const std::string scheme = AsciiLower(SchemeOf(url));
    return scheme == "http" || scheme == "https";
}

// True when the socket itself failed during the transfer: libcurl keeps the
// errno of a failed read or write. Bytes that libcurl got and refused leave
// none (or only that of an earlier connect attempt that was refused).
bool ConnectionBroke(CURL* curl) {
    long error = 0;
    if (curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &error) != CURLE_OK) return true;
    return error != 0 && error != ECONNREFUSED && error != EINPROGRESS;
}

}  // namespace

std::string HostOf(std::string_view url) {
    const std::size_t start = url.find("://");
    const std::size_t from = start == std::string_view::npos ? 0 : start + 3;
    const std::size_t end = url.find_first_of("/?#", from);
    return std::string(url.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
}

std::string HttpFailureText(const HttpFailure& failure) {
    using K = HttpFailureKind;
    const std::string host = HostOf(failure.url);
    const std::string firstHost = failure.firstUrl.empty() ? host : HostOf(failure.firstUrl);
    const bool redirected = firstHost != host;
    const std::string server =
        redirected ? "サーバー " + firstHost + " から転送された " + host : "サーバー " + host;
    const std::string builtIn = redirected ? "" : std::string("。") + kAddressIsBuiltIn;

    switch (failure.kind) {
    case K::Setup: return "HTTP の初期化に失敗しました";
    case K::UnknownHost:
        return server + " の名前を解決できません" +
               (redirected ? "" : " (名前とネットワークの設定を確かめてください" + builtIn + ")");
    case K::Unreachable:
        return server + " に接続できません (接続を拒否されたか、届きません" +
               (redirected ? "" : "。サーバーが動いているか確かめてください" + builtIn) + ")";
    case K::TimedOut: return server + " が時間内に応答しませんでした";
    case K::Cut: return server + " との接続が途中で切れました";
    case K::NoReply: return server + " は何も返さずに接続を閉じました";
    case K::NoStatusLine:
        return server + " の応答が HTTP として読めません (状態行がないか、壊れています" +
               (redirected ? "" : "。HTTP のサーバーではないのかもしれません" + builtIn) + ")";
    case K::MalformedReply: return server + " の応答が HTTP として読めません (形式が壊れています)";
    case K::BadChunking: return server + " の応答が HTTP として読めません (チャンク形式が壊れています)";
    case K::EndlessInterim: return server + " の応答が HTTP として読めません (中間応答 1xx が終わりません)";
    case K::HeadersTooLarge:
        return server + " の応答が大きすぎます (ヘッダーが上限の " + SizeText(failure.limit) + " を超えています)";
    case K::PageTooLarge: return server + " のページが大きすぎます (上限 " + SizeText(failure.limit) + ")";
    case K::ForbiddenRedirect:
        return server + " からの転送先 " + failure.detail + " は http と https 以外のため許可されていません";
    case K::TooManyRedirects:
        return server + " からの転送が多すぎます (上限 " + std::to_string(failure.limit) + " 回)";
    case K::Other: break;
    }
    return server + " からページを取得できません (" + failure.detail + ")";
}

HeaderWatch::HeaderWatch(CURL* curl, const HttpLimits& limits)
    : curl_(curl), maxBlockBytes_(limits.maxHeaderBytes), maxInterimReplies_(limits.maxInterimReplies) {}

std::size_t HeaderWatch::Receive(char* data, std::size_t size, std::size_t count, void* watch) {
    const std::size_t n = size * count;
    return static_cast<HeaderWatch*>(watch)->OnLine(std::string_view(data, n)) ? n : 0;
}

bool HeaderWatch::OnLine(std::string_view line) {
    if (atStart_ && line.starts_with("HTTP/")) {
        // A new reply: "HTTP/1.1 100 Continue".
        const std::size_t space = line.find(' ');
        const bool interim = space != std::string_view::npos && space + 1 < line.size() && line[space + 1] == '1';
        blockBytes_ = 0;
        done_ = false;
        chunked_ = false;
        interim_ = interim;
        interimReplies_ = interim ? interimReplies_ + 1 : 0;
        char* url = nullptr;
        if (curl_easy_getinfo(curl_, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) replyUrl_ = url;
        if (interimReplies_ > maxInterimReplies_) {
            stop_ = Stop::EndlessInterim;
            return false;
        }
    }
    atStart_ = false;
    blockBytes_ += line.size();
    if (blockBytes_ > maxBlockBytes_) {
        stop_ = Stop::TooLarge;
        return false;
    }
    if (!interim_ && AsciiLower(line.substr(0, 18)) == "transfer-encoding:" &&
        AsciiLower(line).find("chunked") != std::string::npos)
        chunked_ = true;
    if (line == "\r\n" || line == "\n") {
        atStart_ = true;
        if (!interim_) done_ = true;
    }
    return true;
}

HttpFailure ClassifyTransfer(CURL* curl, int rc, const char* errorBuffer, const std::string& firstUrl,
                             const HeaderWatch& headers, bool bodyTooLarge,
                             const HttpLimits& limits) {
    using K = HttpFailureKind;
    HttpFailure failure;
    failure.firstUrl = firstUrl;
    char* effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    failure.url = effective && *effective ? effective : firstUrl;
    const std::string_view detail = errorBuffer && *errorBuffer ? errorBuffer : curl_easy_strerror(CURLcode(rc));

    const auto set = [&](K kind, std::size_t limit = 0) {
        failure.kind = kind;
        failure.limit = limit;
        return failure;
    };
    if (bodyTooLarge) return set(K::PageTooLarge, limits.maxBodyBytes);
    if (headers.Stopped() == HeaderWatch::Stop::TooLarge) return set(K::HeadersTooLarge, limits.maxHeaderBytes);
    if (headers.Stopped() == HeaderWatch::Stop::EndlessInterim) return set(K::EndlessInterim);

    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST: return set(K::UnknownHost);
    case CURLE_COULDNT_CONNECT: return set(K::Unreachable);
    case CURLE_OPERATION_TIMEDOUT: return set(K::TimedOut);
    case CURLE_UNSUPPORTED_PROTOCOL:
        // Either a reply libcurl could not take for HTTP (no status line, or
        // a broken one), or a redirect to an address that is not http(s).
        if (IsHttpScheme(failure.url)) return set(K::NoStatusLine);
        failure.detail = std::string(SchemeOf(failure.url)) + ":";
        if (!headers.LastReplyUrl().empty()) failure.url = headers.LastReplyUrl();
        return set(K::ForbiddenRedirect);
    case CURLE_WEIRD_SERVER_REPLY: return set(K::MalformedReply);
    case CURLE_TOO_MANY_REDIRECTS:
        failure.url = firstUrl;
        return set(K::TooManyRedirects, static_cast<std::size_t>(limits.maxRedirects));
    case CURLE_RECV_ERROR:
        if (ConnectionBroke(curl)) return set(K::Cut);
        // libcurl refused what it received: within a header block its own
        // cap on the headers, in a chunked body the chunking.
        if (headers.InHeaderBlock()) return set(K::HeadersTooLarge, limits.maxHeaderBytes);
        if (headers.HeadersDone() && headers.Chunked()) return set(K::BadChunking);
        return set(K::Cut);
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: return set(K::Cut);
    case CURLE_GOT_NOTHING: return set(K::NoReply);
    default:
        // A header line beyond libcurl's own buffer stops the transfer inside
        // the header block before the line reaches the watch; libcurl calls
        // it running out of memory or, in later versions, a too large
        // header. Every failure of the network or of the clock has its own
        // case above.
        if (headers.InHeaderBlock()) return set(K::HeadersTooLarge, limits.maxHeaderBytes);
        break;
    }
    failure.detail = std::string(detail);
    return set(K::Other);
}

}  // namespace tolvik
