#!/usr/bin/env python3
"""Reads a text export with Python's csv module and prints one line per row: every field as
"=" followed by the hex of its bytes, fields joined by ",". Decoding as Latin-1 keeps every byte
as it is; GBK trail bytes never equal a comma, a quote, CR or LF, so the CSV rules see the same
separators either way."""
import csv
import sys

with open(sys.argv[1], newline="", encoding="latin-1") as f:
    for row in csv.reader(f, strict=True):
        print(",".join("=" + field.encode("latin-1").hex() for field in row))
