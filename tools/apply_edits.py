#!/usr/bin/env python3
"""Applies a list of splice edits to a file without loading it.

Usage: apply_edits.py BASE EDITS OUTPUT

Each line of EDITS is "start length [hex]": the bytes [start, start + length)
of the text edited so far are replaced by the bytes given in hexadecimal
(none for a deletion). The range is clamped to the text. The text is kept
as a list of segments, pieces of the base file or inserted bytes, and the
output is written segment by segment.
"""
import sys


def seg_len(seg):
    return seg[2] if seg[0] == "base" else len(seg[1])


def cut(seg, offset):
    """The segment split at offset into two segments."""
    if seg[0] == "base":
        return ("base", seg[1], offset), ("base", seg[1] + offset, seg[2] - offset)
    return ("text", seg[1][:offset]), ("text", seg[1][offset:])


def splice(segments, start, length, text):
    total = sum(seg_len(s) for s in segments)
    start = min(start, total)
    end = start + min(length, total - start)
    out = []
    pos = 0
    inserted = False
    for seg in segments:
        n = seg_len(seg)
        seg_start, seg_end = pos, pos + n
        pos = seg_end
        if seg_end <= start or seg_start >= end and (inserted or seg_start > start):
            if seg_start >= end and not inserted:
                out.append(("text", text))
                inserted = True
            out.append(seg)
            continue
        if seg_start < start:
            head, seg = cut(seg, start - seg_start)
            out.append(head)
            seg_start = start
        if not inserted:
            out.append(("text", text))
            inserted = True
        if seg_end > end:
            _, tail = cut(seg, end - seg_start)
            out.append(tail)
    if not inserted:
        out.append(("text", text))
    return [s for s in out if seg_len(s) > 0]


def main():
    base_path, edits_path, output_path = sys.argv[1:4]
    with open(base_path, "rb") as base:
        base.seek(0, 2)
        segments = [("base", 0, base.tell())]
        with open(edits_path) as edits:
            for line in edits:
                fields = line.split()
                if not fields:
                    continue
                text = bytes.fromhex(fields[2]) if len(fields) > 2 else b""
                segments = splice(segments, int(fields[0]), int(fields[1]), text)
        with open(output_path, "wb") as out:
            for seg in segments:
                if seg[0] == "text":
                    out.write(seg[1])
                    continue
                base.seek(seg[1])
                left = seg[2]
                while left:
                    chunk = base.read(min(left, 1 << 20))
                    if not chunk:
                        raise SystemExit("base file shorter than expected")
                    out.write(chunk)
                    left -= len(chunk)


if __name__ == "__main__":
    main()
