/*
 * Checks the readers that turn a quote page into sheet rows, first one by one and then against a
 * second implementation. ReadHeaderRow fills row 1, sets hasVolume and returns the text left over;
 * ReadPriceRows takes such a flag and text and fills the rows from 2 on. ReadWithProduct and
 * ReadWithReference must give equal results for the same page and starting flag. Pages are
 * Shift_JIS, so positions and lengths count bytes, and a kanji takes two.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/reader/readers.h"
#include "support/reader_compare.h"
#include "support/sjis.h"

using namespace tolvik;
using namespace std::string_literals;

// The end marker is looked for only behind the start marker; if none is found, everything behind
// the start marker is the result. An end marker behind a NUL goes unseen, so that result runs to
// the end of the text, NUL included.
TEST(ExtractBetween, TakesTheTextAfterTheFirstStartMarker) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    } const cases[] = {
        {"Between the markers", "a<small>x</small>b", "x"},
        {"No end marker: everything after the start marker", "a<small>xyz", "xyz"},
        {"No start marker", "abc", ""},
        {"The start marker ends the text", "a<small>", ""},
        {"End marker right after the start marker", "<small></small>", ""},
        {"An end marker before the start marker plays no part", "</small><small>x</small>", "x"},
        {"Only the first pair counts", "<small>a</small><small>b</small>", "a"},
        {"A NUL ends the search for the end marker", "<small>a\0</small>b"s, "a\0</small>b"s},
    };
    for (const auto& c : cases) EXPECT_EQ(ExtractBetween(c.text, "<small>", "</small>"), c.expected) << c.name;
    EXPECT_EQ(ExtractBetween("x<b>105</b>y", "<b>", "</b>"), "105");
}

// The expected values fit one rule: read up to the last two bytes, copy digits, and turn any other
// byte together with the one after it into one slash. 2008年1月4日 has 12 bytes, so 10 are read:
// 2008, 年 as a slash, 1, 月 as a slash, 4. Of the 8 bytes of 2008/1/4 only 6 are read, and the
// first slash swallows the 1, which leaves 2008/.
TEST(NormalizeDateText, TurnsUnitCharactersIntoSlashes) {
    struct Case {
        std::string date;
        std::string expected;
    } const cases[] = {
        {Sjis("2008年1月4日"), "2008/1/4"},
        {Sjis("2008年12月25日"), "2008/12/25"},
        {Sjis("1月4日"), "1/4"},
        {"", ""},
        {"1", ""},
        {"12", ""},
        {"123", "1"},
        {Sjis("2008年1月4"), "2008/1/"},
        {"2008/1/4", "2008/"},
        {"2008-01-04", "2008/1/"},
        {Sjis("2008年 1月 4日"), "2008////"},
        {Sjis(" 2008年1月4日"), "/008/1/4"},
        {Sjis("2008年1月4日 "), "2008/1/4/"},
        {"note", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(NormalizeDateText(c.date), c.expected) << c.date;
}

namespace {

const Text kVolumePage = Sjis(
    "<small>日付</small><small>H1</small><small>H2</small><small>H3</small><small>H4</small>"
    "<small>出来高</small><small>H6</small><small>2008年1月7日</small><small>101</small>");
const Text kPlainPage = Sjis(
    "<small>日付</small><small>H1</small><small>H2</small><small>H3</small><small>H4</small>"
    "<small>2008年1月7日</small><small>101</small>");

// Column 0 is for the row labels, so the cells read from a page begin at column 1. GetCell takes
// the column before the row.
std::vector<Text> Row(const Sheet& sheet, int row, int from = 1, int to = 6) {
    std::vector<Text> cells;
    for (int c = from; c <= to; ++c) cells.push_back(sheet.GetCell(c, row));
    return cells;
}

}  // namespace

TEST(ReadHeaderRow, VolumeLayout) {
    Sheet sheet;
    bool hasVolume = false;
    const Text rest = ReadHeaderRow(sheet, hasVolume, kVolumePage);
    EXPECT_EQ(Row(sheet, 1), (std::vector<Text>{Sjis("日付"), "H1", "H2", "H3", "H4", Sjis("出来高")}));
    EXPECT_TRUE(hasVolume);
    EXPECT_EQ(sheet.ColCount(), 7);
    // The text left over starts at the opening tag of the last cell looked at, moved on by as many
    // bytes as its value has. H6 has two, so the bracket and the s are gone. A tag cut like this
    // is not found again, and the step, being shorter than tag and value together, cannot run past
    // the cell.
    EXPECT_EQ(rest, Sjis("mall>H6</small><small>2008年1月7日</small><small>101</small>"));
}

TEST(ReadHeaderRow, LayoutWithoutVolumeLeavesTheFirstDateCellForTheRows) {
    Sheet sheet;
    sheet.SetCell(6, 1, "from an earlier run");
    // The flag comes in as true to show that it is cleared. The old text in column 6 survives
    // because lowering the column count hides a column without emptying it.
    bool hasVolume = true;
    const Text rest = ReadHeaderRow(sheet, hasVolume, kPlainPage);
    EXPECT_EQ(Row(sheet, 1), (std::vector<Text>{Sjis("日付"), "H1", "H2", "H3", "H4", "from an earlier run"}));
    EXPECT_FALSE(hasVolume);
    EXPECT_EQ(sheet.ColCount(), 6);
    // Without a volume header H4 is the last cell stepped over, so the date cell behind it is
    // still whole. With one, the cell after the volume header is stepped over too.
    EXPECT_EQ(rest, Sjis("mall>H4</small><small>2008年1月7日</small><small>101</small>"));
}

TEST(ReadHeaderRow, PagesWithoutTheHeaderMarkerChangeNothing) {
    // The marker is 日付 directly followed by the closing small tag. The third page has a blank
    // between them and the fourth has the bytes of 日付 but no tag, so neither counts.
    const Text pages[] = {"", "<html>error</html>", Sjis("<small>日付 </small>"), "\x93\xFA\x95\x74"};
    for (const Text& page : pages) {
        for (bool before : {false, true}) {
            Sheet sheet;
            // Both starting values are tried because the flag is left as it came in; a caller
            // cannot take it for an answer when the returned text is empty.
            bool hasVolume = before;
            EXPECT_EQ(ReadHeaderRow(sheet, hasVolume, page), "");
            EXPECT_EQ(hasVolume, before);
            EXPECT_EQ(sheet.ColCount(), 7);
            EXPECT_EQ(sheet.GetCell(1, 1), "");
        }
    }
}

TEST(ReadHeaderRow, MissingAndOddHeaderCells) {
    {
        SCOPED_TRACE("The marker alone");
        Sheet sheet;
        bool hasVolume = false;
        EXPECT_EQ(ReadHeaderRow(sheet, hasVolume, Sjis("日付</small>")), "</small>");
        EXPECT_EQ(Row(sheet, 1), (std::vector<Text>{Sjis("日付"), "", "", "", "", ""}));
        EXPECT_FALSE(hasVolume);
        EXPECT_EQ(sheet.ColCount(), 6);
    }
    {
        SCOPED_TRACE("An empty header cell is read again by every later pass");
        Sheet sheet;
        bool hasVolume = false;
        // The empty cell's value has length 0, so the position moves to its opening tag and no
        // further. The tag stays whole, each later pass finds it again, and H3 is not reached.
        const Text rest = ReadHeaderRow(sheet, hasVolume, Sjis("日付</small><small>H1</small><small></small><small>H3</small>"));
        EXPECT_EQ(Row(sheet, 1, 1, 5), (std::vector<Text>{Sjis("日付"), "H1", "", "", ""}));
        EXPECT_FALSE(hasVolume);
        EXPECT_EQ(rest, "<small></small><small>H3</small>");
    }
    {
        SCOPED_TRACE("Long header texts, double-byte characters cut in the middle");
        Sheet sheet;
        bool hasVolume = false;
        const Text page = Sjis("日付</small><small>始値（円）</small><small>高値（円）</small><small>安値</small>"
                               "<small>終値</small><small>出来高</small><small>調整後終値</small>rest");
        const Text rest = ReadHeaderRow(sheet, hasVolume, page);
        EXPECT_EQ(Row(sheet, 1), (std::vector<Text>{Sjis("日付"), Sjis("始値（円）"), Sjis("高値（円）"), Sjis("安値"),
                                                    Sjis("終値"), Sjis("出来高")}));
        EXPECT_TRUE(hasVolume);
        // 調整後終値 is ten bytes long: seven bytes of the step go on the opening tag and three on the
        // text, which are 調 and the first byte of 整.
        EXPECT_EQ(rest, Sjis("調整後終値</small>rest").substr(3)) << "from the second byte of 整";
    }
    {
        SCOPED_TRACE("Volume header with blanks around it is no volume header");
        Sheet sheet;
        bool hasVolume = true;
        ReadHeaderRow(sheet, hasVolume, Sjis("日付</small><small>a</small><small>b</small><small>c</small><small>d</small><small> 出来高</small>"));
        EXPECT_FALSE(hasVolume);
    }
}

namespace {
// A row is a date, three small values, a bold one and, with volume, two more small ones. The last
// of these has no place in columns 1 to 6 but must be read past, or 106 would be taken for the
// next row's date. The 15 bytes before the first date are what ReadHeaderRow leaves over.
const Text kRowsWithVolume = Sjis(
    "mall>H6</small><small>2008年1月7日</small><small>101</small><small>111</small><small>91</small>"
    "<b>106</b><small>5100</small><small>106</small><small>2008年1月4日</small><small>100</small>"
    "<small>110</small><small>90</small><b>105</b><small>5000</small><small>105</small></table>");
const Text kRowsWithoutVolume = Sjis(
    "mall>H4</small><small>2008年1月7日</small><small>101</small><small>111</small><small>91</small>"
    "<b>106</b><small>2008年1月4日</small><small>100</small><small>110</small><small>90</small><b>105</b>"
    "</table>");
}  // namespace

TEST(ReadPriceRows, ReadsEveryRowAndStopsAtTheEndOfTheTable) {
    for (bool hasVolume : {true, false}) {
        SCOPED_TRACE(hasVolume ? "with volume" : "without volume");
        Sheet sheet;
        // The two rows read fill sheet rows 2 and 3, so this text stands directly below them and
        // would be overwritten if the footer were read as a third row.
        sheet.SetCell(1, 4, "kept");
        ReadPriceRows(sheet, hasVolume, (hasVolume ? kRowsWithVolume : kRowsWithoutVolume) + "<small>footer</small>");
        EXPECT_EQ(sheet.RowCount(), 4) << "rows 2 and 3 show, no empty row after them";
        EXPECT_EQ(sheet.ColCount(), hasVolume ? 7 : 6);
        EXPECT_EQ(Row(sheet, 2), (std::vector<Text>{"2008/1/7", "101", "111", "91", "106", hasVolume ? "5100" : ""}));
        EXPECT_EQ(Row(sheet, 3), (std::vector<Text>{"2008/1/4", "100", "110", "90", "105", hasVolume ? "5000" : ""}));
        EXPECT_EQ(Row(sheet, 4), (std::vector<Text>{"kept", "", "", "", "", ""})) << "nothing after the table is read";
    }
}

// Without an end of the table no row is read, even though closed cells stand in the text. The
// column count is still set from hasVolume, while the row count stays as it was.
TEST(ReadPriceRows, NothingToReadWritesNothing) {
    const Text texts[] = {"", "<small>1</small><b>2</b> and no end of table", "</table><small>after</small>"};
    for (const Text& text : texts) {
        for (bool hasVolume : {true, false}) {
            Sheet sheet;
            sheet.SetRowCount(3);
            ReadPriceRows(sheet, hasVolume, text);
            EXPECT_EQ(sheet.RowCount(), 3);
            EXPECT_EQ(sheet.ColCount(), hasVolume ? 7 : 6) << text;
            for (int c = 1; c <= 6; ++c) EXPECT_EQ(sheet.GetCell(c, 3), "") << text;
        }
    }
}

TEST(ReadPriceRows, ValuesOfAnyFormAreWrittenWhole) {
    Sheet sheet;
    ReadPriceRows(sheet, false,
                  Sjis("<small>2008/1/4</small><small>１，０００円</small><small>a\tb</small><small></small><b>9,999</b></table>"));
    // Only the first value goes through the date rule, which makes 2008/ of 2008/1/4. The others
    // keep their bytes, and the empty cell still takes up its column.
    EXPECT_EQ(Row(sheet, 2, 1, 5), (std::vector<Text>{"2008/", Sjis("１，０００円"), "a\tb", "", "9,999"}));
}

// The product reads by position; the reference copies as it goes. They must
// agree on everything a caller can see.
TEST(Readers, AgreeWithThePlainReadingOnEdgeCases) {
    const Text header = Sjis("<small>日付</small><small>始値</small><small>高値</small><small>安値</small><small>終値</small>");
    // Cutting 15 bytes drops the leftover header cell, so that a whole header can stand in front.
    // The s suffix keeps a NUL inside the page, where a plain literal would end at it.
    const Text pages[] = {
        kVolumePage,
        kPlainPage,
        header + Sjis("<small>出来高</small><small>調整後</small>") + kRowsWithVolume.substr(15),
        header + kRowsWithoutVolume.substr(15),
        header + "<small>1</small></table><small>2</small><b>3</b>",
        header + "<small>1\0</small><small>2</small><b>3</b></table>"s,
        header + "<small>\x81</small><small>\x95<b>x</b>\x95</table><small>y</small></table>",
        header + "\x81\x81<small>a</small>\x81<small>b</small><b>c\x93</b></table>",
        header + "<small>1</small><small>2</small><small>3</small><small>4</small></table>",
        header + "<small>1</small><small>2",
        header + Sjis("<small>2008年1月4日</small><small>1</small><small>2</small><small>3</small><b>4</b>"
                      "<small>5</small><small>6</small>") + "</ta" "ble></table>",
        Sjis("日付</small>"),
        Sjis("日付</small><small></small></table>"),
        "\x93\xFA\x95\x74</small>\0<small>a</small></table>"s,
        "",
    };
    for (const Text& page : pages)
        for (bool hasVolume : {false, true})
            EXPECT_EQ(ReadWithProduct(page, hasVolume), ReadWithReference(page, hasVolume)) << page;
}

// A marker a few bytes on and one far on are found alike: values apart by
// gaps of every length up to well past the first stretch a search looks at,
// of plain bytes or of lead-range bytes (an odd run makes the marker after
// it a trail byte), and the end of the table as far on.
TEST(Readers, AgreeWithThePlainReadingWhateverStandsBetweenTheMarkers) {
    const Text header = Sjis("<small>日付</small><small>始値</small><small>高値</small><small>安値</small><small>終値</small>");
    for (const char filler : {'a', '\x81'}) {
        for (std::size_t gap = 0; gap <= 140; ++gap) {
            const Text between(gap, filler);
            Text page = header;
            for (const char* value : {"1", "2", "3", "4"}) page += "<small>" + between + value + "</small>" + between;
            page += "<b>5</b>" + between + "<small>6</small>" + Text(3 * gap, filler) + "<small>7</small>" + between;
            // The substring is a copy made before the append, so the page holds the same row
            // twice, followed by up to 280 filler bytes before the end of the table.
            page += page.substr(header.size()) + Text(2 * gap, filler) + "</table><small>8</small>";
            for (bool hasVolume : {false, true})
                ASSERT_EQ(ReadWithProduct(page, hasVolume), ReadWithReference(page, hasVolume))
                    << "gap " << gap << " of " << int(static_cast<unsigned char>(filler));
        }
    }
}

namespace {

// Pages made of the markers the readers look for, the bytes that trip the
// text rules (lead bytes, NUL) and ordinary text, in random order.
Text RandomPage(std::mt19937& rng, int tokens) {
    static const Text pieces[] = {
        "<small>", "</small>", "<b>", "</b>", "</table>", "\x93\xFA\x95\x74</small>", "\x8F\x6F\x97\x88\x8D\x82",
        "\x81", "\x95", "\x5C", std::string(1, '\0'), "a", "12", "\x94\x4E", "<", ">", "/", "mall>", "<small",
    };
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    Text page;
    for (int i = 0; i < tokens; ++i) page += pieces[pick(rng)];
    return page;
}

// Pages shaped like the quote server's, then damaged at a few random places.
Text StructuredPage(std::mt19937& rng) {
    std::uniform_int_distribution<int> rows(0, 12), coin(0, 1), small(0, 9);
    const bool volume = coin(rng);
    Text page = "<html><table>" + Sjis("<tr><th><small>日付</small></th><th><small>始値</small></th>"
                                       "<th><small>高値</small></th><th><small>安値</small></th><th><small>終値</small></th>");
    if (volume) page += Sjis("<th><small>出来高</small></th><th><small>調整後終値</small></th>");
    page += "</tr>";
    const int n = rows(rng);
    for (int r = 0; r < n; ++r) {
        page += "<tr><td><small>" + Sjis("2008年" + std::to_string(1 + small(rng)) + "月" + std::to_string(1 + r) + "日") +
                "</small></td>";
        for (int c = 0; c < 3; ++c) page += "<td><small>" + std::to_string(100 * small(rng)) + "</small></td>";
        page += "<td><b>1,0" + std::to_string(small(rng)) + "0</b></td>";
        if (volume) page += "<td><small>5,000</small></td><td><small>1,000</small></td>";
        page += "</tr>";
    }
    page += "</table><p><small>" + Sjis("注記") + "</small><b>!</b></p></html>";
    std::uniform_int_distribution<std::size_t> at(0, page.size());
    const int damage = small(rng) % 4;
    for (int i = 0; i < damage; ++i) {
        // The distribution was set up for the undamaged page, which earlier erasures may have
        // shortened. The remainder brings the position back into 0 to size, the range outside
        // which erase and insert throw std::out_of_range.
        const std::size_t where = at(rng) % (page.size() + 1);
        if (coin(rng))
            page.erase(where, 1 + small(rng));
        else
            page.insert(where, RandomPage(rng, 1));
    }
    return page;
}

}  // namespace

TEST(Readers, AgreeWithThePlainReadingOnGeneratedPages) {
    // The fixed seed gives the same pages on each run with the same standard library. Page i
    // depends on all draws before it, so it cannot be rebuilt from its number alone.
    std::mt19937 rng(20081);
    for (int i = 0; i < 3000; ++i) {
        const Text page = i % 2 ? RandomPage(rng, 1 + i % 60) : StructuredPage(rng);
        // Taking this from i % 3 and the kind of page from i % 2 gives both kinds both flags:
        // pages 0 and 2 are structured, pages 1 and 3 random, and 0 and 3 have volume.
        const bool hasVolume = i % 3 == 0;
        ASSERT_EQ(ReadWithProduct(page, hasVolume), ReadWithReference(page, hasVolume)) << "page " << i;
    }
}
