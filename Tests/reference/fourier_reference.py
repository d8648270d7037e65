#!/usr/bin/env python3
"""Writes Tests/data/fourier_reference.csv: numpy.fft and numpy.convolve results for fixed signals, the
outside reference of the Dravo Fourier transformer and convolver tests.

The signals are not stored: both sides compute them from the integer hash `signal (salt, j)` below
(an exact value in [-0.5, 0.5)), so the file stays small.
  rfft   of x[j] = signal (1, j), j < N
  fft    of x[j] = signal (2, j) + i signal (3, j)
  ifft   of the same complex signal (numpy's ifft, scaled by 1/N)
  irfft  of the half spectrum H[k] = signal (4, k) + i signal (5, k), k <= N/2, with the imaginary
         parts of H[0] and H[N/2] set to 0 (numpy's irfft, scaled by 1/N)

Rows (comma separated, no header):
  fourier,<kind>,<N>,<index>,<re>,<im>
      the result at one index: every index of results of up to 32 values, otherwise the first and
      last few, N/4, N/2 and 16 hashed indices (im is 0 for irfft).
  fourier_summary,<kind>,<N>,<largest magnitude>,<projection re>,<projection im>
      the largest magnitude of the whole result and its projection: the sum over k of
      result[k] * signal (9, k).
  convolution,<L>,<index>,<value>
      numpy.convolve (h, x) at one index, h[k] = signal (10, k) for k < L and x[j] = signal (11, j)
      for j < L + 777; probes chosen as for the transforms.
  convolution_summary,<L>,<input length>,<peak>,<projection>
      the largest magnitude of the whole convolution and its projection on signal (9, k).

Regenerate with:  KESMO_REGENERATE_REFERENCES=1 kesmo_unit_tests "[fourier]"
or directly:      python3 Tests/reference/fourier_reference.py Tests/data/fourier_reference.csv
"""

import os
import sys

import numpy as np

from shared_signal import signal

SIZES = [2**p for p in range(1, 17)]
RESPONSE_LENGTHS = [1, 64, 65, 1000, 44100]
EXTRA_INPUT = 777


def probes(length):
    if length <= 32:
        return list(range(length))
    chosen = {0, 1, 2, 3, length // 4, length // 2, length - 2, length - 1}
    chosen.update(int(u * length) for u in signal(7, 16) + 0.5)
    return sorted(chosen)


def rows_for(kind, n, result):
    result = np.asarray(result, dtype=np.complex128)
    rows = [f"fourier,{kind},{n},{k},{result[k].real!r},{result[k].imag!r}" for k in probes(len(result))]
    projection = np.sum(result * signal(9, len(result)))
    rows.append(f"fourier_summary,{kind},{n},{np.max(np.abs(result))!r},{projection.real!r},{projection.imag!r}")
    return rows


def main(path):
    rows = []
    for n in SIZES:
        real = signal(1, n)
        complex_signal = signal(2, n) + 1j * signal(3, n)
        half = signal(4, n // 2 + 1) + 1j * signal(5, n // 2 + 1)
        half[0] = half[0].real
        half[-1] = half[-1].real

        rows += rows_for("rfft", n, np.fft.rfft(real))
        rows += rows_for("fft", n, np.fft.fft(complex_signal))
        rows += rows_for("ifft", n, np.fft.ifft(complex_signal))
        rows += rows_for("irfft", n, np.fft.irfft(half, n))

    for length in RESPONSE_LENGTHS:
        x = signal(11, length + EXTRA_INPUT)
        result = np.convolve(signal(10, length), x)
        rows += [f"convolution,{length},{k},{result[k]!r}" for k in probes(len(result))]
        projection = np.sum(result * signal(9, len(result)))
        rows.append(f"convolution_summary,{length},{len(x)},{np.max(np.abs(result))!r},{projection!r}")

    # Written next to the target and renamed, so a reader never sees half a file.
    temporary = path + ".tmp"
    with open(temporary, "w") as out:
        out.write("\n".join(rows) + "\n")
    os.replace(temporary, path)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "Tests/data/fourier_reference.csv")
