#!/usr/bin/env python3
"""Writes Tests/data/remez_reference.csv: scipy.signal.remez designs (grid density 16), the outside
reference of the Remez designer tests.

Rows (comma separated, no header):
  remez,<case>,<tap index>,<tap>
      bandpass31: 31 taps, bands 0-0.1, 0.15-0.25, 0.3-0.5, desired 0 1 0, weights 1 1 1
      lowpass24: 24 taps, bands 0-0.2, 0.25-0.5, desired 1 0, weights 1 2
      hilbert32: 32 taps, band 0.05-0.45, desired 1, type "hilbert"
      hilbert31: 31 taps, band 0.05-0.45, desired 1, type "hilbert"

Regenerate with:  KESMO_REGENERATE_REFERENCES=1 kesmo_unit_tests "[dsp]"
or directly:      python3 Tests/reference/remez_reference.py Tests/data/remez_reference.csv
"""

import sys

from scipy import signal

CASES = [
    ("bandpass31", 31, [0.0, 0.1, 0.15, 0.25, 0.3, 0.5], [0.0, 1.0, 0.0], [1.0, 1.0, 1.0], "bandpass"),
    ("lowpass24", 24, [0.0, 0.2, 0.25, 0.5], [1.0, 0.0], [1.0, 2.0], "bandpass"),
    ("hilbert32", 32, [0.05, 0.45], [1.0], [1.0], "hilbert"),
    ("hilbert31", 31, [0.05, 0.45], [1.0], [1.0], "hilbert"),
]


def main(path):
    rows = []
    for name, numtaps, bands, desired, weight, kind in CASES:
        taps = signal.remez(numtaps, bands, desired, weight=weight, type=kind, grid_density=16, fs=1.0)
        rows += [f"remez,{name},{i},{t!r}" for i, t in enumerate(taps)]
    with open(path, "w") as out:
        out.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "Tests/data/remez_reference.csv")
