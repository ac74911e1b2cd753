// The browser as the oracle: headless Chromium loads pages from a loopback
// server, and what it makes of them (document.characterSet and the decoded
// text, as code points) must be what DecodeBody makes of the same bytes and
// Content-Type. Every one- and two-byte sequence of the Japanese encodings
// (EUC-JP's three-byte forms and ISO-2022-JP's modes and escapes too), edge
// forms of UTF-8, every UTF-16 code unit, each byte of every single-byte
// encoding, every pair of the Chinese and Korean ones (and gb18030's
// four-byte forms), and a table of charset choices.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/encoding/bodytext.h"
#include "core/encoding/indexes.h"
#include "support/hex.h"
#include "support/test_server.h"
#include "support/utf8.h"

namespace {

// Between the sequences of a page; its decoded form cannot arise inside a
// sequence's own, and it starts every decoder afresh.
const std::string kSeparator = "\n@@@\n";

struct Page {
    std::string name, contentType, body;
    std::vector<std::string> sequences;  // empty for a page of the charset table
};

// The sequences of a page one after the other, each after the separator and
// followed by `reset` (what returns a stateful decoder to ASCII); `wide`
// writes the page's own ASCII as UTF-16 in the byte order given.
enum class Ascii { kBytes, kUtf16le, kUtf16be };
Page SequencePage(std::string name, std::string contentType, const std::vector<std::string>& sequences,
                  const std::string& reset = "", Ascii ascii = Ascii::kBytes) {
    const auto text = [ascii](const std::string& s) {
        if (ascii == Ascii::kBytes) return s;
        std::string wide;
        for (const char c : s) wide += ascii == Ascii::kUtf16le ? std::string{c, '\0'} : std::string{'\0', c};
        return wide;
    };
    Page page{std::move(name), std::move(contentType), text("X"), sequences};
    for (const auto& s : sequences) page.body += text(kSeparator) + s + reset;
    page.body += text(kSeparator);
    return page;
}

std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (const int v : values) s += static_cast<char>(v);
    return s;
}

// Every sequence of one byte and of two.
std::vector<std::string> OneAndTwoBytes(const std::string& prefix = "") {
    std::vector<std::string> all;
    for (int a = 0; a < 256; ++a) {
        all.push_back(prefix + Bytes({a}));
        for (int b = 0; b < 256; ++b) all.push_back(prefix + Bytes({a, b}));
    }
    return all;
}

std::vector<std::string> EucJpThreeBytes() {
    std::vector<std::string> all;
    for (int b = 0xA1; b <= 0xFE; ++b)
        for (int c = 0; c < 256; ++c) all.push_back(Bytes({0x8F, b, c}));
    return all;
}

std::vector<std::string> Iso2022JpSequences() {
    std::vector<std::string> all = OneAndTwoBytes();
    for (const char* mode : {"\x1B$B", "\x1B$@"})
        for (int a = 0; a < 256; ++a)
            for (int b = 0; b < 256; ++b) all.push_back(mode + Bytes({a, b}));
    for (const char* mode : {"\x1B(I", "\x1B(J", "\x1B(B"})
        for (int a = 0; a < 256; ++a) all.push_back(mode + Bytes({a}));
    for (int a = 0; a < 256; ++a) {
        all.push_back("\x1B$" + Bytes({a}));
        all.push_back("\x1B(" + Bytes({a}));
        all.push_back("\x1B$B\x30" + Bytes({a}));      // a pair cut by any byte
        all.push_back("\x1B(J\x1B" + Bytes({a}));      // two escapes
        all.push_back("a\x1B(B\x1B(B" + Bytes({a}));  // two escapes with nothing between
    }
    return all;
}

std::vector<std::string> Utf8EdgeForms() {
    std::vector<std::string> all = OneAndTwoBytes();
    const int edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
    for (int a = 0xE0; a < 256; ++a)
        for (int b = 0x70; b < 0xD0; ++b)
            for (const int c : edges) all.push_back(Bytes({a, b, c}));
    for (int a = 0xF0; a < 256; ++a)
        for (const int b : edges)
            for (const int c : {0x80, 0xBF})
                for (const int d : edges) all.push_back(Bytes({a, b, c, d}));
    for (int a = 0xF8; a < 256; ++a) all.push_back(Bytes({a, 0x88, 0x80, 0x80, 0x80, 0x80}));
    return all;
}

