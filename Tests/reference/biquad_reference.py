#!/usr/bin/env python3
"""Writes Tests/data/biquad_reference.csv: scipy's s-plane mappings and bilinear transforms of analog
prototypes, and the responses of first- and second-order designs, the outside reference of the Dravo
biquad, one-pole and two-pole tests.

Rows (comma separated, no header):
  root,<prototype>,<transform>,pole|zero,<re>,<im>
      <transform> is "prototype" (the normalised analog prototype, each complex root followed by its
      conjugate, real roots last; zeros at infinity left out) or one of lp, hp, bp, bs (scipy.signal's
      lp2lp_zpk and lp2hp_zpk at wc = 2.5, lp2bp_zpk and lp2bs_zpk at wl = 1, wu = 4) or bilinear
      (bilinear_zpk of the lp result at fs = 3). Zeros at infinity are left out.
  design,<case>,<class>,<mode>,<frequency>,<gain>,<width>,<rate>,<b0>,<b1>,<b2>,<a1>,<a2>
      a design's coefficients in the stage convention (y = b0 x + b1 x1 + b2 x2 + a1 y1 + a2 y2);
      <class> is onepole or twopole; <gain> is linear for onepole and dB for twopole; <width> is the
      bandwidth in octaves, or the radius for the two-pole modes 10 to 13. Class "stage" rows carry
      hand-chosen coefficients.
  magnitude,<case>,<frequency>,<|H|>
      scipy.signal.freqz of the design (signs turned to scipy's) at the frequency, in Hz.
  impulse,<case>,<n>,<h[n]>
      scipy.signal.lfilter of the design for a unit impulse, 48 samples.

Regenerate with:  KESMO_REGENERATE_REFERENCES=1 kesmo_unit_tests "[dravo]"
or directly:      python3 Tests/reference/biquad_reference.py Tests/data/biquad_reference.csv
"""

import sys

import numpy as np
from scipy import signal

PROTOTYPES = {
    "butterworth4": signal.buttap(4),
    "chebychev5": signal.cheb1ap(5, 1.0),
    "elliptic4": signal.ellipap(4, 1.0, 40.0),
    "elliptic5": signal.ellipap(5, 0.5, 50.0),
}


def paired(roots):
    upper = sorted([r for r in roots if r.imag > 1e-12], key=lambda r: (r.real, r.imag))
    real = [complex(r.real, 0.0) for r in roots if abs(r.imag) <= 1e-12]
    out = []
    for r in upper:
        out += [r, r.conjugate()]
    return out + real


def one_pole(mode, fc, G, fs):
    T = 1.0 / fs
    fd = min(fc, 0.4995 * fs)
    if mode == 1:
        x = np.exp(-2 * np.pi * fc * T)
        return [1 - x, 0.0, x]
    if mode == 2:
        x = np.exp(-2 * np.pi * fc * T)
        return [(1 + x) / 2, -(1 + x) / 2, x]
    t = np.tan(np.pi * fd * T)
    if mode == 3:
        b0 = (t - 1) / (t + 1)
        return [b0, 1.0, -b0]
    if mode in (4, 5):
        wa = 2 * fs * t
        bil = lambda s: (1 + s * T / 2) / (1 - s * T / 2)
        if mode == 4:
            zp, zz = bil(-wa / np.sqrt(G)), bil(-wa * np.sqrt(G))
            b0 = abs((1 + zp) / (1 + zz))
        else:
            zz, zp = bil(-wa / np.sqrt(G)), bil(-wa * np.sqrt(G))
            b0 = abs((1 - zp) / (1 - zz))
        return [b0, -zz * b0, zp]
    c = (G - 1) / 2
    if mode == 6:
        k = (t - 1) / (t + 1) if G >= 1 else (t - G) / (t + G)
        return [1 + c + k * c, k + c + k * c, -k]
    if mode == 7:
        if G < 1:
            t *= G
        k = (t - 1) / (t + 1)
        return [1 + c - k * c, k + k * c - c, -k]
    return [1.0, 0.0, 0.0]


