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

// A word the server sent, fit to stand in a message: printable ASCII, short.
std::string ServerWord(std::string_view word) {
    constexpr std::size_t kMax = 40;
    std::string out;
    for (const char c : word.substr(0, kMax)) out += c >= 0x20 && c < 0x7f ? c : '?';
    if (word.size() > kMax) out += "...";
    return out;
}

std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The first content coding of a Content-Encoding value that this libcurl
// cannot undo, or empty when it knows them all.
std::string UnknownCoding(std::string_view encodings) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    while (!encodings.empty()) {
        const std::size_t comma = encodings.find(',');
        const std::string coding = AsciiLower(Trimmed(encodings.substr(0, comma)));
        encodings = comma == std::string_view::npos ? std::string_view() : encodings.substr(comma + 1);
        const bool known = coding.empty() || coding == "identity" ||
                           ((coding == "gzip" || coding == "x-gzip" || coding == "deflate") &&
                            (info->features & CURL_VERSION_LIBZ)) ||
                           (coding == "br" && (info->features & CURL_VERSION_BROTLI)) ||
                           (coding == "zstd" && (info->features & CURL_VERSION_ZSTD));
        if (!known) return coding;
    }
    return {};
}

// Why OpenSSL refused a certificate, from its verify result (X509_V_ERR_*;
// this build's libcurl uses OpenSSL). 0 means that the chain was fine and
// libcurl's own check of the name failed.
std::string CertificateProblem(long verifyResult) {
    switch (verifyResult) {
    case 0:
    case 62:  // X509_V_ERR_HOSTNAME_MISMATCH
    case 64:  // X509_V_ERR_IP_ADDRESS_MISMATCH
        return "証明書の名前がこのサーバーのものではありません";
    case 18:  // X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
    case 19:  // X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN
        return "自己署名の証明書です";
    case 2:   // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT
    case 20:  // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY
    case 21:  // X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE
        return "発行した認証局が信頼されていません";
    case 9: return "証明書の有効期間がまだ始まっていません";  // X509_V_ERR_CERT_NOT_YET_VALID
    case 10: return "証明書の有効期限が切れています";           // X509_V_ERR_CERT_HAS_EXPIRED
    case 23: return "証明書は失効しています";                   // X509_V_ERR_CERT_REVOKED
    default: return "証明書を検証できません (OpenSSL の検証結果 " + std::to_string(verifyResult) + ")";
    }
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

    const std::string notHttp = server + " の応答が HTTP として読めません (";
    switch (failure.kind) {
    case K::Setup: return "HTTP の初期化に失敗しました";
    case K::BadAddress:
        return "接続先のアドレス " + ServerWord(failure.url) + " が URL として正しくありません" + builtIn;
    case K::BadRedirectAddress: return server + " からの転送先のアドレスが URL として正しくありません";
    case K::UnknownHost:
        return server + " の名前を解決できません" +
               (redirected ? "" : " (名前とネットワークの設定を確かめてください" + builtIn + ")");
    case K::UnknownProxy:
        return server + " への接続に使うプロキシの名前を解決できません (環境変数 http_proxy、https_proxy、"
                        "all_proxy の設定を確かめてください)";
    case K::ProxyFailed:
        return server + " への接続に使うプロキシが接続を中継しませんでした (環境変数 http_proxy、https_proxy、"
                        "all_proxy の設定を確かめてください)";
    case K::Unreachable:
        return server + " に接続できません (接続を拒否されたか、届きません" +
               (redirected ? "" : "。サーバーが動いているか確かめてください" + builtIn) + ")";
    case K::TimedOut: return server + " が時間内に応答しませんでした";
    case K::Cut: return server + " との接続が途中で切れました";
    case K::NoReply: return server + " は何も返さずに接続を閉じました";
    case K::TlsNotHttp:
        return notHttp + "http ではなく https (TLS) で話すサーバーです" + builtIn + ")";
    case K::NoStatusLine:
        return notHttp + "状態行がないか、壊れています" +
               (redirected ? "" : "。HTTP のサーバーではないのかもしれません" + builtIn) + ")";
    case K::MalformedReply: return notHttp + "形式が壊れています)";
    case K::ConflictingLength: return notHttp + "長さ Content-Length が食い違っています)";
    case K::BadChunking: return notHttp + "チャンク形式が壊れています)";
    case K::BadHttp2: return server + " の応答が HTTP/2 として読めません (形式が壊れています)";
    case K::EndlessInterim: return notHttp + "中間応答 1xx が終わりません)";
    case K::HeadersTooLarge:
        return server + " の応答が大きすぎます (ヘッダーが上限の " + SizeText(failure.limit) + " を超えています)";
    case K::PageTooLarge: return server + " のページが大きすぎます (上限 " + SizeText(failure.limit) + ")";
    case K::UnknownEncoding:
        return server + " のページは Tolvik が展開できない形式 " + ServerWord(failure.detail) +
               " で圧縮されています (Content-Encoding)";
    case K::BadEncoding:
        return server + " のページを展開できません (圧縮 " + ServerWord(failure.detail) + " のデータが壊れています)";
    case K::TlsFailed:
        return server + " と TLS (https) で接続できません (TLS で応答しないか、暗号化の取り決めがまとまりません)";
    case K::BadCertificate: return server + " の証明書を信頼できません (" + failure.detail + ")";
    case K::NoTrustStore:
        return server + " の証明書を確かめられません (このシステムの認証局の証明書を読めません。"
                        "ca-certificates パッケージを確かめてください)";
    case K::OutOfMemory: return server + " の応答を受け取る途中でメモリーが足りなくなりました";
    case K::ForbiddenRedirect:
        return server + " からの転送先 " + failure.detail + " は http と https 以外のため許可されていません";
    case K::TooManyRedirects:
        return server + " からの転送が多すぎます (上限 " + std::to_string(failure.limit) + " 回)";
    case K::Other: break;
    }
    return server + " からページを取得できません (libcurl のエラー番号 " + std::to_string(failure.code) + ")";
}

