#!/usr/bin/env python3
"""Writes Tests/data/voice_filter_reference.csv: magnitude responses of the voice filter types from
scipy, the outside reference of the voice modulation tests.

Each type is its analog state-variable prototype at a cutoff of 1 rad/s (lowpass 1, bandpass s,
highpass s^2 over s^2 + k s + 1, mixed as the type mixes them), moved to the warped cutoff with
scipy.signal.lp2lp, made digital with scipy.signal.bilinear and evaluated with scipy.signal.freqz.
Quality factors, damping and compensation gains are the filter's own design figures.

Rows (comma separated, no header):
  <type 1..6>,<cutoff Hz>,<rate Hz>,<resonance>,<compensate 0|1>,<frequency Hz>,<magnitude>

Regenerate with:  KESMO_REGENERATE_REFERENCES=1 kesmo_unit_tests "[modulation]"
or directly:      /usr/bin/python3 Tests/reference/voice_filter_reference.py Tests/data/voice_filter_reference.csv
"""

import sys
import warnings

import numpy as np
from scipy import signal

LOWPASS, HIPASS, BANDPASS1, BANDPASS2, NOTCH, PEAKING = 1, 2, 3, 4, 5, 6


def prototype(kind, cutoff, rate, r, compensate):
    """Analog numerator, denominator (cutoff 1 rad/s) and output gain of a type."""
    q = 0.35 + 63.65 * r * r
    octaves = (1.0 - r) ** 2 * 15.925 + 0.075
    k = 1.0 / q
    gain = 1.0
    if kind in (LOWPASS, HIPASS):
        b = [0.0, 0.0, 1.0] if kind == LOWPASS else [1.0, 0.0, 0.0]
        gain = 1.0 / (1.0 + (q - 0.7) * 0.03125) if compensate else 1.0
    elif kind == BANDPASS1:
        b = [0.0, 1.0, 0.0]
        gain = 2.0 / (1.0 + (q - 0.7) * 0.03125) if compensate else 1.0
    elif kind == BANDPASS2:
        g = np.tan(np.pi * cutoff / rate)
        t = np.tan(np.pi * cutoff * 2.0 ** (-octaves / 2.0) / rate) / g
        k = abs(1.0 - t * t) / t
        b = [0.0, k, 0.0]
    elif kind == NOTCH:
        k = octaves
        b = [1.0, 0.0, 1.0]
    else:
        q = 1.0 + 127.0 * r * r
        k = 1.0 / q
        b = [1.0, 1.0, 1.0]
        gain = 1.0 / (1.0 + (q - 1.0) * 0.03125) if compensate else 1.0
    return np.array(b) * gain, np.array([1.0, k, 1.0])


def magnitude(kind, cutoff, rate, r, compensate, frequency):
    fc = min(max(cutoff, 20.0), rate * 0.5 / 1.225)
    b, a = prototype(kind, fc, rate, r, compensate)
    warped = 2.0 * rate * np.tan(np.pi * fc / rate)
    b, a = signal.lp2lp(b, a, warped)
    bz, az = signal.bilinear(b, a, rate)
    _, h = signal.freqz(bz, az, worN=[frequency], fs=rate)
    return abs(h[0])


def main(path):
    # The lowpass numerator's leading zeros are exact; scipy warns about them all the same.
    warnings.simplefilter("ignore", signal.BadCoefficients)
    rows = []
    for kind in (LOWPASS, HIPASS, BANDPASS1, BANDPASS2, NOTCH, PEAKING):
        for cutoff, rate in ((1000.0, 88200.0), (5527.5, 44100.0), (12000.0, 176400.0)):
            for r in (0.0, 0.4, 0.8, 1.0):
                for compensate in (0, 1):
                    for ratio in (0.5, 1.0, 1.6):
                        f = cutoff * ratio
                        rows.append((kind, cutoff, rate, r, compensate, f,
                                     magnitude(kind, cutoff, rate, r, compensate, f)))
    with open(path, "w") as out:
        for row in rows:
            out.write("%d,%.17g,%.17g,%.17g,%d,%.17g,%.17g\n" % row)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "voice_filter_reference.csv")