// gb18030's four-byte forms: each first and third byte with edge second and
// fourth bytes, and every pointer's neighbourhood where the ranges end.
std::vector<std::string> Gb18030FourBytes() {
    std::vector<std::string> all;
    for (int a = 0x80; a < 256; ++a)
        for (const int b : {0x2F, 0x30, 0x39, 0x3A})
            for (int c = 0x80; c < 256; c += 3)
                for (const int d : {0x2F, 0x30, 0x35, 0x39, 0x41}) all.push_back(Bytes({a, b, c, d}));
    for (int a = 0x81; a <= 0xFE; ++a)
        for (int b = 0x30; b <= 0x39; ++b)
            for (const int c : {0x81, 0xA4, 0xA5, 0xFE}) all.push_back(Bytes({a, b, c, 0x39}));
    return all;
}

// Every code unit of UTF-16, and surrogates in pairs and out of them.
std::vector<std::string> Utf16Units(bool bigEndian) {
    const auto unit = [bigEndian](int u) { return bigEndian ? Bytes({u >> 8, u & 0xFF}) : Bytes({u & 0xFF, u >> 8}); };
    std::vector<std::string> all;
    for (int u = 0; u < 0x10000; ++u) all.push_back(unit(u));
    for (const int high : {0xD800, 0xDBFF})
        for (const int next : {0x0041, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000}) all.push_back(unit(high) + unit(next));
    return all;
}

std::vector<std::string> OneByte() {
    std::vector<std::string> all;
    for (int a = 0; a < 256; ++a) all.push_back(Bytes({a}));
    return all;
}

// Charset choices: a Content-Type and a body whose element #t holds text.
std::vector<Page> ChoicePages() {
    const std::string head(1100, ' ');
    const std::string script = "<script>var s = '" + std::string(1100, 'x') + "';</script>";
    const std::string sjis = "\x93\xFA\x95\x74\x81\x40\x8A\x94\x89\xBF";  // 日付　株価
    const std::string euc = "\xC6\xFC\xC9\xD5\xA1\xA1\xB3\xF4\xB2\xC1";
    const std::string utf8 = "日付　株価";
    struct Case {
        const char* name;
        const char* contentType;
        std::string body;
    } const cases[] = {
        {"header Shift_JIS", "text/html; charset=Shift_JIS", "<p id=t>" + sjis},
        {"header quoted label", "text/html; charset=\" shift_jis \"", "<p id=t>" + sjis},
        {"header EUC-JP over meta", "text/html; charset=euc-jp", "<meta charset=shift_jis><p id=t>" + euc},
        {"header latin1", "text/html; charset=latin1", "<p id=t>\x80\x81\xE9"},
        {"header windows-1251", "text/html; charset=windows-1251", "<p id=t>\xC0\xE1"},
        {"header koi8-r", "text/html; charset=koi8-r", "<p id=t>\xC1\xC2"},
        {"header iso-8859-2", "text/html; charset=iso-8859-2", "<p id=t>\xA1\xB1"},
        {"header gbk", "text/html; charset=gbk", "<p id=t>\xB0\xA1"},
        {"header gb2312", "text/html; charset=gb2312", "<p id=t>\xB0\xA1"},
        {"header big5", "text/html; charset=big5", "<p id=t>\xA4\x40"},
        {"header euc-kr", "text/html; charset=euc-kr", "<p id=t>\xB0\xA1"},
        {"header iso-2022-kr (replacement)", "text/html; charset=iso-2022-kr", "<p id=t>abc"},
        {"header hz-gb-2312 (replacement)", "text/html; charset=hz-gb-2312", "<p id=t>abc"},
        {"header x-user-defined", "text/html; charset=x-user-defined", "<p id=t>a\x80\xFF"},
        {"header utf-16le", "text/html; charset=utf-16le", std::string("<\0p\0 \0i\0d\0=\0t\0>\0a\0", 18)},
        // Chromium leaves out the U+FFFD the standard gives for a UTF-16
        // unit the end cuts off (see ChromiumDeparts).
        {"UTF-16LE cut off after a leading surrogate", "text/html; charset=utf-16le",
         std::string("<\0p\0 \0i\0d\0=\0t\0>\0a\0\x00\xD8" "b", 21)},
        {"UTF-16BE cut off", "text/html; charset=utf-16be", std::string("\0<\0p\0 \0i\0d\0=\0t\0>\0a\0", 19)},
        {"header unknown, meta Shift_JIS", "text/html; charset=x-nonsense", "<meta charset=Shift_JIS><p id=t>" + sjis},
        {"BOM over header", "text/html; charset=shift_jis", "\xEF\xBB\xBF<p id=t>" + utf8},
        {"meta charset", "text/html", "<meta charset=euc-jp><p id=t>" + euc},
        {"meta http-equiv", "text/html",
         "<meta http-equiv=Content-Type content='text/html; charset=Shift_JIS'><p id=t>" + sjis},
        {"meta content without http-equiv", "text/html",
         "<meta content='text/html; charset=euc-jp'><meta charset=shift_jis><p id=t>" + sjis},
        {"meta in a comment", "text/html", "<!-- <meta charset=euc-jp> --><meta charset=shift_jis><p id=t>" + sjis},
        {"meta utf-16 means UTF-8", "text/html", "<meta charset=utf-16><p id=t>" + utf8},
        {"meta x-user-defined", "text/html", "<meta charset=x-user-defined><p id=t>\x80"},
        {"meta after 1024 bytes of head", "text/html",
         "<html><head><title>t</title>" + script + "<meta charset=shift_jis></head><body><p id=t>" + sjis},
        {"meta after 1024 bytes of head text", "text/html", "<html><head>" + head + "<meta charset=euc-jp><p id=t>" + euc},
        {"meta in a script after 1024 bytes", "text/html",
         "<head><script>" + std::string(1100, ' ') + "'<meta charset=euc-jp>'</script><meta charset=shift_jis><p id=t>" + sjis},
        {"meta in the body within 1024 bytes", "text/html", "<body><div><meta charset=shift_jis><p id=t>" + sjis},
        {"meta in the body after 1024 bytes", "text/html",
         "<body><div>" + head + "<meta charset=shift_jis><p id=t>" + utf8},
        {"text/plain Shift_JIS", "text/plain; charset=shift_jis", sjis},
    };
    std::vector<Page> pages;
    for (const auto& c : cases) pages.push_back({c.name, c.contentType, c.body, {}});
    return pages;
}

