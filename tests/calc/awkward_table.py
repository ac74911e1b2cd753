"""A table of hostile and awkward cells, and what a spreadsheet must make of each.

Shared by calc_paste.py and gnumeric_paste.py. Every cell is in CP932, so it
reaches the sheet unchanged.
"""

import datetime
import re

NULL_DATE = datetime.date(1899, 12, 30)  # serial number 0 in both spreadsheets

WIDE_ROW = 2000
TOO_WIDE = 20000  # cells in the row that a cell full of TABs makes
MAX_ROWS, MAX_COLUMNS = 1048576, 16384  # what a sheet of either spreadsheet holds

CALC, GNUMERIC = "calc", "gnumeric"
# The first day each spreadsheet shows as the day it is: Calc counts the days
# before the Gregorian reform in the Julian calendar, Gnumeric's dates start
# in March 1900.
FIRST_DATE = {CALC: datetime.date(1582, 10, 15), GNUMERIC: datetime.date(1900, 3, 1)}
# The characters each one's typed form cannot carry: they arrive as their
# control pictures (U+2400 + the character, U+2421 for DEL).
STAND_INS = {CALC: "\0\x1b", GNUMERIC: "".join(chr(c) for c in range(0x20) if chr(c) not in "\t\n\r") + "\x7f"}


def rows():
    """The table: formulas in every spelling, decimals, blanks, a row of 2,000 cells, control characters,
    early dates and a row wider than a sheet."""
    return [
        ["日付", "=1+1", "+1+1", "-1+1", "@SUM(1,1)", "=A1", " =1+1", "\u3000=1+1"],
        ["2008/5/20", "38,123.45", "1,234.5", "-1,234.25", "12.5", "512", '=INFO("system")',
         '=HYPERLINK("http://127.0.0.1:9/?"&C2,"click")'],
        ['=WEBSERVICE("http://127.0.0.1:9/")', '=DDE("soffice";"/etc/passwd";"A1")', "=cmd|' /C calc'!A0",
         "a  b", "  lead", "trail  ", "'quoted", 'a";b;;c'],
        ["1/4", "TRUE", "1e5", "<b>x</b>", "{\\rtf1 \\b x}", "&amp;", "http://127.0.0.1:9/", "　",
         "12345678901234567890", 'x";E1+1;K2', '</gnm:Cell><gnm:Cell Row="9" Col="0">=1+1'],
        [str(i) if i % 2 else f"=A{i}" for i in range(WIDE_ROW)],
        # Control characters beside formulas: the table still goes in the typed
        # forms, never through a text import. ESC " :" is a line break in SYLK.
        ["\x1b :=1+1", "a\0b", "=2+2\x01", "\x08\x0b\x0c", "\x1f\x7f", "\x1b[31mred", "=HYPERLINK(\"x\")\x07"],
        # Dates before and at the first one each spreadsheet shows as itself.
        ["0001/1/1", "1000/3/1", "1582/10/10", "1582/10/14", "1582/10/15", "1900/2/28", "1900/3/1", "9999/12/31"],
        # One cell of TABs: more columns than a sheet holds.
        ["too wide", "\t".join(str(i) if i % 2 else f"=A{i}" for i in range(TOO_WIDE))],
    ]


def long_rows():
    """A table whose one cell of line breaks makes one line more than a sheet holds, the last that fits
    and the one beyond it filled."""
    return [["top"], ["\n" * (MAX_ROWS - 2) + "last\nbeyond"]]


def _lines(table):
    """The table's tab-separated lines as a spreadsheet splits them."""
    plain = "\r\n".join("\t".join(row) for row in table)
    return re.split(r"\r\n|\r|\n", plain) if plain else []


def pasted(table):
    """The rows of cells a spreadsheet makes of the table's tab-separated lines, cut to what a sheet holds."""
    return [line.split("\t")[:MAX_COLUMNS] for line in _lines(table)[:MAX_ROWS]]


def cut(table):
    """True when the table has more rows or columns than a sheet holds."""
    lines = _lines(table)
    return len(lines) > MAX_ROWS or any(line.count("\t") >= MAX_COLUMNS for line in lines)


_DATE = re.compile(r"^(\d{4})/(\d{1,2})/(\d{1,2})$")
_NUMBER = re.compile(r"^[+-]?(\d{1,3}(,\d{3})+|\d+)(\.\d+)?$")


def expected(text, spreadsheet):
    """("date", serial), ("number", value), ("text", text) or ("empty", None) for one cell in that spreadsheet."""
    if not text:
        return ("empty", None)
    shown = "".join(("\u2421" if ch == "\x7f" else chr(0x2400 + ord(ch))) if ch in STAND_INS[spreadsheet] else ch
                    for ch in text)
    date = _DATE.match(text)
    if date:
        year, month, day = map(int, date.groups())
        try:
            when = datetime.date(year, month, day)
        except ValueError:
            return ("text", shown)
        return ("date", (when - NULL_DATE).days) if when >= FIRST_DATE[spreadsheet] else ("text", shown)
    if _NUMBER.match(text) and sum(ch.isdigit() for ch in text) <= 15:  # what a double holds exactly
        return ("number", float(text.replace(",", "")))
    return ("text", shown)