HeaderWatch::HeaderWatch(CURL* curl, const HttpLimits& limits)
    : curl_(curl), maxBlockBytes_(limits.maxHeaderBytes), maxInterimReplies_(limits.maxInterimReplies) {}

std::size_t HeaderWatch::Receive(char* data, std::size_t size, std::size_t count, void* watch) {
    const std::size_t n = size * count;
    return static_cast<HeaderWatch*>(watch)->OnLine(std::string_view(data, n)) ? n : 0;
}

// A Content-Length value may repeat, in further lines or as a list, only
// with the same number (RFC 9110, 8.6).
bool HeaderWatch::SameLength(std::string_view value) {
    while (true) {
        const std::size_t comma = value.find(',');
        std::string_view number = Trimmed(value.substr(0, comma));
        while (number.size() > 1 && number.front() == '0') number.remove_prefix(1);
        if (length_.empty()) length_ = number;
        else if (number != length_) return false;
        if (comma == std::string_view::npos) return true;
        value.remove_prefix(comma + 1);
    }
}

bool HeaderWatch::OnLine(std::string_view line) {
    if (atStart_ && line.starts_with("HTTP/")) {
        // A new reply: "HTTP/1.1 100 Continue".
        const std::size_t space = line.find(' ');
        const bool interim = space != std::string_view::npos && space + 1 < line.size() && line[space + 1] == '1';
        blockBytes_ = 0;
        done_ = false;
        chunked_ = false;
        encoding_.clear();
        length_.clear();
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
    if (!interim_) {
        const std::size_t colon = line.find(':');
        const std::string name = colon == std::string_view::npos ? std::string() : AsciiLower(line.substr(0, colon));
        const std::string_view value = colon == std::string_view::npos ? std::string_view() : Trimmed(line.substr(colon + 1));
        if (name == "transfer-encoding" && AsciiLower(value).find("chunked") != std::string::npos) chunked_ = true;
        if (name == "content-encoding") encoding_ += (encoding_.empty() ? "" : ", ") + std::string(value);
        if (name == "content-length" && !SameLength(value)) {
            stop_ = Stop::ConflictingLength;
            return false;
        }
    }
    if (line == "\r\n" || line == "\n") {
        atStart_ = true;
        if (!interim_) done_ = true;
    }
    return true;
}

HttpFailure ClassifyTransfer(CURL* curl, int rc, const std::string& firstUrl, const HeaderWatch& headers,
                             bool bodyTooLarge, const HttpLimits& limits) {
    using K = HttpFailureKind;
    HttpFailure failure;
    failure.firstUrl = firstUrl;
    char* effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    failure.url = effective && *effective ? effective : firstUrl;

    const auto set = [&](K kind, std::size_t limit = 0) {
        failure.kind = kind;
        failure.limit = limit;
        return failure;
    };
    if (bodyTooLarge) return set(K::PageTooLarge, limits.maxBodyBytes);
    switch (headers.Stopped()) {
    case HeaderWatch::Stop::TooLarge: return set(K::HeadersTooLarge, limits.maxHeaderBytes);
    case HeaderWatch::Stop::EndlessInterim: return set(K::EndlessInterim);
    case HeaderWatch::Stop::ConflictingLength: return set(K::ConflictingLength);
    case HeaderWatch::Stop::None: break;
    }
    // libcurl names the coding it could not undo only in English.
    const auto encodingFailure = [&] {
        const std::string unknown = UnknownCoding(headers.ContentEncoding());
        failure.detail = unknown.empty() ? headers.ContentEncoding() : unknown;
        return set(unknown.empty() ? K::BadEncoding : K::UnknownEncoding);
    };

    switch (rc) {
    case CURLE_FAILED_INIT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNKNOWN_OPTION:
    case CURLE_SETOPT_OPTION_SYNTAX:
        return set(K::Setup);
    case CURLE_URL_MALFORMAT:
        // Once a reply has come, its Location was the address that failed.
        if (!headers.LastReplyUrl().empty()) {
            failure.url = headers.LastReplyUrl();
            return set(K::BadRedirectAddress);
        }
        return set(K::BadAddress);
    case CURLE_COULDNT_RESOLVE_PROXY: return set(K::UnknownProxy);
    case CURLE_PROXY: return set(K::ProxyFailed);
    case CURLE_COULDNT_RESOLVE_HOST: return set(K::UnknownHost);
    case CURLE_COULDNT_CONNECT: return set(K::Unreachable);
    case CURLE_OPERATION_TIMEDOUT: return set(K::TimedOut);
    case CURLE_UNSUPPORTED_PROTOCOL:
        // Either a reply libcurl could not take for HTTP (no status line, or
        // a broken one), or a redirect to an address that is not http(s).
        if (IsHttpScheme(failure.url)) return set(K::NoStatusLine);
        failure.detail = ServerWord(SchemeOf(failure.url)) + ":";
        if (!headers.LastReplyUrl().empty()) failure.url = headers.LastReplyUrl();
        return set(K::ForbiddenRedirect);
    case CURLE_WEIRD_SERVER_REPLY: return set(K::MalformedReply);
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return set(K::BadHttp2);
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
    case CURLE_BAD_CONTENT_ENCODING: return encodingFailure();
    case CURLE_WRITE_ERROR:
        // Not the callbacks (they said so above): a decoder that refused
        // the body, such as brotli's on bytes after the end of its stream.
        if (!headers.ContentEncoding().empty()) return encodingFailure();
        break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return set(K::TlsFailed);
    case CURLE_PEER_FAILED_VERIFICATION: {
        long verifyResult = 0;
        curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
        failure.detail = CertificateProblem(verifyResult);
        return set(K::BadCertificate);
    }
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE: return set(K::NoTrustStore);
    case CURLE_OUT_OF_MEMORY:
    default:
        break;
    }
    // A header line beyond libcurl's own buffer stops the transfer inside
    // the header block before the line reaches the watch; libcurl calls it
    // running out of memory or, in later versions, a too large header.
    if (headers.InHeaderBlock()) return set(K::HeadersTooLarge, limits.maxHeaderBytes);
    if (rc == CURLE_OUT_OF_MEMORY) return set(K::OutOfMemory);
    failure.code = rc;
    return set(K::Other);
}

bool MayBeTlsServer(const HttpFailure& failure, const HeaderWatch& headers) {
    const bool silent = failure.kind == HttpFailureKind::Cut || failure.kind == HttpFailureKind::NoReply;
    return silent && AsciiLower(SchemeOf(failure.url)) == "http" && headers.LastReplyUrl() != failure.url;
}

}  // namespace tolvik
