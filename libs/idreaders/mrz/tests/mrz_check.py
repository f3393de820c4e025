#!/usr/bin/python3
"""Check digits of machine-readable zones.

Reads one zone per line from the file given: the layout (TD1, TD2, TD3, VA
for a 2 x 44 visa, VB for a 2 x 36 visa, FR for the French identity card) and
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


def classes_hold(text, spec):
    """spec: (from, to, kind) with kind 'd' digits, 'a' letters or filler."""
    for a, b, kind in spec:
        for c in text[a:b]:
            if kind == "d" and not c.isdigit():
                return False
            if kind == "a" and not ("A" <= c <= "Z" or c == "<"):
                return False
    return True


def check(layout, lines):
    sizes = {"TD3": (2, 44), "VA": (2, 44), "TD2": (2, 36), "VB": (2, 36), "FR": (2, 36), "TD1": (3, 30)}
    if layout not in sizes:
        return False
    count, width = sizes[layout]
    if len(lines) != count or any(len(l) != width for l in lines):
        return False
    composite = None
    if layout in ("TD3", "VA", "TD2", "VB"):
        l2 = lines[1]
        pairs = [(l2[0:9], l2[9]), (l2[13:19], l2[19]), (l2[21:27], l2[27])]
        kinds = [(9, 10, "d"), (10, 13, "a"), (13, 20, "d"), (20, 21, "a"), (21, 28, "d")]
        if layout == "TD3":
            pairs.append((l2[28:42], l2[42]))
            composite = (l2[0:10] + l2[13:20] + l2[21:43], l2[43])
        elif layout == "TD2":
            composite = (l2[0:10] + l2[13:20] + l2[21:35], l2[35])
        text = l2
    elif layout == "FR":
        l1, l2 = lines
        pairs = [(l2[0:12], l2[12]), (l2[27:33], l2[33])]
        composite = (l1 + l2[0:35], l2[35])
        kinds = [(0, 4, "d"), (7, 13, "d"), (13, 27, "a"), (27, 34, "d"), (34, 35, "a"), (35, 36, "d")]
        text = l2
    else:
        l1, l2 = lines[0], lines[1]
        pairs = [(l1[5:14], l1[14]), (l2[0:6], l2[6]), (l2[8:14], l2[14])]
        composite = (l1[5:30] + l2[0:7] + l2[8:15] + l2[18:29], l2[29])
        kinds = [(0, 7, "d"), (7, 8, "a"), (8, 15, "d"), (15, 18, "a"), (29, 30, "d")]
        text = l2
    if not classes_hold(lines[0], [(0, 5, "a")]) or not classes_hold(text, kinds):
        return False
    try:
        if not all(holds(f, c) for f, c in pairs):
            return False
        return composite is None or digit(composite[0]) == composite[1]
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
