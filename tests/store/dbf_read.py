#!/usr/bin/python3
"""Prints a dBASE table as another program sees it, through dbfread.

Usage: dbf_read.py TABLE.dbf
One line per record, live records first and then deleted ones, as
"live|" or "deleted|" followed by NAME=ascii(value) pairs joined by "|".
"""
import sys

from dbfread import DBF

table = DBF(sys.argv[1], load=True, char_decode_errors='strict')
print("fields|" + "|".join(f"{f.name}:{f.type}:{f.length}:{f.decimal_count}"
                           for f in table.fields))
for kind, records in (("live", table.records), ("deleted", table.deleted)):
    for record in records:
        print(kind + "|" + "|".join(f"{k}={ascii(v)}" for k, v in record.items()))