// Tolvik's text of a page as the browser's parser leaves it in the DOM: CR
// LF and CR as LF, NUL as U+FFFD (a text/plain page), and for an HTML page
// only the text of its element #t.
std::string AsTheDomHasIt(const Page& page, std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (text[i] == '\0') {
            out += "\uFFFD";
        } else {
            out += text[i];
        }
    }
    const std::size_t at = out.find("<p id=t>");
    if (!page.contentType.starts_with("text/html") || at == std::string::npos) return out;
    return out.substr(at + 8);
}

struct Seen {
    std::string characterSet, text;
};

// Runs headless Chromium on the index page and reads back, for each frame,
// "characterSet hex hex ..." from the <pre id=rN> the page's script wrote.
// Debian's chromium, which scripts/deps.sh --test installs.
bool HaveChromium() { return std::system("command -v chromium > /dev/null") == 0; }

std::string DumpDom(const std::string& url) {
    char dir[] = "/tmp/tolvik-chromium-XXXXXX";
    if (!mkdtemp(dir)) return {};
    std::string command = "chromium --headless --disable-gpu --disable-quic --no-first-run "
                          "--disable-background-networking --disable-component-update --disable-sync"
                          "--user-data-dir=" + std::string(dir) + (geteuid() == 0 ? " --no-sandbox" : "") +
                          " --dump-dom '" + url + "' 2>/dev/null";
    std::string dom;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[65536];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) dom.append(buffer, n);
        pclose(p);
    }
    std::filesystem::remove_all(dir);
    return dom;
}

std::map<int, Seen> AskChromium(const std::string& url, std::size_t frames) {
    const std::string dom = DumpDom(url);
    std::map<int, Seen> seen;
    for (std::size_t i = 0; i < frames; ++i) {
        const std::string open = "<pre id=\"r" + std::to_string(i) + "\">";
        const std::size_t at = dom.find(open);
        if (at == std::string::npos) continue;
        const std::size_t end = dom.find("</pre>", at);
        const std::string line = dom.substr(at + open.size(), end - at - open.size());
        Seen s;
        std::size_t pos = line.find(' ');
        s.characterSet = line.substr(0, pos);
        while (pos != std::string::npos && pos + 1 < line.size()) {
            const std::size_t next = line.find(' ', pos + 1);
            s.text += Utf8Of(std::stoul(line.substr(pos + 1, next - pos - 1), nullptr, 16));
            pos = next;
        }
        seen[static_cast<int>(i)] = s;
    }
    return seen;
}

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(kSeparator, start)) != std::string::npos; start = at + kSeparator.size())
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

