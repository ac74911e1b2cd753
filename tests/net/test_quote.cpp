/*
 * Checks the fetch of a quote page from the address it asks for to the text it returns, against
 * small HTTP servers started in each test. The fixture restores the process-wide limits and checks
 * that no request object is left. Later tests run the fetch on a worker thread while a wait hook
 * on the calling thread decides whether to go on waiting or give up. Hooks and variables shared by
 * both threads must stay alive until RunOnWorker has returned.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/base/exceptions.h"
#include "core/base/cancel.h"
#include "core/base/worker.h"
#include "net/automation.h"
#include "net/xmlhttp.h"
#include "net/quoterequest.h"
#include "core/reader/readers.h"
#include "support/sjis.h"
#include "support/test_server.h"
#include "server/samplepage.h"

using namespace tolvik;

namespace {

class QuoteRequest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterHttpRequestClass();
        // A copy, so that a test may change the limits freely.
        saved_ = DefaultHttpLimits();
    }
    // GoogleTest runs this after a fatal failure in the test body too, so changed limits don't
    // reach the next test.
    void TearDown() override {
        DefaultHttpLimits() = saved_;
        EXPECT_EQ(LiveHttpRequestObjects(), 0) << "the request object outlived its call";
    }

    // Fetches 998407 from 11 March to 20 May 2008 from a host.
    static Text Fetch(const std::string& host) { return FetchQuotePage(host, 998407, 3, 11, 2008, 5, 20, 2008); }

private:
    HttpLimits saved_;
};

// A server that answers /t with the given bytes and content type.
TestServer Serving(std::string body, std::string contentType, int status = 200) {
    // The handlers run after this function has returned, so they capture body, type and status by
    // value. References would dangle.
    return TestServer([=](httplib::Server& server) {
        server.Get("/t", [=](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_content(body, contentType.c_str());
        });
    });
}

}  // namespace

TEST(QuoteAddress, FollowsTheTemplate) {
    // The code appears twice, as s and as z, and each date is passed as month, day, year. The
    // doubled && is part of the expected address.
    EXPECT_EQ(QuoteAddress("quotes.example", 998407, 3, 11, 2008, 5, 20, 2008),
              "http://quotes.example/t?s=998407&&a=3&&b=11&&c=2008&&d=5&&e=20&&f=2008&&g=d&&q=t&&y=0&&z=998407&&x=.csv");
    // A negative code keeps its sign in both places, and a port in the host is passed through.
    EXPECT_EQ(QuoteAddress("h:1", -5, 12, 22, 2007, 3, 1, 2008),
              "http://h:1/t?s=-5&&a=12&&b=22&&c=2007&&d=3&&e=1&&f=2008&&g=d&&q=t&&y=0&&z=-5&&x=.csv");
}

TEST(QuoteAddress, TheDefaultHostIsTheOneTheBuildWasGiven) {
    // The expected host comes from the build as a macro, so this test follows the configured
    // value.
    EXPECT_EQ(DefaultQuoteHost(), TOLVIK_EXPECTED_QUOTE_HOST);
}

TEST_F(QuoteRequest, SendsExactlyTheRequestLineOfTheTemplate) {
    TestServer server = Serving("ok", "text/plain");
    struct Case {
        std::int32_t code, sm, sd, sy, em, ed, ey;
        const char* target;
    } const cases[] = {
        {998407, 3, 11, 2008, 5, 20, 2008,
         "/t?s=998407&&a=3&&b=11&&c=2008&&d=5&&e=20&&f=2008&&g=d&&q=t&&y=0&&z=998407&&x=.csv"},
        {6758, 12, 22, 2007, 3, 1, 2008,
         "/t?s=6758&&a=12&&b=22&&c=2007&&d=3&&e=1&&f=2008&&g=d&&q=t&&y=0&&z=6758&&x=.csv"},
        {-5, 1, 1, 2009, 3, 12, 2009, "/t?s=-5&&a=1&&b=1&&c=2009&&d=3&&e=12&&f=2009&&g=d&&q=t&&y=0&&z=-5&&x=.csv"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FetchQuotePage(server.Host(), c.code, c.sm, c.sd, c.sy, c.em, c.ed, c.ey), "ok");
        // The newest request line is compared byte for byte, which would show any re-encoding or
        // tidying of the doubled && on the way.
        EXPECT_EQ(server.RequestLines().back(), std::string("GET ") + c.target + " HTTP/1.1");
    }
    EXPECT_EQ(server.RequestLines().size(), 3u) << "one request per call";
}

TEST_F(QuoteRequest, NamesTheProductAndTakesCompressedPages) {
    // The handler writes these on a server thread through references. They are declared before the
    // server so that they outlive it, and they are read after the fetch has returned.
    std::string agent, encodings;
    // A long run of one letter compresses well, and getting exactly the same 100,000 bytes back
    // shows that the client unpacked them.
    const std::string page(100000, 'x');
    TestServer server([&](httplib::Server& s) {
        s.Get("/t", [&](const httplib::Request& request, httplib::Response& response) {
            agent = request.get_header_value("User-Agent");
            encodings = request.get_header_value("Accept-Encoding");
            response.set_content(page, "text/plain");  // sent gzip-compressed
        });
    });
    EXPECT_EQ(Fetch(server.Host()), page);
    EXPECT_EQ(agent, "Tolvik/1.0.0");
    EXPECT_NE(encodings.find("gzip"), std::string::npos);
    EXPECT_NE(encodings.find("deflate"), std::string::npos);
}

TEST_F(QuoteRequest, AnErrorStatusIsNoFailureAndAnEmptyBodyIsEmptyText) {
    {
        // The status 404 raises nothing: the page that came with it is returned as text.
        TestServer server = Serving("<html>not here</html>", "text/html", 404);
        EXPECT_EQ(Fetch(server.Host()), "<html>not here</html>");
    }
    {
        TestServer server = Serving("", "text/html", 200);
        EXPECT_EQ(Fetch(server.Host()), "");
    }
}

TEST_F(QuoteRequest, DecodesTheBodyAsABrowserWould) {
    // The same sentence in two encodings. The fetch returns text in the ANSI code page, so a UTF-8
    // body is expected to come back as the Shift_JIS string.
    const Text sjis = Sjis("<p>日付 ①㈱髙 出来高</p>");
    const std::string utf8 = "<p>日付 ①㈱髙 出来高</p>";
    struct Case {
        const char* name;
        // The UTF-16 row gives its length, 2 bytes of mark and 3 characters of 2 bytes, because
        // the text contains zero bytes. Where a letter b follows \xFF or \xFE the literal is
        // split, since b would otherwise be read as another hex digit.
        std::string body;
        std::string contentType;
        Text expected;
    } const cases[] = {
        {"Charset of the header", sjis, "text/html; charset=Shift_JIS", sjis},
        {"Header label SJIS", sjis, "text/html; charset=SJIS", sjis},
        {"Header label in quotes, MS932", sjis, "text/html; charset=\"MS932\"", sjis},
        {"Meta charset", "<meta charset=\"shift_jis\">" + sjis, "text/html", Sjis("<meta charset=\"shift_jis\">") + sjis},
        {"Meta http-equiv, Windows-31J",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=Windows-31J\">" + sjis, "text/html",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=Windows-31J\">" + sjis},
        {"A byte-order mark beats the header", "\xEF\xBB\xBF" + utf8, "text/html; charset=Shift_JIS", sjis},
        {"UTF-16 with its mark", std::string("\xFF\xFE<\0p\0>\0", 8), "text/html", "<p>"},
        {"Nothing declared: UTF-8", utf8, "text/html", sjis},
        {"An unknown label is passed over", "<meta charset=\"shift_jis\">" + sjis, "text/html; charset=x-nonsense",
         Sjis("<meta charset=\"shift_jis\">") + sjis},
        {"Invalid UTF-8 becomes ?, the rest survives", "a\xFF\xFE" "b日", "text/plain; charset=utf-8", Sjis("a??b日")},
        {"What CP932 cannot hold becomes ?", "€ and 日", "text/plain; charset=utf-8", Sjis("? and 日")},
        {"CP932 bytes CP932 does not define", "a\xFF" "b", "text/plain; charset=Shift_JIS", "a?b"},
    };
    for (const auto& c : cases) {
        TestServer server = Serving(c.body, c.contentType);
        EXPECT_EQ(Fetch(server.Host()), c.expected) << c.name;
    }
}

TEST_F(QuoteRequest, FollowsRedirectsOverHttp) {
    // Declared before the redirecting server, whose handler refers to it.
    TestServer target = Serving(Sjis("着きました"), "text/plain; charset=Shift_JIS");
    TestServer server([&](httplib::Server& s) {
        s.Get("/t", [&](const httplib::Request& request, httplib::Response& response) {
            // The request target includes the query, so the second server is asked for the same
            // quote.
            response.set_redirect("http://" + target.Host() + request.target);
        });
    });
    EXPECT_EQ(Fetch(server.Host()), Sjis("着きました"));
}

TEST_F(QuoteRequest, TheObjectIsReleasedWhenSendFails) {
    // Static because member functions of a local class can't use ordinary local variables of the
    // enclosing function.
    static int live = 0;
    struct FailingSend final : ole::Dispatch {
        FailingSend() { ++live; }
        ~FailingSend() override { --live; }
        ole::HResult GetIdOfName(std::string_view name, int& id) override {
            // Every member name other than Open and Send gets 3, so whatever else the fetch calls
            // succeeds and Send alone fails.
            id = name == "Open" ? 1 : name == "Send" ? 2 : 3;
            return ole::kOk;
        }
        ole::HResult Invoke(int id, unsigned, std::span<const ole::Variant>, ole::Variant&, ole::ErrorInfo& error) override {
            if (id != 2) return ole::kOk;
            error.description = "送信できません";
            return ole::kException;
        }
    };
    // This takes the place of the real request class until the test ends, so nothing goes over the
    // network and the host below is just a filler.
    ole::Registration fake("MSXML2.XMLHTTP", [] { return std::make_unique<FailingSend>(); });
    EXPECT_THROW(Fetch("127.0.0.1:1"), EOleException);
    EXPECT_EQ(live, 0);
}

TEST_F(QuoteRequest, NoRequestIsMadeWhenTheObjectCannotBeCreated) {
    TestServer server = Serving("ok", "text/plain");
    // A factory that returns null makes creation fail, and the server then must not have seen a
    // request.
    ole::Registration broken("MSXML2.XMLHTTP", [] { return std::unique_ptr<ole::Dispatch>(); });
    EXPECT_THROW(Fetch(server.Host()), EOleSysError);
    EXPECT_TRUE(server.RequestLines().empty());
}

TEST_F(QuoteRequest, TheSamplePageHoldsATableTheReadersFind) {
    TestServer server([](httplib::Server& s) {
        s.Get("/t", [](const httplib::Request& request, httplib::Response& response) {
            const auto query = sample::ParseQuoteQuery(request.params);
            // ASSERT_TRUE inside this lambda leaves the handler alone, not the test. The test goes
            // on with whatever page the server then sends.
            ASSERT_TRUE(query.has_value());
            response.set_content(sample::SamplePage(*query), "text/html; charset=Shift_JIS");
        });
    });
    // The two codes cover both table shapes: 6758 has a volume column, 998407 has none.
    for (const auto& [code, volume] : {std::pair{6758, true}, std::pair{998407, false}}) {
        const Text page = FetchQuotePage(server.Host(), code, 3, 11, 2008, 5, 20, 2008);
        Sheet sheet;
        // Starts as the opposite of the expected value, so a reader that forgets to set it fails
        // the check below.
        bool hasVolume = !volume;
        // The header has to be read first: it also returns the remaining text from which the price
        // rows are read.
        const Text rest = ReadHeaderRow(sheet, hasVolume, page);  // sets hasVolume, which the rows then read
        ReadPriceRows(sheet, hasVolume, rest);
        EXPECT_EQ(hasVolume, volume);
        EXPECT_EQ(sheet.GetCell(1, 1), Sjis("日付"));
        EXPECT_EQ(sheet.GetCell(5, 1), Sjis("終値"));
        // From Tuesday 11 March to Tuesday 20 May are 71 days, ten weeks and one day, so 10 * 5 +
        // 1 = 51 weekdays. The header is row 1 and the prices fill rows 2 to 52, and the count is
        // one more than the last of these.
        EXPECT_EQ(sheet.RowCount(), 2 + 51) << "weekdays from 11 March to 20 May 2008";
        EXPECT_EQ(sheet.GetCell(1, 2), "2008/5/20") << "newest first";
        EXPECT_EQ(sheet.GetCell(1, 52), "2008/3/11");
        // GetCell takes the column first. Without volume the sixth column stays empty.
        EXPECT_EQ(sheet.GetCell(6, 1), volume ? Sjis("出来高") : Text());
    }
}

namespace {

// Installs a wait hook for a scope.
struct HookFor {
    explicit HookFor(WaitHook hook) : previous(SetWaitHook(std::move(hook))) {}
    ~HookFor() { SetWaitHook(std::move(previous)); }
    WaitHook previous;
};

// Threads of this process with that name right now.
int ThreadsNamed(const std::string& name) {
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        n += line == name;
    }
    return n;
}

}  // namespace

TEST_F(QuoteRequest, OnAWorkerTheCallerServesItsWaitWhileTheServerTakesItsTime) {
    HeldReplyServer server(std::chrono::milliseconds(800), Sjis("遅い応答"), "text/plain; charset=Shift_JIS");
    // A plain int is enough, because the hook runs on the calling thread.
    int turns = 0;
    HookFor hook([&](Completion& done) {
        while (!done.Signalled()) {
            ++turns;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // True means that the wait ran to its end. False, as in the next test, gives up the work.
        return true;
    });
    Text page;
    EXPECT_TRUE(RunOnWorker([&] { page = Fetch(server.Host()); }));
    EXPECT_EQ(page, Sjis("遅い応答"));
    // A reply held for 800 ms leaves room for up to about 80 turns of 10 ms. Asking for more than
    // 20 allows for a slow machine.
    EXPECT_GT(turns, 20) << "the calling thread was free during the wait";
    EXPECT_EQ(server.RequestLines().size(), 1u);
    EXPECT_EQ(LiveWorkerThreads(), 0);
}

TEST_F(QuoteRequest, AGivenUpWaitAbortsTheTransferAtOnceAndLeavesNoThread) {
    // The reply comes far too late for this test, so a quick end can be due only to the abort.
    HeldReplyServer server(std::chrono::seconds(10), "never seen", "text/plain");
    std::chrono::steady_clock::time_point givenUp;
    HookFor hook([&](Completion& done) {
        // The request must have reached the server first. Otherwise the wait might be given up
        // before the transfer had begun, which would test something easier.
        EXPECT_TRUE(server.WaitForRequests(1, std::chrono::seconds(5)));
        EXPECT_EQ(ThreadsNamed("tolvik-worker"), 1) << "the transfer runs on its worker";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the transfer sits waiting
        EXPECT_FALSE(done.Signalled());
        // Taken as the last step before giving up, so the sleep above isn't part of the measured
        // time.
        givenUp = std::chrono::steady_clock::now();
        return false;
    });
    bool aborted = false;
    EXPECT_FALSE(RunOnWorker([&] {
        try {
            Fetch(server.Host());
        } catch (const EAbort&) {
            // EAbort is how the fetch tells the worker's code that it was cancelled. It is caught
            // here to record that, and the result is read after RunOnWorker has returned.
            aborted = true;
        }
    }));
    EXPECT_LT(std::chrono::steady_clock::now() - givenUp, std::chrono::milliseconds(100))
        << "aborted within 100 ms of being given up";
    EXPECT_TRUE(aborted) << "the transfer learnt that its work was given up";
    EXPECT_EQ(LiveWorkerThreads(), 0);
    EXPECT_EQ(ThreadsNamed("tolvik-worker"), 0) << "the worker thread is gone";
}

TEST_F(QuoteRequest, EachStepOfAFetchLooksAtTheFlagAsItBegins) {
    TestServer server = Serving(Sjis("ページ"), "text/plain; charset=Shift_JIS");
    // A std::string rather than a pointer, so that comparing it with the name given to the hook
    // compares the text.
    for (const std::string held : {"download", "decode", "convert"}) {
        SCOPED_TRACE(held);
        // Set on the worker and read on the calling thread, hence atomic.
        std::atomic<bool> atStep{false};
        std::vector<std::string> after;
        // Holds the worker at the chosen step until it is cancelled. The held step isn't recorded,
        // because the flag is still false when it begins, so any entry in the list is a later step
        // that should not have started.
        const StepHook previous = SetStepHook([&](const char* name) {
            if (atStep) after.emplace_back(name);
            if (name != held) return;
            atStep = true;
            while (!CancelRequested()) std::this_thread::yield();
        });
        // Gives up only once the worker stands at the chosen step, so the cancellation can't
        // arrive too early.
        HookFor hook([&](Completion&) {
            while (!atStep) std::this_thread::yield();
            return false;
        });
        bool aborted = false;
        EXPECT_FALSE(RunOnWorker([&] {
            try {
                Fetch(server.Host());
            } catch (const EAbort&) {
                aborted = true;
            }
        }));
        // The hook refers to variables of this loop round, so it has to be taken out before they
        // end.
        SetStepHook(previous);
        EXPECT_TRUE(aborted);
        EXPECT_TRUE(after.empty()) << "no later step began";
    }
    // Of three fetches the one held at "download" was cancelled before it sent anything, which
    // leaves two.
    EXPECT_EQ(server.RequestLines().size(), 2u) << "only a fetch held before its download asked nothing";
}
