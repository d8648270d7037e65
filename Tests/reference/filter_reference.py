#!/usr/bin/env python3
"""Writes Tests/data/filter_reference.csv: scipy's analog prototypes and elliptic decimation filters,
the outside reference of the Dravo filter-design tests.

Rows (comma separated, no header):
  prototype,<kind>,<order>,<ripple dB>,<rejection dB>,pole|zero,<re>,<im>
      upper-half-plane member of each conjugate pair (and each real root), from scipy.signal's
      ellipap, buttap, cheb1ap and besselap (norm="phase"); zeros at infinity are left out.
  jacobi,<k>,<u>,<sn (u K, k)>,<cd (u K, k)>
      normalised Jacobi functions from scipy.special.ellipj with parameter m = k^2.
  integral,<k>,<K (k)>,<K' (k)>
      complete elliptic integrals from scipy.special.ellipk and ellipkm1.
  decimator,<factor>,<frequency as a fraction of the internal rate>,<magnitude>
      |H| of scipy.signal.ellip (12, 0.1, 96, 0.94 / factor), the same bilinear design, multiplied by
      10^(0.1/20) to put its DC gain at 0 dB.

Regenerate with:  KESMO_REGENERATE_REFERENCES=1 kesmo_unit_tests "[dsp]"
or directly:      python3 Tests/reference/filter_reference.py Tests/data/filter_reference.csv
"""

import sys

import numpy as np
from scipy import signal, special

PROTOTYPES = [
    ("elliptic", 12, 0.1, 96.0),
    ("elliptic", 5, 0.5, 40.0),
    ("elliptic", 4, 1.0, 60.0),
    ("butterworth", 5, 0.0, 0.0),
    ("butterworth", 8, 0.0, 0.0),
    ("chebychev", 4, 1.0, 0.0),
    ("chebychev", 7, 0.25, 0.0),
    ("bessel", 4, 0.0, 0.0),
    ("bessel", 9, 0.0, 0.0),
    ("bessel", 25, 0.0, 0.0),
]


def prototype(kind, order, ripple, rejection):
    if kind == "elliptic":
        z, p, _ = signal.ellipap(order, ripple, rejection)
    elif kind == "butterworth":
        z, p, _ = signal.buttap(order)
    elif kind == "chebychev":
        z, p, _ = signal.cheb1ap(order, ripple)
    else:
        z, p, _ = signal.besselap(order, norm="phase")
    return z, p


def upper(roots):
    return [r for r in roots if r.imag >= -1e-12]


def main(path):
    rows = []
    for kind, order, ripple, rejection in PROTOTYPES:
        z, p = prototype(kind, order, ripple, rejection)
        for name, roots in (("pole", p), ("zero", z)):
            for root in upper(roots):
                im = 0.0 if abs(root.imag) <= 1e-12 else root.imag
                rows.append(f"prototype,{kind},{order},{ripple!r},{rejection!r},{name},{root.real!r},{im!r}")

    for k in (0.1, 0.5, 0.87988, 0.99):
        quarter = special.ellipk(k * k)
        for u in (0.1, 0.3, 0.5, 0.77, 0.95, 1.6):
            sn, cn, dn, _ = special.ellipj(u * quarter, k * k)
            rows.append(f"jacobi,{k!r},{u!r},{sn!r},{cn / dn!r}")

    for k in (1e-5, 0.2, 0.5, 0.8, 0.999, 0.9999999):
        # K' through ellipkm1, which takes 1 - m itself and so keeps its digits for small k.
        rows.append(f"integral,{k!r},{special.ellipk(k * k)!r},{special.ellipkm1(k * k)!r}")

    for factor in (2, 3, 4):
        sos = signal.ellip(12, 0.1, 96.0, 0.94 / factor, output="sos")
        fractions = np.linspace(0.0, 0.5, 81)
        _, h = signal.sosfreqz(sos, worN=2.0 * np.pi * fractions)
        for fraction, value in zip(fractions, np.abs(h) * 10.0 ** (0.1 / 20.0)):
            rows.append(f"decimator,{factor},{fraction!r},{value!r}")

    with open(path, "w") as out:
        out.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "Tests/data/filter_reference.csv")