// Where Chromium departs from the Encoding Standard, which Tolvik follows.
// After an escape ISO-2022-JP does not know ("ESC ( x", "ESC $ x"), the
// standard reads the escape's last two bytes again, and a byte that is no
// character there is one more U+FFFD; Chromium leaves that one out. EUC-JP
// A1 A1 is U+3000 in the standard's index, and in Chromium too on a short
// page, but U+FFFD on the long page of every pair. Big5's four pairs that
// stand for a letter and a combining mark (88 62, 88 64, 88 A3, 88 A5)
// come out of Chromium as U+0093 or U+00B3 and a lone surrogate. And where
// the end of a UTF-16 page cuts off a unit (or a leading surrogate and a
// byte), Chromium gives nothing for it, the standard one U+FFFD.
bool ChromiumDeparts(const Page& page, const std::string& sequence, const std::string& ours, const std::string& theirs) {
    if (page.name.find("UTF-16") != std::string::npos && page.name.find("cut off") != std::string::npos)
        return ours == theirs + "\uFFFD";
    if (page.name == "ISO-2022-JP")
        return (sequence.starts_with("\x1B(") || sequence.starts_with("\x1B$")) && ours == theirs + "\uFFFD";
    if (page.name == "Big5")
        return sequence.starts_with("\x88") && (ours.starts_with("\u00CA") || ours.starts_with("\u00EA")) &&
               ours.size() == 4 && (theirs.starts_with("\u0093") || theirs.starts_with("\u00B3"));
    return page.name == "EUC-JP" && sequence == "\xA1\xA1" && ours == "\u3000" && theirs == "\uFFFD";
}

bool SameName(std::string a, std::string b) {
    for (auto* s : {&a, &b})
        for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return a == b;
}

}  // namespace

TEST(Browser, DetectsAnUndeclaredJapanesePageAsChromiumDoes) {
    // As pages of their own: a frame without a declaration takes its
    // parent's encoding instead.
    const std::string sjis = "\x93\xFA\x95\x74\x81\x40\x8A\x94\x89\xBF";
    const std::string euc = "\xC6\xFC\xC9\xD5\xA1\xA1\xB3\xF4\xB2\xC1";
    const std::string script = "<script>document.body.setAttribute('data-cs', document.characterSet)</script>";
    // Chromium detects no UTF-8 (an undeclared page that is not Japanese is
    // windows-1252 to it); Tolvik takes valid UTF-8 for UTF-8.
    ASSERT_TRUE(HaveChromium()) << "no chromium: scripts/deps.sh --test installs it";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Shift_JIS", "<body><p>" + sjis + sjis + "</p>"},
        {"EUC-JP", "<body><p>" + euc + euc + "</p>"},
    };
    std::string body;
    TestServer server([&](httplib::Server& s) {
        s.Get("/", [&](const httplib::Request&, httplib::Response& r) { r.set_content(body, "text/html"); });
    });
    for (const auto& [name, page] : cases) {
        body = page + script;
        const std::string dom = DumpDom("http://" + server.Host() + "/");
        const std::size_t at = dom.find("data-cs=\"");
        ASSERT_NE(at, std::string::npos) << name;
        const std::string characterSet = dom.substr(at + 9, dom.find('"', at + 9) - at - 9);
        std::size_t bom = 0;
        EXPECT_TRUE(SameName(tolvik::SniffCharset(body, "text/html", bom), characterSet))
            << name << ": Tolvik " << tolvik::SniffCharset(body, "text/html", bom) << ", Chromium " << characterSet;
        const std::string text = tolvik::DecodeBody(body, "text/html");
        const auto p = [](const std::string& s) {
            const std::size_t from = s.find("<p>") + 3;
            return s.substr(from, s.find("</p>") - from);
        };
        EXPECT_EQ(Hex(p(text)), Hex(p(dom))) << name;
    }
}

