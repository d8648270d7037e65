#!/usr/bin/env python3
"""Writes Tests/data/high_order_reference.csv: scipy's digital Butterworth, Chebychev, inverse
Chebychev, elliptic and Bessel designs, the outside reference of the high-order equaliser tests.

Rows (comma separated, no header):
  eq,<method 1..5>,<mode 1..4>,<order>,<rate Hz>,<corner or lower edge Hz>,<upper edge Hz>,<freq Hz>,<dB>
      |H| in dB of scipy.signal's butter, cheby1, ellip and bessel (norm="phase") as lowpass (1),
      highpass (2), bandpass (3) and bandstop (4), ripple 1 dB, rejection 60 dB, digital designs at
      the given rate. The inverse Chebychev (3) comes from cheb2ap rescaled so that its -10 log10 (2) dB
      point sits at 1 rad/s (the corner convention of the other methods), then mapped and
      bilinear-transformed with scipy's zpk functions at the same prewarped edges.

Regenerate with:  KESMO_REGENERATE_REFERENCES=1 kesmo_unit_tests "[dsp]"
or directly:      python3 Tests/reference/high_order_reference.py Tests/data/high_order_reference.csv
"""

import sys

import numpy as np
from scipy import optimize, signal

RIPPLE = 1.0
REJECTION = 60.0
RATES = (44100.0, 96000.0)
ORDERS = (3, 4)
CORNER = 1000.0
BAND = (500.0, 2000.0)
TYPES = {1: "lowpass", 2: "highpass", 3: "bandpass", 4: "bandstop"}


def prewarp(f, fs):
    return 2.0 * fs * np.tan(np.pi * f / fs)


def inverse_chebychev(order, mode, fs, edges):
    z, p, k = signal.cheb2ap(order, REJECTION)
    half_power = 10.0 ** (-10.0 * np.log10(2.0) / 20.0)

    def excess(w):
        return abs(np.prod(1j * w - z) / np.prod(1j * w - p) * k) - half_power

    w3 = optimize.brentq(excess, 1e-3, 1.0, xtol=1e-15)
    z, p, k = signal.lp2lp_zpk(z, p, k, 1.0 / w3)
    if mode in (1, 2):
        wc = prewarp(edges, fs)
        z, p, k = (signal.lp2lp_zpk if mode == 1 else signal.lp2hp_zpk)(z, p, k, wc)
    else:
        wl, wu = prewarp(edges[0], fs), prewarp(edges[1], fs)
        mapping = signal.lp2bp_zpk if mode == 3 else signal.lp2bs_zpk
        z, p, k = mapping(z, p, k, np.sqrt(wl * wu), wu - wl)
    return signal.bilinear_zpk(z, p, k, fs)


def design(method, order, mode, fs):
    edges = CORNER if mode in (1, 2) else list(BAND)
    btype = TYPES[mode]
    if method == 1:
        return signal.butter(order, edges, btype, fs=fs, output="zpk")
    if method == 2:
        return signal.cheby1(order, RIPPLE, edges, btype, fs=fs, output="zpk")
    if method == 3:
        return inverse_chebychev(order, mode, fs, edges)
    if method == 4:
        return signal.ellip(order, RIPPLE, REJECTION, edges, btype, fs=fs, output="zpk")
    return signal.bessel(order, edges, btype, fs=fs, output="zpk", norm="phase")


def main(path):
    rows = []
    for fs in RATES:
        freqs = np.geomspace(20.0, 0.45 * fs, 24)
        for method in range(1, 6):
            for mode in TYPES:
                for order in ORDERS:
                    z, p, k = design(method, order, mode, fs)
                    _, h = signal.freqz_zpk(z, p, k, worN=freqs, fs=fs)
                    lo, hi = (CORNER, 0.0) if mode in (1, 2) else BAND
                    for f, v in zip(freqs, h):
                        db = 20.0 * np.log10(max(abs(v), 1e-300))
                        rows.append(f"eq,{method},{mode},{order},{fs!r},{lo!r},{hi!r},{f!r},{db!r}")
    with open(path, "w") as out:
        out.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "Tests/data/high_order_reference.csv")
