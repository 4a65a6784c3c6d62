#!/usr/bin/env python3
"""A page file's pages as CSV, written the straightforward way: each 109-byte record unpacked with
struct and written with the csv module. The yardstick for `tallimor --export`, which must give
the same bytes.

    bench/export_pages.py PAGEFILE > pages.csv
"""
import codecs
import csv
import datetime
import decimal
import struct
import sys

RECORD = struct.Struct("<hdi15s15s15s50s")
NO_DATE = -53688
EPOCH = datetime.date(1899, 12, 30)
FIRST_DAY = (datetime.date(100, 1, 1) - EPOCH).days
LAST_DAY = (datetime.date(9999, 12, 31) - EPOCH).days
FOUR_PLACES = decimal.Decimal("0.0001")
# windows-1252; the five bytes it leaves undefined stand for themselves.
codecs.register_error("as_latin1", lambda e: (e.object[e.start:e.end].decode("latin-1"), e.end))


def amount(value):
    if value < 0:
        magnitude = amount(-value)
        return "-" + magnitude if magnitude else ""
    if not value > 0:
        return ""
    try:
        units = decimal.Decimal(repr(value)).quantize(FOUR_PLACES, rounding=decimal.ROUND_HALF_UP)
    except decimal.InvalidOperation:
        return ""
    if units == 0 or units > decimal.Decimal(2**63 - 1) / 10000:
        return ""
    text = format(units, "f")
    return text.rstrip("0").rstrip(".") if "." in text else text


def date(day):
    if day == NO_DATE or not FIRST_DAY <= day <= LAST_DAY:
        return ""
    return (EPOCH + datetime.timedelta(days=day)).isoformat()


def text(raw):
    return raw.decode("cp1252", errors="as_latin1").replace("\0", " ").rstrip(" ")


def main():
    out = csv.writer(open(sys.stdout.fileno(), "w", encoding="utf-8", newline="", closefd=False),
                     lineterminator="\r\n")
    out.writerow(["Page", "Number", "TotalAmount", "Date",
                  "ProfitText", "PurchaseText", "RecentText", "OwnedText"])
    with open(sys.argv[1], "rb") as pages:
        page = 0
        while True:
            record = pages.read(RECORD.size)
            if len(record) < RECORD.size:
                break
            page += 1
            number, total, day, profit, purchase, recent, owned = RECORD.unpack(record)
            out.writerow([page, number, amount(total), date(day),
                          text(profit), text(purchase), text(recent), text(owned)])


if __name__ == "__main__":
    main()
