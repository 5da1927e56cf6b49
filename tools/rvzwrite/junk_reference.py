#!/usr/bin/env python3
"""Independent reference for the RVZ junk generator, written straight from its
description (521-word lagged Fibonacci generator, lags 521 and 32). Run once to
produce the byte vectors pinned in tests/rvz; not used by the build."""

M = 0xFFFFFFFF


def advance(w):
    for i in range(32):
        w[i] ^= w[i + 489]
    for i in range(32, 521):
        w[i] ^= w[i - 32]


def stream(seed, count):
    w = list(seed) + [0] * (521 - 17)
    for i in range(17, 521):
        w[i] = ((w[i - 17] << 23) & M) ^ (w[i - 16] >> 9) ^ w[i - 1]
    for _ in range(4):
        advance(w)
    out = []
    shifts = (24, 18, 8, 0)
    j = 0
    while len(out) < count:
        if j == 2084:
            advance(w)
            j = 0
        out.append((w[j // 4] >> shifts[j % 4]) & 0xFF)
        j += 1
    return bytes(out)


seed = [(i * 0x9E3779B9 + 0x12345678) & M for i in range(17)]
data = stream(seed, 0x8000)
print("first16", data[:16].hex())
print("at100", data[100:116].hex())
print("at2076", data[2076:2092].hex())
print("at32752", data[32752:32768].hex())
