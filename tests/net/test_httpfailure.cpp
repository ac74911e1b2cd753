// What a person reads when the quote server misbehaves: each failure names
// what happened and the server it happened at.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "core/base/exceptions.h"
#include "core/encoding/codepage.h"
#include "net/xmlhttp.h"
#include "net/quoterequest.h"
#include "net/httpfailure.h"
#include "support/raw_server.h"
#include "support/test_server.h"

using namespace tolvik;

namespace {

// The search resumes behind the inserted value, so a value that contains the key is not replaced
// again. The key must not be empty, since an empty key matches at every position and the loop
// would not end.
std::string Replaced(std::string text, const std::string& key, const std::string& value) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

// Every line in headers must bring its own CR LF, because Content-Length is appended directly
// behind them. A body of "ok" gives a length of 2.
std::string Reply200(const std::string& headers, const std::string& body) {
    return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The location may hold a placeholder such as {B}, which the test fills in before the server
// starts. The length of 0 ends the reply at the blank line.
std::string RedirectTo(const std::string& location) {
    return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

// Each line stays near 105 bytes, so with 3300 of them the block grows to about 345,000 bytes
// although no single line is long. That separates a limit on the whole block from a limit on one
// line.
std::string ManyHeaderLines(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += "X-Line-" + std::to_string(i) + ": " + std::string(90, 'v') + "\r\n";
    return lines;
}

// The helpers fill RawServer::Reply by position, so they depend on the order of its fields: text
// sent once, a piece, how often to repeat it, then the flag that Silent sets.
RawServer::Reply Once(std::string head) { return {std::move(head), "", 0, false}; }
RawServer::Reply Repeated(std::string piece, int times) { return {"", std::move(piece), times, false}; }
RawServer::Reply Silent() { return {"", "", 0, true}; }
RawServer::Reply OverTls(std::string head) { return {std::move(head), "", 0, false, true}; }
// Sent whatever the client sends first, as an HTTP server answers a TLS handshake.
RawServer::Reply AtOnce(std::string head) { return {std::move(head), "", 0, false, false, true}; }
// It holds no zero byte, so building the string from the plain literal keeps all of it.
const std::string kGarbage = "\xde\xad\xbe\xef not compressed at all \x01\x02\x03\xff\xfe\xfd\xfc";
// The explicit length is needed because the literal contains zero bytes. Without it the string
// would end after three bytes.
const std::string kGzipHeader("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
// The second byte is zero, so the length of 6 is needed here too.
const std::string kBrotliOk("\x8b\x00\x80\x6f\x6b\x03", 6);  // "ok"
const std::string kZstdMagic = "\x28\xb5\x2f\xfd";

// A row: the server asked first replies `first`, in which {B} stands for the
// address of a second server replying `second`, and {C} for an address where
// nothing listens. The message may name {A}, {B} and {C} the same way.
struct Case {
    const char* name;
    RawServer::Reply first;
    // When this is empty no second server is started and {B} is replaced by nothing.
    std::optional<RawServer::Reply> second;
    // The whole text is compared, not a part of it, so any change of wording in the messages has
    // to be made here too.
    std::string message;
    // Zero keeps the default limit. A row that sets it is also timed.
    long totalTimeoutMs = 0;
    // Zero keeps the default here as well.
    std::size_t maxBodyBytes = 0;
};

// The hints in this text belong to the server asked first. The row where a redirect leads to a
// server without HTTP expects the same reason without them.
const std::string kNotHttpAtFirst =
    "サーバー {A} の応答が HTTP として読めません (状態行がないか、壊れています。"
    "HTTP のサーバーではないのかもしれません。接続先は Tolvik のビルド時に決まります)";
// Three rows share this text: one line of 1 MB, one line of 70,000 bytes (just above 65,536), and
// many short lines that pass the limit only together.
const std::string kTooLargeHeaders = "サーバー {A} の応答が大きすぎます (ヘッダーが上限の 64 KiB を超えています)";
const std::string kConflictingLength = "サーバー {A} の応答が HTTP として読めません (長さ Content-Length が食い違っています)";

std::string Corrupt(const std::string& coding) {
    return "サーバー {A} のページを展開できません (圧縮 " + coding + " のデータが壊れています)";
}

// These rows are built from the strings above when the program starts, in order of definition, so
// those constants must stay above this table. Two rows are easy to misread. The coding name with
// an escape byte must show a ? in its place in the message. The last row sends 512 pieces of
// 16,384 bytes, 8 MiB in all, against a limit of 1 MiB, and declares no length, so the limit has
// to act while the body arrives.
const Case kCases[] = {
    {"Plain text instead of an HTTP reply", Once("hello there\r\n"), {}, kNotHttpAtFirst},
    {"The banner of another protocol", Once("SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n"), {}, kNotHttpAtFirst},
    {"A status line without a status code", Once("HTTP/1.1 abc\r\nContent-Length: 2\r\n\r\nok"), {}, kNotHttpAtFirst},
    {"A single header line of 1 MB", Once(Reply200("X-Big: " + std::string(1 << 20, 'a') + "\r\n", "ok")), {},
     kTooLargeHeaders},
    {"A header line of 70 KB, which libcurl alone would take",
     Once(Reply200("X-Big: " + std::string(70000, 'a') + "\r\n", "ok")), {}, kTooLargeHeaders},
    {"300 KB of headers in short lines", Once(Reply200(ManyHeaderLines(3300), "ok")), {}, kTooLargeHeaders},
    {"A malformed chunk size",
     Once("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n"), {},
     "サーバー {A} の応答が HTTP として読めません (チャンク形式が壊れています)"},
    {"Endless 100 Continue", Repeated("HTTP/1.1 100 Continue\r\n\r\n", 100000), {},
     "サーバー {A} の応答が HTTP として読めません (中間応答 1xx が終わりません)"},
    {"A redirect to a port where nothing listens", Once(RedirectTo("http://{C}/t")), {},
     "サーバー {A} から転送された {C} に接続できません (接続を拒否されたか、届きません)"},
    {"A redirect to a server that speaks no HTTP", Once(RedirectTo("http://{B}/t")), Once("220 ESMTP\r\n"),
     "サーバー {A} から転送された {B} の応答が HTTP として読めません (状態行がないか、壊れています)"},
    {"A redirect to a server that never answers", Once(RedirectTo("http://{B}/t")),
     Silent(), "サーバー {A} から転送された {B} が時間内に応答しませんでした", 1000},
    {"A redirect to a file", Once(RedirectTo("file:///etc/passwd")), {},
     "サーバー {A} からの転送先 file: は http と https 以外のため許可されていません"},
    {"A redirect to itself, again and again", Once(RedirectTo("/t")), {},
     "サーバー {A} からの転送が多すぎます (上限 10 回)"},
    {"The connection closes in the middle of the body",
     Once("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n<html>partial"), {},
     "サーバー {A} との接続が途中で切れました"},
    {"The connection closes before any reply", Once(""), {}, "サーバー {A} は何も返さずに接続を閉じました"},
    {"No answer within the time limit", Silent(), {}, "サーバー {A} が時間内に応答しませんでした", 300},
    {"An unknown Content-Encoding", Once(Reply200("Content-Encoding: x-tolvik\r\n", "abc")), {},
     "サーバー {A} のページは Tolvik が展開できない形式 x-tolvik で圧縮されています (Content-Encoding)"},
    {"A known coding followed by an unknown one",
     Once(Reply200("Content-Encoding: gzip\r\nContent-Encoding: \x1b[31mred\r\n", kGzipHeader + kGarbage)), {},
     "サーバー {A} のページは Tolvik が展開できない形式 ?[31mred で圧縮されています (Content-Encoding)"},
    {"A corrupt gzip body", Once(Reply200("Content-Encoding: gzip\r\n", kGzipHeader + kGarbage)), {}, Corrupt("gzip")},
    {"A corrupt deflate body", Once(Reply200("Content-Encoding: deflate\r\n", kGarbage)), {}, Corrupt("deflate")},
    {"A corrupt br body", Once(Reply200("Content-Encoding: br\r\n", kGarbage)), {}, Corrupt("br")},
    {"Bytes after the end of a br body", Once(Reply200("Content-Encoding: br\r\n", kBrotliOk + "x")), {},
     Corrupt("br")},
    {"A corrupt zstd body", Once(Reply200("Content-Encoding: zstd\r\n", kZstdMagic + kGarbage)), {}, Corrupt("zstd")},
    {"Two different Content-Length lines",
     Once("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\nabcdefg"), {}, kConflictingLength},
    {"A Content-Length list of two numbers", Once("HTTP/1.1 200 OK\r\nContent-Length: 7, 5\r\n\r\nabcdefg"), {},
     kConflictingLength},
    {"A TLS server where an HTTP one was expected", OverTls(Reply200("", "ok")), {},
     "サーバー {A} の応答が HTTP として読めません (http ではなく https (TLS) で話すサーバーです。"
     "接続先は Tolvik のビルド時に決まります)"},
    {"A redirect to https, to a self-signed certificate", Once(RedirectTo("https://{B}/t")),
     OverTls(Reply200("", "ok")), "サーバー {A} から転送された {B} の証明書を信頼できません (自己署名の証明書です)"},
    {"A redirect to https, to a server that speaks no TLS", Once(RedirectTo("https://{B}/t")),
     AtOnce("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"),
     "サーバー {A} から転送された {B} と TLS (https) で接続できません (TLS で応答しないか、暗号化の取り決めがまとまりません)"},
    {"A redirect to a malformed address", Once(RedirectTo("http://[::1/t")), {},
     "サーバー {A} からの転送先のアドレスが URL として正しくありません"},
    {"A page beyond the size limit, sent without a length",
     {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n", std::string(16384, 'x'), 512, false}, {},
     "サーバー {A} のページが大きすぎます (上限 1 MiB)", 0, 1u << 20},
};

// The message of the exception a fetch from host raises.
std::string FailureOf(const std::string& host) {
    // Just EOleException is turned into text. Another exception type leaves this function and
    // fails the test, and a fetch that succeeds gives "no exception", which matches no expected
    // message.
    try {
        FetchQuotePage(host, 998407, 3, 11, 2008, 5, 20, 2008);
    } catch (const EOleException& e) {
        // Messages are in the ANSI code page, while the expected texts in this source are UTF-8.
        return AnsiToUtf8(e.Message());
    }
    return "no exception";
}

}  // namespace

TEST(HttpFailure, EachMisbehavingServerBringsTheMessageThatNamesWhatAndWhere) {
    RegisterHttpRequestClass();
    // The limits are shared by the whole process, so a copy is kept to start each row from and to
    // put back at the end.
    const HttpLimits saved = DefaultHttpLimits();
    const std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Without this reset, the 300 ms or 1 MiB of one row would still hold in the next.
        DefaultHttpLimits() = saved;
        if (c.totalTimeoutMs) DefaultHttpLimits().totalTimeoutMs = c.totalTimeoutMs;
        if (c.maxBodyBytes) DefaultHttpLimits().maxBodyBytes = c.maxBodyBytes;

        std::optional<RawServer> second;
        // The second server has to run before the first, because its address goes into the
        // redirect that the first one sends.
        if (c.second) second.emplace(*c.second);
        const std::string secondHost = second ? second->Host() : "";
        RawServer::Reply first = c.first;
        // Placeholders are filled in the head alone. A repeated piece is sent as it stands.
        first.head = Replaced(Replaced(first.head, "{B}", secondHost), "{C}", closed);
        RawServer server(first);

        const auto start = std::chrono::steady_clock::now();
        const std::string message = FailureOf(server.Host());
        EXPECT_EQ(message, Replaced(Replaced(Replaced(c.message, "{A}", server.Host()), "{B}", secondHost), "{C}", closed));
        // The 800 ms are slack for a busy machine: a limit of 300 ms must end the fetch in under
        // 1100 ms, one of 1000 ms in under 1800 ms.
        if (c.totalTimeoutMs) {
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(c.totalTimeoutMs + 800))
                << "the time limit holds";
        }
    }
    DefaultHttpLimits() = saved;
    // After all these failures no request object may be left, whichever stage a fetch broke off
    // at.
    EXPECT_EQ(LiveHttpRequestObjects(), 0);
}

TEST(HttpFailure, TheFirstServerUnreachableSaysWhatToCheck) {
    RegisterHttpRequestClass();
    // The port is picked at run time, so the expected text is put together from the same host
    // string.
    const std::string host = "127.0.0.1:" + std::to_string(ClosedPort());
    EXPECT_EQ(FailureOf(host), "サーバー " + host +
                                   " に接続できません (接続を拒否されたか、届きません。サーバーが動いているか確かめて"
                                   "ください。接続先は Tolvik のビルド時に決まります)");
}

TEST(HttpFailure, TheSameLengthTwiceIsNoFailure) {
    RegisterHttpRequestClass();
    // The values 2, 02 and 2 are equal as numbers, so they agree despite the repeated line, the
    // list and the leading zero. The rows with 5 and 7 in the table above show the opposite case.
    RawServer server(Once("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 02, 2\r\n\r\nok"));
    EXPECT_EQ(FetchQuotePage(server.Host(), 998407, 3, 11, 2008, 5, 20, 2008), "ok");
}

TEST(HttpFailure, AProxyFromTheEnvironmentThatDoesNotResolveIsNamedAsSuch) {
    RegisterHttpRequestClass();
    // This server would answer properly, so a failure can come only from the proxy.
    RawServer server(Once(Reply200("", "ok")));
    // Names under .invalid are reserved and never resolve, so the result doesn't depend on the
    // network the test runs in.
    ASSERT_EQ(setenv("http_proxy", "http://proxy.invalid:3128", 1), 0);
    const std::string message = FailureOf(server.Host());
    // The variable goes before the check, because the environment belongs to the process and later
    // tests would otherwise use the proxy too.
    unsetenv("http_proxy");
    EXPECT_EQ(message, "サーバー " + server.Host() +
                           " への接続に使うプロキシの名前を解決できません (環境変数 http_proxy、https_proxy、"
                           "all_proxy の設定を確かめてください)");
}

// Whatever libcurl reports, the message is ours: libcurl's English for the
// code never shows, and the server is named.
TEST(HttpFailure, EveryCodeLibcurlHasComesInOurOwnWords) {
    const std::string url = "http://quotes.example:8407/t";
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    ASSERT_TRUE(curl);
    // The handle gets an address but performs no transfer. The classification works from the
    // handle, the address and the code passed in.
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    const HeaderWatch headers(curl.get(), DefaultHttpLimits());
    // CURL_LAST comes from the installed libcurl, so codes that a newer library adds are tested
    // without a change here.
    for (int rc = CURLE_OK + 1; rc < CURL_LAST; ++rc) {
        SCOPED_TRACE(rc);
        const HttpFailure failure = ClassifyTransfer(curl.get(), rc, url, headers, false, DefaultHttpLimits());
        const std::string text = HttpFailureText(failure);
        EXPECT_EQ(text.find(curl_easy_strerror(static_cast<CURLcode>(rc))), std::string::npos) << text;
        // A Setup failure is exempt from naming the server. Every other kind must show host and
        // port.
        if (failure.kind != HttpFailureKind::Setup) {
            EXPECT_NE(text.find("quotes.example:8407"), std::string::npos) << text;
        }
    }
}
