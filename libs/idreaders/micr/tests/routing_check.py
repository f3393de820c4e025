#!/usr/bin/python3
"""Reads routing numbers, one a line, and prints 'ok' or 'bad' for each by the 3-7-1 checksum."""
import sys

for line in sys.stdin:
    d = line.strip()
    good = len(d) == 9 and d.isdigit() and sum(int(c) * w for c, w in zip(d, [3, 7, 1] * 3)) % 10 == 0
    print("ok" if good else "bad")