def peak(f, gain, bw, fs):
    pi = np.pi
    G = 10 ** (gain / 20)
    fl = f / 2 ** (bw / 2)
    fu = fl * 2 ** bw
    w0 = 2 * pi * f / fs
    dw = 2 * pi * fu / fs - 2 * pi * fl / fs
    off = (w0 * w0 - pi * pi) ** 2

    def nyquist_gain(F, F00, dw):
        t = F00 * pi * pi * dw * dw / F
        return np.sqrt((off + G * G * t) / (off + t))

    F, G00, F00 = abs(G * G - G), abs(G * G - 1), abs(G - 1)
    G1 = nyquist_gain(F, F00, dw)
    GB2 = G * G1
    dw = (2 * pi * (fu - fl) / fs) * np.sqrt((G - 1) * (G * G - G * G1) / ((G * G - G) * (G * G1 - 1)))
    F, F00 = abs(G * G - GB2), abs(GB2 - 1)
    G1 = nyquist_gain(F, F00, dw)
    G01, G11, F01, F11 = abs(G * G - G1), abs(G * G - G1 * G1), abs(GB2 - G1), abs(GB2 - G1 * G1)
    W2 = np.sqrt(G11 / G00) * np.tan(w0 / 2) ** 2
    DW = (1 + np.sqrt(F00 / F11) * W2) * np.tan(dw / 2)
    C = F11 * DW * DW - 2 * W2 * (F01 - np.sqrt(F00 * F11))
    D = 2 * W2 * (G01 - np.sqrt(G00 * G11))
    A = np.sqrt((C + D) / F)
    B = np.sqrt((G * G * C + GB2 * D) / F)
    n = 1 + W2 + A
    return [(G1 + W2 + B) / n, -2 * (G1 - W2) / n, (G1 + W2 - B) / n, 2 * (1 - W2) / n, -(1 + W2 - A) / n]


def two_pole(mode, f, gain, width, fs):
    f = min(f, 0.4995 * fs)
    w = 2 * np.pi * f / fs
    c, s = np.cos(w), np.sin(w)
    if mode == 1:
        return peak(f, gain, width, fs)
    if mode in (2, 3):
        Q = 1 / (2 * np.sinh(np.log(2) / 2 * width))
        A = 10 ** (gain / 40)
        sh = 2 * np.sqrt(A) * s / (2 * Q)
        if mode == 2:
            n = (A + 1) + (A - 1) * c + sh
            return [A * ((A + 1) - (A - 1) * c + sh) / n, 2 * A * ((A - 1) - (A + 1) * c) / n,
                    A * ((A + 1) - (A - 1) * c - sh) / n, 2 * ((A - 1) + (A + 1) * c) / n,
                    -((A + 1) + (A - 1) * c - sh) / n]
        n = (A + 1) - (A - 1) * c + sh
        return [A * ((A + 1) + (A - 1) * c + sh) / n, -2 * A * ((A - 1) + (A + 1) * c) / n,
                A * ((A + 1) + (A - 1) * c - sh) / n, -2 * ((A - 1) - (A + 1) * c) / n,
                -((A + 1) - (A - 1) * c - sh) / n]
    if mode in (4, 6):
        t = np.tan(np.pi * f / fs)
        a1 = (1 - t) / (1 + t)
        if mode == 4:
            g = np.sqrt(1 + a1 * a1 - 2 * a1) / 2
            return [g, g, 0.0, a1, 0.0]
        g = np.sqrt(1 + a1 * a1 + 2 * a1) / 2
        return [g, -g, 0.0, a1, 0.0]
    if mode in (5, 7):
        alpha = s / (2 * 10 ** (gain / 20))
        n = 1 + alpha
        if mode == 5:
            b1 = (1 - c) / n
            return [b1 / 2, b1, b1 / 2, 2 * c / n, (alpha - 1) / n]
        return [(1 + c) / (2 * n), -(1 + c) / n, (1 + c) / (2 * n), 2 * c / n, (alpha - 1) / n]
    if mode in (8, 9):
        alpha = s * np.sinh(np.log(2) / 2 * width * w / s)
        n = 1 + alpha
        if mode == 8:
            return [1 / n, -2 * c / n, 1 / n, 2 * c / n, (alpha - 1) / n]
        return [s / 2 / n, 0.0, -s / 2 / n, 2 * c / n, (alpha - 1) / n]
    r = width
    rl = r if abs(r) <= 0.999999 else np.copysign(0.999999, r)
    if mode == 10:
        return [1.0, 0.0, 0.0, rl, 0.0]
    if mode == 11:
        return [1.0, -r, 0.0, 0.0, 0.0]
    if mode == 12:
        return [1.0, 0.0, 0.0, 2 * rl * c, -rl * rl]
    if mode == 13:
        return [1.0, -2 * r * c, r * r, 0.0, 0.0]
    return [1.0, 0.0, 0.0, 0.0, 0.0]


