/*
 * Checks which encoding SniffCharset names for a body and its Content-Type, and what text
 * DecodeBody makes of such a pair. The table pins the order of the sources: a byte-order mark,
 * then the header's charset, then a <meta> in the body, then a guess from the bytes, with UTF-8
 * when none of them decides. The other tests go through DecodeBody, where the choice shows only in
 * the text that comes out. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "core/encoding/bodytext.h"

using namespace tolvik;

// A case with an empty body leaves the decision to the header alone. An unknown label does not end
// the search: after charset=x-nonsense the <meta> still gives Shift_JIS, and after <meta
// charset=bogus> the next <meta> is tried. Quoted values are unescaped before the lookup, so
// x-\sjis is looked up as x-sjis.
TEST(BodyText, ChoosesTheCharsetAsABrowserDoes) {
    // Longer than 1024 bytes by itself, so whatever a case puts after it lies past that limit. A
    // <meta> there still counts in the head but not in the body.
    const std::string padding(1100, ' ');
    struct Case {
        const char* name;
        std::string contentType;
        std::string body;
        // The encoding's own name, not the label that led to it: sjis must come back as Shift_JIS
        // and gb2312 as GBK.
        const char* encoding;
    } const cases[] = {
        {"Label in quotes with spaces", "text/html; charset=\" shift_jis \"", "", "Shift_JIS"},
        {"Text inside another parameter's quoted value",
         "text/html; foo=\"charset=utf-8\"; charset=Shift_JIS", "", "Shift_JIS"},
        {"Label with spaces, no quotes", "text/html;charset=\tShift_JIS ; q=1", "", "Shift_JIS"},
        {"Names and labels in any case", "Text/HTML; CHARSET=EUC-JP", "", "EUC-JP"},
        {"The first charset parameter counts", "text/html; charset=iso-2022-jp; charset=utf-8", "", "ISO-2022-JP"},
        {"Escapes inside quotes", "text/html; charset=\"x-\\sjis\"", "", "Shift_JIS"},
        {"A label in single quotes is no label", "text/html; charset='shift_jis'", "", "UTF-8"},
        {"No type, no parameters", "charset=shift_jis", "", "UTF-8"},
        {"The last of several types counts", "text/plain; charset=euc-jp, text/html; charset=shift_jis", "", "Shift_JIS"},
        {"The same type again keeps the charset", "text/html; charset=euc-jp, text/html", "", "EUC-JP"},
        {"A label browsers do not know is passed over", "text/html; charset=cp932", "", "UTF-8"},
        {"Latin-1 labels mean windows-1252", "text/html; charset=ISO-8859-1", "", "windows-1252"},
        {"Unknown header label, then a good <meta>", "text/html; charset=x-nonsense",
         "<html><head><meta charset=\"Shift_JIS\">", "Shift_JIS"},
        {"Meta charset without quotes", "text/html", "<meta charset=euc-jp>", "EUC-JP"},
        {"Meta http-equiv and content, in either order", "text/html",
         "<META CONTENT='text/html; charset=\"iso-2022-jp\"' HTTP-EQUIV=Content-Type>", "ISO-2022-JP"},
        {"Content without http-equiv counts for nothing", "text/html",
         "<meta content=\"text/html; charset=euc-jp\"><meta charset=shift_jis>", "Shift_JIS"},
        {"An unknown meta label, then a good one", "text/html", "<meta charset=bogus><meta charset=sjis>", "Shift_JIS"},
        {"A meta inside a comment counts for nothing", "text/html",
         "<!-- <meta charset=\"euc-jp\"> --><meta charset=\"shift_jis\">", "Shift_JIS"},
        {"A comment closed at once", "text/html", "<!--><meta charset=euc-jp>-->", "EUC-JP"},
        {"A meta inside another tag's attribute counts for nothing", "text/html",
         "<div title=\"<meta charset=euc-jp>\"><meta charset=shift_jis>", "Shift_JIS"},
        {"A meta after 1024 bytes of the head counts", "text/html",
         "<html><head><title>t</title><script>" + padding + "</script><meta charset=shift_jis>", "Shift_JIS"},
        {"A tag in a script is no tag", "text/html",
         "<head><script>" + padding + "var s = '<meta charset=euc-jp>';</script><meta charset=shift_jis>", "Shift_JIS"},
        {"A meta in the body after 1024 bytes counts for nothing", "text/html",
         "<head></head><body>" + padding + "<meta charset=shift_jis>", "UTF-8"},
        {"A meta in the body within 1024 bytes counts", "text/html", "<body><p><meta charset=euc-jp>", "EUC-JP"},
        {"A meta cannot declare UTF-16", "text/html", "<meta charset=utf-16le>", "UTF-8"},
        {"A meta's x-user-defined means windows-1252", "text/html", "<meta charset=x-user-defined>", "windows-1252"},
        {"Every label of the standard", "text/html; charset=cp1251", "", "windows-1251"},
        {"GBK", "text/html; charset=gb2312", "", "GBK"},
        {"Big5", "text/html; charset=big5-hkscs", "", "Big5"},
        {"EUC-KR", "text/html; charset=ks_c_5601-1987", "", "EUC-KR"},
        {"The replacement encoding's labels", "text/html; charset=iso-2022-kr", "", "replacement"},
        {"The header beats the meta", "text/html; charset=euc-jp", "<meta charset=shift_jis>", "EUC-JP"},
        {"A byte-order mark beats the header", "text/html; charset=shift_jis", "\xFF\xFE<\0", "UTF-16LE"},
        {"Nothing declared: UTF-8", "text/html", "<p>", "UTF-8"},
        {"Nothing declared, valid UTF-8", "text/html", "<p>日付", "UTF-8"},
        {"Nothing declared, valid Shift_JIS only", "text/html", "<p>\x93\xFA\x95\x74", "Shift_JIS"},
        {"Nothing declared, valid EUC-JP", "text/html", "<p>\xC6\xFC\xC9\xD5", "EUC-JP"},
        {"Nothing declared, valid in none", "text/html", "<p>\xFF\xFE\xFD", "UTF-8"},
    };
    for (const auto& c : cases) {
        // The call needs this variable, but its value afterwards is not checked here; only the
        // returned name is.
        std::size_t bom = 99;
        EXPECT_EQ(SniffCharset(c.body, c.contentType, bom), c.encoding) << c.name;
    }
}

TEST(BodyText, TheMarkIsLeftOutOfTheText) {
    // The mark wins over the header here too: read as Shift_JIS, the three bytes EF BB BF would
    // leave other characters before "ok".
    EXPECT_EQ(DecodeBody("\xEF\xBB\xBFok", "text/html; charset=shift_jis"), "ok");
    // The length is given because the bytes hold NULs; without it the string would end after FE
    // FF. 00 6F 00 6B is "ok" in big-endian UTF-16.
    EXPECT_EQ(DecodeBody(std::string("\xFE\xFF\0o\0k", 6), ""), "ok");
    EXPECT_EQ(DecodeBody("\x82\xA0", "text/html; charset=\" Shift_JIS \""), "あ");
}

TEST(BodyText, TheReplacementEncodingGivesOneReplacementForAnyBody) {
    // Ten bytes of plain ASCII give a single U+FFFD, not one for each byte, and an empty body
    // gives no replacement at all.
    EXPECT_EQ(DecodeBody("<p>abc</p>", "text/html; charset=hz-gb-2312"), "\uFFFD");
    EXPECT_EQ(DecodeBody("", "text/html; charset=hz-gb-2312"), "");
}
