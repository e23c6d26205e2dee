#!/usr/bin/env python3
"""Judges the binary archive's integer encodings.

   tools/archive_integers.py VALUES BYTES

VALUES holds one record a line: "MODE KIND VALUE" (MODE fixed or compact,
KIND u8 u16 s16 u32 s32 u64, VALUE the integer as the program holds it,
signed kinds negative where they are). BYTES is what the archive wrote for
those records, in order. The bytes are encoded here from the values alone
(big-endian, unsigned LEB128, or signed LEB128 of the value zero-extended
to 64 bits) and compared with BYTES, then BYTES is decoded again (fixed by
int.from_bytes, compact as an unsigned LEB128 number keeping the low bits).
Prints "ok N" or the first difference and exits 1.
"""
import sys

WIDTH = {"u8": 8, "u16": 16, "s16": 16, "u32": 32, "s32": 32, "u64": 64}


def uleb(v):
    out = bytearray()
    while True:
        b = v & 0x7F
        v >>= 7
        if v:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def sleb(v):
    out = bytearray()
    while True:
        b = v & 0x7F
        v >>= 7
        if (v == 0 and not b & 0x40) or (v == -1 and b & 0x40):
            out.append(b)
            return bytes(out)
        out.append(b | 0x80)


def main():
    records = [line.split() for line in open(sys.argv[1], encoding="ascii") if line.strip()]
    data = open(sys.argv[2], "rb").read()
    expected = bytearray()
    for mode, kind, text in records:
        w = WIDTH[kind]
        v = int(text) & ((1 << w) - 1)
        if mode == "fixed":
            expected += v.to_bytes(w // 8, "big")
        elif kind.startswith("s"):
            expected += sleb(v)
        else:
            expected += uleb(v)
    if bytes(expected) != data:
        at = next((i for i in range(min(len(data), len(expected))) if data[i] != expected[i]),
                  min(len(data), len(expected)))
        print(f"bytes differ at {at}: {len(data)} written, {len(expected)} expected")
        return 1
    pos = 0
    for mode, kind, text in records:
        w = WIDTH[kind]
        want = int(text) & ((1 << w) - 1)
        if mode == "fixed":
            got = int.from_bytes(data[pos:pos + w // 8], "big")
            pos += w // 8
        else:
            got, shift = 0, 0
            while True:
                b = data[pos]
                pos += 1
                got |= (b & 0x7F) << shift
                shift += 7
                if b < 0x80:
                    break
            got &= (1 << w) - 1
        if got != want:
            print(f"record {mode} {kind} {text} decodes as {got}")
            return 1
    print(f"ok {len(records)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
