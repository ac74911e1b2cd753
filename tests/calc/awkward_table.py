"""A table of hostile and awkward cells, and what a spreadsheet must make of each.

Shared by calc_paste.py and gnumeric_paste.py. Every cell is in CP932, so it
reaches the sheet unchanged.
"""

import datetime
import re

NULL_DATE = datetime.date(1899, 12, 30)  # serial number 0 in both spreadsheets

WIDE_ROW = 2000


def rows():
    """The table: formulas in every spelling, decimals, blanks, and a row of 2,000 cells."""
    return [
        ["日付", "=1+1", "+1+1", "-1+1", "@SUM(1,1)", "=A1", " =1+1", "\u3000=1+1"],
        ["2008/5/20", "38,123.45", "1,234.5", "-1,234.25", "12.5", "512", '=INFO("system")',
         '=HYPERLINK("http://127.0.0.1:9/?"&C2,"click")'],
        ['=WEBSERVICE("http://127.0.0.1:9/")', '=DDE("soffice";"/etc/passwd";"A1")', "=cmd|' /C calc'!A0",
         "a  b", "  lead", "trail  ", "'quoted", 'a";b;;c'],
        ["1/4", "TRUE", "1e5", "<b>x</b>", "{\\rtf1 \\b x}", "&amp;", "http://127.0.0.1:9/", "　",
         "12345678901234567890", 'x";E1+1;K2', '</gnm:Cell><gnm:Cell Row="9" Col="0">=1+1'],
        [str(i) if i % 2 else f"=A{i}" for i in range(WIDE_ROW)],
    ]


_DATE = re.compile(r"^(\d{4})/(\d{1,2})/(\d{1,2})$")
_NUMBER = re.compile(r"^[+-]?(\d{1,3}(,\d{3})+|\d+)(\.\d+)?$")


def expected(text):
    """("date", serial), ("number", value), ("text", text) or ("empty", None) for one cell."""
    if not text:
        return ("empty", None)
    date = _DATE.match(text)
    if date:
        year, month, day = map(int, date.groups())
        try:
            return ("date", (datetime.date(year, month, day) - NULL_DATE).days)
        except ValueError:
            return ("text", text)
    if _NUMBER.match(text) and sum(ch.isdigit() for ch in text) <= 15:  # what a double holds exactly
        return ("number", float(text.replace(",", "")))
    return ("text", text)
