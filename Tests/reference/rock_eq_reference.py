#!/usr/bin/env python3
"""Prints the rock equaliser's gain in dB at the frequencies the effects tests check: a high shelf
at 10 kHz (+4 dB), a low shelf at 1 kHz (+3 dB) and a peaking filter at 100 Hz (+6 dB), each the
Audio EQ Cookbook design with Q = 1, evaluated with scipy.signal.freqz.

Run: python3 Tests/reference/rock_eq_reference.py
"""

import numpy as np
from scipy import signal


def design(kind, f0, gain_db, fs):
    A = 10 ** (gain_db / 40)
    w = 2 * np.pi * f0 / fs
    cw = np.cos(w)
    alpha = np.sin(w) / 2
    sa = 2 * np.sqrt(A) * alpha
    if kind == "high":
        b = [A * ((A + 1) + (A - 1) * cw + sa), -2 * A * ((A - 1) + (A + 1) * cw), A * ((A + 1) + (A - 1) * cw - sa)]
        a = [(A + 1) - (A - 1) * cw + sa, 2 * ((A - 1) - (A + 1) * cw), (A + 1) - (A - 1) * cw - sa]
    elif kind == "low":
        b = [A * ((A + 1) - (A - 1) * cw + sa), 2 * A * ((A - 1) - (A + 1) * cw), A * ((A + 1) - (A - 1) * cw - sa)]
        a = [(A + 1) + (A - 1) * cw + sa, -2 * ((A - 1) + (A + 1) * cw), (A + 1) + (A - 1) * cw - sa]
    else:
        b = [1 + alpha * A, -2 * cw, 1 - alpha * A]
        a = [1 + alpha / A, -2 * cw, 1 - alpha / A]
    return b, a


for fs, f in ((44100, 100.0), (44100, 1000.0), (44100, 10000.0), (96000, 1000.0)):
    h = 1.0
    for kind, f0, gain_db in (("high", 10000, 4), ("low", 1000, 3), ("peak", 100, 6)):
        b, a = design(kind, f0, gain_db, fs)
        h *= signal.freqz(b, a, worN=[f], fs=fs)[1][0]
    print(f"{fs} Hz, {f:g} Hz: {20 * np.log10(abs(h))!r} dB")
