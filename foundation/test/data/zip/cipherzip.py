#!/usr/bin/env python3
"""Writes a ZIP archive with the traditional PKWARE encryption, independently of the
suite's own writer: cipherzip.py OUT PASSWORD [--descriptor] NAME=FILE...

Entries are deflated (raw, zlib level 6). Without --descriptor the check byte is the
high byte of the CRC and the local header carries the sizes; with it, flag bit 3 is
set, the check byte is the high byte of the DOS time and a data descriptor follows."""
import os
import struct
import sys
import zlib


def crc_table():
    t = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        t.append(c)
    return t


T = crc_table()


class Cipher:
    def __init__(self, pwd):
        self.k = [0x12345678, 0x23456789, 0x34567890]
        for c in pwd:
            self.step(c)

    def step(self, b):
        k = self.k
        k[0] = T[(k[0] ^ b) & 0xFF] ^ (k[0] >> 8)
        k[1] = ((k[1] + (k[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k[2] = T[(k[2] ^ (k[1] >> 24)) & 0xFF] ^ (k[2] >> 8)

    def enc(self, data):
        out = bytearray()
        for b in data:
            t = (self.k[2] & 0xFFFF) | 2
            out.append(b ^ (((t * (t ^ 1)) >> 8) & 0xFF))
            self.step(b)
        return bytes(out)


def main():
    out, pwd = sys.argv[1], sys.argv[2].encode()
    descriptor = '--descriptor' in sys.argv
    pairs = [a.split('=', 1) for a in sys.argv[3:] if a != '--descriptor']
    dos_time, dos_date = (13 << 11) | (37 << 5) | 21, ((2024 - 1980) << 9) | (5 << 5) | 17
    body, central = bytearray(), bytearray()
    for name, path in pairs:
        data = open(path, 'rb').read()
        crc = zlib.crc32(data)
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        packed = c.compress(data) + c.flush()
        check = (dos_time >> 8) if descriptor else (crc >> 24)
        head = bytes(os.urandom(11)) + bytes([check])
        enc = Cipher(pwd).enc(head + packed)
        flags = 1 | (8 if descriptor else 0)
        nb = name.encode()
        offset = len(body)
        lc, lcs, lus = (0, 0, 0) if descriptor else (crc, len(enc), len(data))
        body += struct.pack('<IHHHHHIIIHH', 0x04034B50, 20, flags, 8, dos_time, dos_date,
                            lc, lcs, lus, len(nb), 0) + nb + enc
        if descriptor:
            body += struct.pack('<IIII', 0x08074B50, crc, len(enc), len(data))
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014B50, 20, 20, flags, 8, dos_time,
                               dos_date, crc, len(enc), len(data), len(nb), 0, 0, 0, 0, 0,
                               offset) + nb
    end = struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, len(pairs), len(pairs), len(central),
                      len(body), 0)
    with open(out, 'wb') as f:
        f.write(bytes(body) + bytes(central) + end)


main()
