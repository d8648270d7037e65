#!/usr/bin/env python3
"""Writes Tests/data/cookbook_reference.csv: Audio EQ Cookbook biquads from the published formulas and
small fixed filters, with scipy's responses, the outside reference of the Dravo cookbook and small
filter tests.

Rows (comma separated, no header):
  cookbook,<case>,<mode>,<frequency>,<Q>,<gain dB>,<rate>,<a0>,<a1>,<a2>,<b0>,<b1>,<b2>
      the cookbook's coefficients (a1..b2 divided by a0, a0 as computed; A = 10^(dB/40), the shelves
      with alpha = sin(w0)/(2Q)); modes 1 lowpass, 2 highpass, 3 bandpass (peak gain Q), 4 bandpass
      (0 dB peak), 5 notch, 6 allpass, 7 peaking, 8 low shelf, 9 high shelf.
  cascade,<case>,<n>,<h[n]>
      scipy.signal.sosfilt of five equal sections of the case for a unit impulse, 64 samples.
  small,<case>,<class>,<settings...>
      a small filter's settings; its impulse response follows in "impulse" rows.
  impulse,<case>,<n>,<h[n]>
      scipy.signal.lfilter of the small filter's formulas for a unit impulse, 64 samples.

Regenerate with:  KESMO_REGENERATE_REFERENCES=1 kesmo_unit_tests "[dravo]"
or directly:      python3 Tests/reference/cookbook_reference.py Tests/data/cookbook_reference.csv
"""

import sys

import numpy as np
from scipy import signal


def cookbook(mode, f0, Q, gain_db, fs):
    A = 10 ** (gain_db / 40)
    w0 = 2 * np.pi * f0 / fs
    c, s = np.cos(w0), np.sin(w0)
    alpha = s / (2 * Q)
    sa = 2 * np.sqrt(A) * alpha
    table = {
        1: ((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha),
        2: ((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha),
        3: (s / 2, 0.0, -s / 2, 1 + alpha, -2 * c, 1 - alpha),
        4: (alpha, 0.0, -alpha, 1 + alpha, -2 * c, 1 - alpha),
        5: (1.0, -2 * c, 1.0, 1 + alpha, -2 * c, 1 - alpha),
        6: (1 - alpha, -2 * c, 1 + alpha, 1 + alpha, -2 * c, 1 - alpha),
        7: (1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A),
        8: (A * ((A + 1) - (A - 1) * c + sa), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - sa),
            (A + 1) + (A - 1) * c + sa, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - sa),
        9: (A * ((A + 1) + (A - 1) * c + sa), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - sa),
            (A + 1) - (A - 1) * c + sa, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - sa),
    }
    b0, b1, b2, a0, a1, a2 = table[mode]
    return a0, [a1 / a0, a2 / a0, b0 / a0, b1 / a0, b2 / a0]


def pole(f, fs):
    return np.exp(-2 * np.pi * f / fs)


def lowpass_highpass(fl, fh, fs):
    num, den = np.array([1.0]), np.array([1.0])
    if fl != 0:
        p = pole(fl, fs)
        num, den = num * (1 - p), np.convolve(den, [1, -p])
    if fh != 0:
        q = pole(fh, fs)
        num, den = np.convolve(num, [(1 + q) / 2, -(1 + q) / 2]), np.convolve(den, [1, -q])
    return num, den


def lpf_hpf_apf(fl, fh, fa, fs):
    fl, fh, fa, fs = (float(np.float32(v)) for v in (fl, fh, fa, fs))
    num, den = lowpass_highpass(fl, fh, fs)
    t = np.tan(np.pi * min(fa, 0.4995 * fs) / fs)
    c = (t - 1) / (t + 1)
    return np.convolve(num, [c, 1]), np.convolve(den, [1, c])


def tone_control(fl, gl, fh, gh, fs):
    num, den = np.array([1.0]), np.array([1.0])
    for low, g, f in ((True, gl, fl), (False, gh, fh)):
        if abs(g) < 1e-5:
            continue
        G = np.exp(0.11512925464970228 * g)
        P = 1 / np.sqrt(G)
        t = np.tan(np.pi * min(f, 0.4995 * fs) / fs)
        plain, scaled = (1 - P * t) / (1 + P * t), (1 - P * G * t) / (1 + P * G * t)
        zp, zz = (plain, scaled) if low else (scaled, plain)
        k = (1 + zp) / (1 + zz) if low else (1 - zp) / (1 - zz)
        num, den = np.convolve(num, [k, -k * zz]), np.convolve(den, [1, -zp])
    return num, den


def two_pole_bandpass(fl, fh, fs):
    p, q = pole(fl, fs), pole(fh, fs)
    return np.convolve([1 - p], [(1 + q) / 2, -(1 + q) / 2]), np.convolve([1, -p], [1, -q])


COOKBOOK = [(m, f, Q, g, fs) for m in range(1, 10) for f, Q, g, fs in
            [(1000.0, 0.707, 6.0, 44100.0), (80.0, 2.5, -12.0, 48000.0), (9000.0, 0.5, 3.0, 96000.0)]]

SMALL = [
    ("lowpasshighpass", (20000.0, 20.0, 44100.0)), ("lowpasshighpass", (3000.0, 0.0, 44100.0)),
    ("lowpasshighpass", (0.0, 500.0, 48000.0)), ("lowpasshighpass", (5000.0, 200.0, 96000.0)),
    ("lpfhpfapf", (8000.0, 100.0, 2000.0, 44100.0)), ("lpfhpfapf", (0.0, 0.0, 20000.0, 22050.0)),
    ("lpfhpfapf", (12000.0, 0.0, 500.0, 48000.0)),
    ("tonecontrol", (100.0, 6.0, 8000.0, -4.0, 44100.0)), ("tonecontrol", (300.0, -12.0, 3000.0, 9.0, 96000.0)),
    ("tonecontrol", (150.0, 0.0, 20000.0, 6.0, 32000.0)),
    ("twopolebandpass", (5000.0, 300.0, 44100.0)), ("twopolebandpass", (20000.0, 0.0, 48000.0)),
]


def main(path):
    rows = []
    impulse = np.zeros(64)
    impulse[0] = 1.0

    for i, (m, f, Q, g, fs) in enumerate(COOKBOOK):
        name = f"cookbook{i}"
        a0, c = cookbook(m, f, Q, g, fs)
        rows.append(f"cookbook,{name},{m},{f!r},{Q!r},{g!r},{fs!r},{float(a0)!r}," + ",".join(repr(float(v)) for v in c))
        a1, a2, b0, b1, b2 = c
        sos = np.tile([b0, b1, b2, 1.0, a1, a2], (5, 1))
        for n, v in enumerate(signal.sosfilt(sos, impulse)):
            rows.append(f"cascade,{name},{n},{float(v)!r}")

    functions = {"lowpasshighpass": lowpass_highpass, "lpfhpfapf": lpf_hpf_apf, "tonecontrol": tone_control,
                 "twopolebandpass": two_pole_bandpass}

    for i, (cls, settings) in enumerate(SMALL):
        name = f"small{i}"
        rows.append(f"small,{name},{cls}," + ",".join(repr(v) for v in settings))
        num, den = functions[cls](*settings)
        for n, v in enumerate(signal.lfilter(num, den, impulse)):
            rows.append(f"impulse,{name},{n},{float(v)!r}")

    with open(path, "w") as out:
        out.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "Tests/data/cookbook_reference.csv")
