#!/usr/bin/env python3
"""Reads the device list's rows off a screenshot of the main window.

    list_rows.py SHOT.ppm     prints "ROWS X Y": the rows that carry text, and
                              the centre of the first one (in the shot's pixels)

The list is the one area in the list colour, RGB(177, 151, 240); a row that
holds a report has black text in it (white on the selected row), an empty
list has neither. Rows are the horizontal bands of such text inside that area.
"""
import sys

LILAC = bytes((177, 151, 240))
INKS = (bytes((0, 0, 0)), bytes((255, 255, 255)))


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
    bands, current = [], None
    for y in range(top, bottom + 1):
        inked = any(left <= x <= right for ink in INKS for x in pixel_columns(rows[y], ink))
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
