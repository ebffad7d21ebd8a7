#!/usr/bin/env python3
"""Writes the golden packets of the simulated frame from the frame's published
layouts, independently of the C++ encoders. Run from this folder:
    python3 make_golden.py
"""
import math
import struct

LX, LY, AX, AY, STEP, PITCH = 185, 104, 9, 9, 2, 5.4
W, H = LX * PITCH, LY * PITCH


def description_packet():
    block = bytearray(540)
    block[4] = 2
    struct.pack_into('<HH', block, 5, LX, LY)
    block[9], block[10], block[11], block[12], block[13], block[14] = AX + 1, AY + 1, 4, 2, STEP, STEP
    block[15:19] = bytes([46, 46, 46, 47])
    block[75:77] = bytes([52, 52])
    block[401] = 20
    struct.pack_into('<HH', block, 436, 22, 5)
    block[440:453] = b'KSIMB00000001'
    return struct.pack('<I', 0x434F4E46) + bytes([2, 1, 1, 0]) + bytes(block)


class Xorshift32:
    def __init__(self, seed):
        self.x = seed or 1

    def next(self):
        x = self.x
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.x = x
        return x


def offsets():
    return [(i - AX // 2) * STEP for i in range(AX)]


def beam_ends(side, led, off):
    if side == 'x':
        return ((led + 0.5) * PITCH, H), ((led + off + 0.5) * PITCH, 0.0)
    return (W, H - (led + 0.5) * PITCH), (0.0, H - (led + off + 0.5) * PITCH)


def near(a, b, c, r):
    dx, dy = b[0] - a[0], b[1] - a[1]
    t = ((c[0] - a[0]) * dx + (c[1] - a[1]) * dy) / (dx * dx + dy * dy)
    t = min(1.0, max(0.0, t))
    px, py = a[0] + t * dx - c[0], a[1] + t * dy - c[1]
    return px * px + py * py <= r * r


def measurement_frame(seed, touches):
    rng = Xorshift32(seed)
    amb = [8 + rng.next() % 9 for _ in range(LX + LY)]
    lev_x = [[0] * AX for _ in range(LX)]
    lev_y = [[0] * AY for _ in range(LY)]
    for j in range(LX):
        for i in range(AX):
            lev_x[j][i] = 180 + rng.next() % 41
    for j in range(LY):
        for i in range(AY):
            lev_y[j][i] = 180 + rng.next() % 41
    samples = bytearray()
    for side, leds, lev, base in (('x', LX, lev_x, 0), ('y', LY, lev_y, LX)):
        for j in range(leds):
            for i, off in enumerate(offsets()):
                if not 0 <= j + off < leds:
                    samples.append(0)
                    continue
                a = amb[base + j + off]
                a_, b_ = beam_ends(side, j, off)
                blocked = any(near(a_, b_, (x, y), d / 2) for x, y, d in touches)
                samples.append(a + lev[j][i] // 10 if blocked else min(255, a + lev[j][i]))
    return (struct.pack('<IH', 0x11223344, 0) + bytes(amb) + bytes(6) + bytes(samples) +
            bytes(2))


def scramble(x):
    # What the frame sends for byte x.
    return (((x ^ 0x5A) * 0x4F) + 0x3B) & 0xFF


def hid_description_report():
    rec = bytearray(47)
    rec[0:4] = b'\xff\xff' + struct.pack('<H', 43)
    struct.pack_into('<HH', rec, 4, 5400, 5400)
    rec[8:20] = b'KSIMH0000001'
    struct.pack_into('<8H', rec, 20, LX, LY, AX, AY, 20, 20, LX, LY)
    rec[36:42] = bytes([2, 3, 0, 0, 0, 0])
    struct.pack_into('<hh', rec, 42, STEP, STEP)
    rep = bytearray(64)
    rep[0:4] = bytes([3, 0xFF]) + struct.pack('<H', 47)
    rep[4:51] = rec
    return bytes([rep[0]] + [scramble(b) for b in rep[1:]])


def point_packet(points, counter):
    body = b''
    if points:
        body = bytes([len(points), 0])
        for pid, touching, x, y, d in points:
            sx = lambda mm, ext: min(32767, max(0, int(math.floor(32767 * mm / ext + 0.5))))
            body += struct.pack('<BBHHHHHHH', 1 if touching else 0, pid, sx(x, W), sx(y, H),
                                sx(d, W), sx(d, H), 0, 0, 0)
    return struct.pack('<I', 0x50425942) + bytes(4) + body + struct.pack('<HH', counter, 200)


def main():
    files = {
        'description_a.bin': description_packet(),
        'frame_a_finger_300_200.bin': measurement_frame(1, [(300.0, 200.0, 10.0)]),
        'hid_description_b.bin': hid_description_report(),
        'points_b_two.bin': point_packet([(0, True, 300.0, 200.0, 10.0),
                                          (7, False, 999.0, 0.0, 12.5)], 1234),
        'points_b_none.bin': point_packet([], 65535),
    }
    for name, data in files.items():
        with open(name, 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
