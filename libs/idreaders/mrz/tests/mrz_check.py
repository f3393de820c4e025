#!/usr/bin/python3
"""Check digits of machine-readable zones.

Reads one zone per line from the file given: the layout (TD1, TD2, TD3) and
the zone's lines separated by spaces. Prints 1 when every check digit of the
zone (the composite one included) holds, else 0, one answer per line.
"""
import sys

WEIGHTS = (7, 3, 1)


def value(c):
    if c.isdigit():
        return int(c)
    if "A" <= c <= "Z":
        return ord(c) - 55
    if c == "<":
        return 0
    raise ValueError(c)


def digit(field):
    return str(sum(value(c) * WEIGHTS[i % 3] for i, c in enumerate(field)) % 10)


def holds(field, cd):
    # An empty optional field may carry a filler as its digit.
    if cd == "<":
        return set(field) == {"<"}
    return digit(field) == cd


def check(layout, lines):
    if layout == "TD3":
        if len(lines) != 2 or any(len(l) != 44 for l in lines):
            return False
        l2 = lines[1]
        pairs = [(l2[0:9], l2[9]), (l2[13:19], l2[19]), (l2[21:27], l2[27]), (l2[28:42], l2[42])]
        composite = (l2[0:10] + l2[13:20] + l2[21:43], l2[43])
    elif layout == "TD2":
        if len(lines) != 2 or any(len(l) != 36 for l in lines):
            return False
        l2 = lines[1]
        pairs = [(l2[0:9], l2[9]), (l2[13:19], l2[19]), (l2[21:27], l2[27])]
        composite = (l2[0:10] + l2[13:20] + l2[21:35], l2[35])
    else:
        if len(lines) != 3 or any(len(l) != 30 for l in lines):
            return False
        l1, l2 = lines[0], lines[1]
        pairs = [(l1[5:14], l1[14]), (l2[0:6], l2[6]), (l2[8:14], l2[14])]
        composite = (l1[5:30] + l2[0:7] + l2[8:15] + l2[18:29], l2[29])
    try:
        return all(holds(f, c) for f, c in pairs) and digit(composite[0]) == composite[1]
    except ValueError:
        return False


def main():
    with open(sys.argv[1], encoding="ascii") as f:
        for row in f:
            parts = row.split()
            if not parts:
                continue
            print(1 if check(parts[0], parts[1:]) else 0)


if __name__ == "__main__":
    main()
