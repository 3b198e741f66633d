#!/usr/bin/env python3
"""Reads the device list's rows off a screenshot of the main window.

    list_rows.py SHOT.ppm     prints "ROWS X Y": the rows that carry text, and
                              the centre of the first one (in the shot's pixels)

The list is the one area in the list colour, RGB(177, 151, 240); a row that
holds a report has dark text in its first visible column (light on the
selected row), an empty list has none. Rows are the horizontal bands of such
text in that column.
"""
import sys

LILAC = bytes((177, 151, 240))
COLUMN = 100  # the first visible column's width: the terminal's address is always there


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise SystemExit("list_rows: not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos + 1:pos + 1 + width * height * 3]


def pixel_columns(row, colour):
    """x of every pixel of `colour` in one image row."""
    found, start = [], 0
    while True:
        i = row.find(colour, start)
        if i < 0:
            return found
        if i % 3 == 0:
            found.append(i // 3)
            start = i + 3
        else:
            start = i + 1


def is_ink(rgb):
    """Text, dark or light; not the list colour, the selection or a grid line."""
    return max(rgb) < 60 or min(rgb) > 225


def main():
    width, height, pixels = read_ppm(sys.argv[1])
    stride = width * 3
    rows = [pixels[y * stride:(y + 1) * stride] for y in range(height)]
    lilac_rows = [y for y in range(height) if LILAC in rows[y]]
    if not lilac_rows:
        print("0 0 0")
        return
    top, bottom = lilac_rows[0], lilac_rows[-1]
    xs = [x for y in (top, (top + bottom) // 2, bottom) for x in pixel_columns(rows[y], LILAC)]
    left, right = min(xs), max(xs)
    # Selected rows at the top are in the selection colour, not the list's: go up
    # over them to the headings, the first few grey lines in a row (a grid line is one).
    probe, grey = left + COLUMN // 2, 0
    y = top - 1
    while y >= 0 and grey < 3:
        r, g, b = rows[y][probe * 3:probe * 3 + 3]
        grey = grey + 1 if r == g == b else 0
        y -= 1
    top = y + 1 + grey
    bands, current = [], None
    # A few pixels in from the column's edges, where grid lines and a focus frame's sides would join the rows.
    first, last = left + 4, min(left + COLUMN - 4, right)
    for y in range(top, bottom + 1):
        segment = rows[y][first * 3:(last + 1) * 3]
        inked = any(is_ink(segment[i:i + 3]) for i in range(0, len(segment), 3))
        if inked and current is None:
            current = [y, y]
        elif inked:
            current[1] = y
        elif current is not None:
            bands.append(current)
            current = None
    if current is not None:
        bands.append(current)
    if not bands:
        print("0 0 0")
        return
    first = bands[0]
    print(len(bands), left + 60, (first[0] + first[1]) // 2)


if __name__ == "__main__":
    main()