ONE_POLE = [(m, fc, G, fs) for m, fc, G, fs in [
    (1, 1000.0, 1.0, 44100.0), (2, 150.0, 1.0, 44100.0), (3, 3000.0, 1.0, 48000.0),
    (4, 500.0, 4.0, 44100.0), (4, 500.0, 0.25, 96000.0), (5, 5000.0, 4.0, 44100.0),
    (5, 20000.0, 0.3, 22050.0), (6, 800.0, 2.5, 44100.0), (6, 800.0, 0.4, 44100.0),
    (7, 6000.0, 3.0, 44100.0), (7, 6000.0, 0.5, 44100.0), (3, 20000.0, 1.0, 8000.0)]]

TWO_POLE = [
    (1, 1000.0, 6.0, 1.0, 44100.0), (1, 1000.0, -6.0, 1.0, 44100.0), (1, 200.0, 18.0, 0.5, 48000.0),
    (1, 8000.0, -12.0, 2.0, 44100.0), (1, 3000.0, 9.0, 1.5, 8000.0), (2, 300.0, 9.0, 1.0, 44100.0),
    (3, 4000.0, -9.0, 2.0, 44100.0), (4, 2000.0, 0.0, 1.0, 44100.0), (4, 20000.0, 0.0, 1.0, 22050.0),
    (5, 1500.0, 6.0, 1.0, 44100.0), (6, 300.0, 0.0, 1.0, 44100.0), (7, 700.0, -3.0, 1.0, 96000.0),
    (8, 1000.0, 0.0, 1.0, 44100.0), (9, 2500.0, 0.0, 0.5, 44100.0), (10, 1000.0, 0.0, 0.7, 44100.0),
    (11, 1000.0, 0.0, -0.5, 44100.0), (12, 3000.0, 0.0, 0.95, 44100.0), (13, 500.0, 0.0, 1.2, 44100.0)]

STAGES = [(0.3, -0.2, 0.1, 1.2, -0.5), (1.0, 2.0, 1.0, -0.4, -0.3)]


def main(path):
    rows = []

    for name, (z, p, _) in PROTOTYPES.items():
        z, p = paired(z), paired(p)
        results = {"prototype": (z, p)}
        results["lp"] = signal.lp2lp_zpk(z, p, 1.0, 2.5)[:2]
        results["hp"] = signal.lp2hp_zpk(z, p, 1.0, 2.5)[:2]
        results["bp"] = signal.lp2bp_zpk(z, p, 1.0, 2.0, 3.0)[:2]
        results["bs"] = signal.lp2bs_zpk(z, p, 1.0, 2.0, 3.0)[:2]
        results["bilinear"] = signal.bilinear_zpk(*signal.lp2lp_zpk(z, p, 1.0, 2.5), 3.0)[:2]
        for transform, (zeros, poles) in results.items():
            for kind, roots in (("pole", poles), ("zero", zeros)):
                for r in roots:
                    rows.append(f"root,{name},{transform},{kind},{float(np.real(r))!r},{float(np.imag(r))!r}")

    cases = []
    for i, (m, fc, G, fs) in enumerate(ONE_POLE):
        b0, b1, a1 = one_pole(m, fc, G, fs)
        cases.append((f"onepole{i}", "onepole", m, fc, G, 0.0, fs, [b0, b1, 0.0, a1, 0.0]))
    for i, (m, f, g, width, fs) in enumerate(TWO_POLE):
        cases.append((f"twopole{i}", "twopole", m, f, g, width, fs, two_pole(m, f, g, width, fs)))
    for i, c in enumerate(STAGES):
        cases.append((f"stage{i}", "stage", 0, 0.0, 0.0, 0.0, 44100.0, list(c)))

    for name, cls, m, f, g, width, fs, c in cases:
        rows.append(f"design,{name},{cls},{m},{f!r},{g!r},{width!r},{fs!r}," + ",".join(repr(float(v)) for v in c))
        b, a = c[:3], [1.0, -c[3], -c[4]]
        freqs = [0.0, 50.0, 707.1067811865476, 1000.0, 1414.213562373095, 5000.0, 0.3 * fs, 0.5 * fs]
        _, h = signal.freqz(b, a, worN=freqs, fs=fs)
        for fr, value in zip(freqs, np.abs(h)):
            rows.append(f"magnitude,{name},{fr!r},{float(value)!r}")
        x = np.zeros(48)
        x[0] = 1.0
        for n, value in enumerate(signal.lfilter(b, a, x)):
            rows.append(f"impulse,{name},{n},{float(value)!r}")

    with open(path, "w") as out:
        out.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "Tests/data/biquad_reference.csv")