TEST(Browser, DecodesEverySequenceAndChoosesEveryCharsetAsChromiumDoes) {
    ASSERT_TRUE(HaveChromium()) << "no chromium: scripts/deps.sh --test installs it";
    std::vector<Page> pages = {
        SequencePage("Shift_JIS", "text/plain; charset=Shift_JIS", OneAndTwoBytes()),
        SequencePage("EUC-JP", "text/plain; charset=EUC-JP", OneAndTwoBytes()),
        SequencePage("EUC-JP three bytes", "text/plain; charset=EUC-JP", EucJpThreeBytes()),
        SequencePage("ISO-2022-JP", "text/plain; charset=ISO-2022-JP", Iso2022JpSequences(), "\x1B(B"),
        SequencePage("UTF-8", "text/plain; charset=UTF-8", Utf8EdgeForms()),
        SequencePage("UTF-16LE", "text/plain; charset=UTF-16LE", Utf16Units(false), "", Ascii::kUtf16le),
        SequencePage("UTF-16BE", "text/plain; charset=UTF-16BE", Utf16Units(true), "", Ascii::kUtf16be),
        SequencePage("x-user-defined", "text/plain; charset=x-user-defined", OneByte()),
        SequencePage("gb18030", "text/plain; charset=gb18030", OneAndTwoBytes()),
        SequencePage("gb18030 four bytes", "text/plain; charset=gb18030", Gb18030FourBytes()),
        SequencePage("GBK", "text/plain; charset=GBK", OneAndTwoBytes()),
        SequencePage("Big5", "text/plain; charset=Big5", OneAndTwoBytes()),
        SequencePage("EUC-KR", "text/plain; charset=EUC-KR", OneAndTwoBytes()),
    };
    for (std::size_t k = 0; k < tolvik::whatwg::kSingleByteCount; ++k) {
        const std::string name = tolvik::whatwg::kSingleByte[k].encoding;
        pages.push_back(SequencePage(name, "text/plain; charset=" + name, OneByte()));
    }
    for (Page& p : ChoicePages()) pages.push_back(std::move(p));

    TestServer server([&](httplib::Server& s) {
        s.Get("/", [&](const httplib::Request&, httplib::Response& r) {
            std::string html = "<!doctype html><meta charset=utf-8><body>";
            for (std::size_t i = 0; i < pages.size(); ++i) html += "<iframe loading=eager src=\"/p" + std::to_string(i) + "\"></iframe>";
            html += R"(<script>
onload = () => document.querySelectorAll('iframe').forEach((f, i) => {
  const d = f.contentDocument;
  const e = d.getElementById('t') || d.body;
  const t = e ? e.textContent : '';
  const out = document.createElement('pre');
  out.id = 'r' + i;
  out.textContent = d.characterSet + ' ' + Array.from(t, c => c.codePointAt(0).toString(16)).join(' ');
  document.body.appendChild(out);
});
</script>)";
            r.set_content(html, "text/html; charset=utf-8");
        });
        s.Get(R"(/p(\d+))", [&](const httplib::Request& q, httplib::Response& r) {
            const Page& page = pages.at(std::stoul(q.matches[1]));
            // Control bytes would make a text/plain page a download.
            r.set_header("X-Content-Type-Options", "nosniff");
            r.set_content(page.body, page.contentType.c_str());
        });
    });
    const auto seen = AskChromium("http://" + server.Host() + "/", pages.size());
    ASSERT_EQ(seen.size(), pages.size()) << "Chromium answered for every page";

    std::size_t sequences = 0, differences = 0, departures = 0, choices = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const Page& page = pages[i];
        const Seen& browser = seen.at(static_cast<int>(i));
        std::size_t bom = 0;
        const std::string encoding = tolvik::SniffCharset(page.body, page.contentType, bom);
        const std::string text = AsTheDomHasIt(page, tolvik::DecodeBody(page.body, page.contentType));
        EXPECT_TRUE(SameName(encoding, browser.characterSet))
            << page.name << ": Tolvik " << encoding << ", Chromium " << browser.characterSet;
        if (page.sequences.empty()) {
            ++choices;
            if (text != browser.text && ChromiumDeparts(page, page.body, text, browser.text)) ++departures;
            else EXPECT_EQ(Hex(text), Hex(browser.text)) << page.name;
            continue;
        }
        const auto ours = Split(text), theirs = Split(browser.text);
        ASSERT_EQ(ours.size(), page.sequences.size() + 2) << page.name;
        ASSERT_EQ(theirs.size(), ours.size()) << page.name << ": Chromium's text splits otherwise";
        for (std::size_t k = 0; k < page.sequences.size(); ++k) {
            ++sequences;
            if (ours[k + 1] == theirs[k + 1]) continue;
            if (ChromiumDeparts(page, page.sequences[k], ours[k + 1], theirs[k + 1])) {
                ++departures;
                continue;
            }
            if (++differences <= 20)
                ADD_FAILURE() << page.name << " " << Hex(page.sequences[k]) << ": Tolvik " << Hex(ours[k + 1])
                              << ", Chromium " << Hex(theirs[k + 1]);
        }
    }
    std::printf("compared %zu sequences and %zu charset choices with Chromium: %zu differences, %zu where Chromium "
                "departs from the standard\n", sequences, choices, differences, departures);
    EXPECT_EQ(differences, 0u);
}
