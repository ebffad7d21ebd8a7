#!/usr/bin/env python3
"""Writes the golden TUIO datagrams of the tests as commented hex files.

The bytes come straight from the OSC 1.0 layout (big-endian numbers, strings ended by
NUL and padded to 4 bytes, bundles "#bundle" + time tag 1 + size-prefixed elements),
independently of the C++ code under test. Run it in this folder to regenerate.
"""
import struct


def osc_string(text):
    raw = text.encode("ascii") + b"\0"
    return raw + b"\0" * (-len(raw) % 4)


def message(address, *args):
    """args: ('s', str) | ('i', int) | ('f', float)"""
    tags = "," + "".join(kind for kind, _ in args)
    body = b""
    for kind, value in args:
        if kind == "s":
            body += osc_string(value)
        elif kind == "i":
            body += struct.pack(">i", value)
        else:
            body += struct.pack(">f", value)
    return osc_string(address) + osc_string(tags) + body


def bundle(*messages):
    out = b"#bundle\0" + struct.pack(">Q", 1)
    for m in messages:
        out += struct.pack(">i", len(m)) + m
    return out


def alive(profile, ids):
    return message(profile, ("s", "alive"), *[("i", i) for i in ids])


def fseq(profile, frame):
    return message(profile, ("s", "fseq"), ("i", frame))


def cursor_set(s, x, y, xs=0.0, ys=0.0, m=0.0):
    return message("/tuio/2Dcur", ("s", "set"), ("i", s), ("f", x), ("f", y), ("f", xs),
                   ("f", ys), ("f", m))


def write(name, comment, datagrams):
    with open(name, "w") as f:
        f.write("# " + comment + "\n")
        f.write("# One datagram per block; blocks are separated by a line '--'.\n")
        for n, d in enumerate(datagrams):
            if n:
                f.write("--\n")
            for i in range(0, len(d), 16):
                f.write(" ".join("%02x" % b for b in d[i:i + 16]) + "\n")


CUR, OBJ, BLB, RECT = "/tuio/2Dcur", "/tuio/2Dobj", "/tuio/2Dblb", "/tuio/_rect"

write("open_empty_bundles.hex",
      "A sender opened with no items: empty 2Dcur, 2Dobj, _rect and 2Dblb bundles.",
      [bundle(alive(p, []), fseq(p, -1)) for p in (CUR, OBJ, RECT, BLB)])

write("close_empty_bundles.hex",
      "A sender closed: empty 2Dcur, 2Dobj and _rect bundles (no 2Dblb).",
      [bundle(alive(p, []), fseq(p, -1)) for p in (CUR, OBJ, RECT)])

write("first_cursor_frame.hex",
      "Frame 0 with one new cursor at (0.5, 0.25): alive 0, set 0, fseq 0.",
      [bundle(alive(CUR, [0]), cursor_set(0, 0.5, 0.25), fseq(CUR, 0))])

write("lifted_cursor_frame.hex",
      "Frame 1: cursor 0 lifts, cursor 1 rests: alive 1, no set, fseq 1.",
      [bundle(alive(CUR, [1]), fseq(CUR, 1))])

write("cursor_keepalive.hex",
      "An idle frame (2) in a later second of session time: alive 0, fseq 2.",
      [bundle(alive(CUR, [0]), fseq(CUR, 2))])

write("rect_frame.hex",
      "Frame 0 with touch 7 as a rectangle: session 0, x 0.5, y 0.25, width 0.125,"
      " height 0.0625, angle 1.5, extra 0.75, class 2, status 3.",
      [bundle(alive(RECT, [0]),
              message(RECT, ("s", "set"), ("i", 0), ("i", 7), ("f", 0.5), ("f", 0.25),
                      ("f", 0.125), ("f", 0.0625), ("f", 1.5), ("f", 0.75), ("i", 2),
                      ("i", 3)),
              fseq(RECT, 0))])

write("blob_frame.hex",
      "Frame 0 with one new blob: x 0.5, y 0.25, angle 1.5, width 0.125, height 0.0625,"
      " area 0.0078125, speeds 0.",
      [bundle(alive(BLB, [0]),
              message(BLB, ("s", "set"), ("i", 0), ("f", 0.5), ("f", 0.25), ("f", 1.5),
                      ("f", 0.125), ("f", 0.0625), ("f", 0.0078125), ("f", 0.0), ("f", 0.0),
                      ("f", 0.0), ("f", 0.0), ("f", 0.0)),
              fseq(BLB, 0))])

# 30 cursors updated in one frame: 22 sets in the first datagram, 8 in the second.
ids = list(range(30))
sets = [cursor_set(i, (i + 1) / 64.0, 0.5) for i in ids]
first = bundle(alive(CUR, ids), *sets[:22], fseq(CUR, 0))
second = bundle(alive(CUR, ids), *sets[22:], fseq(CUR, 0))
assert len(first) == 1460, len(first)
write("thirty_cursors_frame.hex",
      "Frame 0 with 30 new cursors, cursor i at ((i + 1) / 64, 0.5): the bundle splits"
      " after 22 sets (1460 bytes); both datagrams repeat the full alive list.",
      [first, second])
