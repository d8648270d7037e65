#!/usr/bin/env python3
"""Writes Tests/data/wavetable_reference.csv: the stereo wave table's transformation chain, the
mip-mapped tables and the unison wave group's levels, computed with numpy's real FFT from the stated
formulas, the outside reference of the Dravo wave table and unison tests.

Rows (comma separated, no header):
  table,<case>,<channel>,<n>,<value>
      the stereo wave table of a standard saw prototype (2048 samples) with the case's settings,
      every 32nd entry of the left (0) and right (1) table. The settings of each case are listed in
      the test beside its name.
  mipmap,<waveform>,<table>,<n>,<value>
      table t of the mip-mapped set (0..11) for the named prototype, every 64th entry.
  level,<case>,<level>,<n>,<value>
      a wave group's level cycle: 512 * irfft of the spectrum truncated after bin <level> (the
      unnormalised inverse transform), every 8th sample. Case "ramp" is the group's own ramp; case
      "hashed" a cycle of the shared test signal (salt 40); case "fundamental" the ramp with the
      fundamental morph 0.5.

Regenerate with:  KESMO_REGENERATE_REFERENCES=1 kesmo_unit_tests "[dravo]"
or directly:      python3 Tests/reference/wavetable_reference.py Tests/data/wavetable_reference.csv
"""

import sys

import numpy as np

from shared_signal import signal

N = 2048


def standard_saw(length):
    h = max(1, int(round((length - 1) / 2)))  # Python rounds halves to even, as the renderer does
    n = np.arange(length, dtype=np.float64)
    return np.where(n < h, n / (h - 1) if h > 1 else 0.0, (n - h) / (length - h) - 1)


def read_linear(cycle, positions):
    i = np.floor(positions).astype(np.int64)
    f = positions - i
    return (1 - f) * cycle[i % N] + f * cycle[(i + 1) % N]


def advance(cycle, s):
    """The cycle read s samples ahead, circular, with linear interpolation."""
    return read_linear(cycle, np.arange(N) + (s % N))


DEFAULTS = dict(phase=0.0, stereo_phase=0.0, warp_bend=0.0, warp_exponent=0.0, contrast=1.0, slope=0.0,
                even_odd=0.5, phase_scale=1.0, phase_shift=0.0, even_odd_phase=0.0, stereo_shift=0.0,
                even_odd_stereo_shift=0.0, comb_divisor=1.0, comb_amount=0.0, range_min=-1.0, range_max=1.0,
                lowest=0, highest=1024, reverse=False, invert=False, remove_dc=False, normalise=False,
                fit=False)


def wave_table(settings):
    s = dict(DEFAULTS, **settings)
    prototype = standard_saw(N)

    # Phase warp.
    p = np.arange(N) / N
    y = 2 * p - 1
    e = 20.0 ** s["warp_exponent"]
    y = np.sign(y) * np.abs(y) ** e
    a = s["warp_bend"]
    z = (y - a) / (1 - y * a)
    warped = read_linear(prototype, (z + 1) / 2 * N)
    channels = [warped.copy(), warped.copy()]

    if s["reverse"]:
        channels = [c[::-1].copy() for c in channels]

    # Spectra, normalised on the forward transform: slot 0 the mean, bin k = X[k] / N.
    spectra = [np.fft.rfft(c) / N for c in channels]
    M = max(max(sp[0].real, np.max(np.abs(sp[1:N // 2]))) for sp in spectra)
    c = s["contrast"]
    g = M / M ** c if M != 0 else 1.0
    slope = s["slope"]
    if slope > 0:
        g /= 10 ** (5 * slope / 20)
    r = s["even_odd"]
    odd_gain, even_gain = (1.0, 2 - 2 * r) if r > 0.5 else (2 * r, 1.0)

    deg = np.pi / 180
    A = s["phase_shift"] * deg
    B = s["even_odd_phase"] * deg / 2
    C = s["stereo_shift"] * deg / 2
    D = s["even_odd_stereo_shift"] * deg / 2
    k = np.arange(1, N // 2)
    even = k % 2 == 0
    offsets = [np.where(even, B - C - D, -B - C + D), np.where(even, B + C + D, -B + C - D)]
    keep = (k >= s["lowest"]) & (k <= s["highest"])
    gains = g * 10 ** (slope * np.log2(k) / 20) * np.where(even, even_gain, odd_gain) * keep

    out = []
    for sp, offset in zip(spectra, offsets):
        result = np.zeros(N // 2 + 1, dtype=np.complex128)
        result[0] = sp[0].real * (g * even_gain if s["lowest"] <= 0 else 0.0)
        result[N // 2] = sp[N // 2].real * (g * even_gain * 10 ** (10 * slope / 20) if s["highest"] > 1023 else 0.0)
        magnitude = np.abs(sp[1:N // 2]) ** c * gains
        phase = np.angle(sp[1:N // 2]) * s["phase_scale"] + A + offset
        result[1:N // 2] = magnitude * np.exp(1j * phase)
        x = np.fft.irfft(result * N, N)

        if s["comb_amount"] != 0:
            x = x + s["comb_amount"] / 100 * advance(x, 1024 / s["comb_divisor"])
        out.append(x)

    for i, x in enumerate(out):
        if s["invert"]:
            x = -x
        if s["remove_dc"]:
            x = x - np.mean(x)
        if s["normalise"] and np.max(np.abs(x)) > 0:
            x = x / np.max(np.abs(x))
        if s["fit"] and np.max(x) > np.min(x):
            x = (x - np.min(x)) / (np.max(x) - np.min(x)) * (s["range_max"] - s["range_min"]) + s["range_min"]
        out[i] = x

    phases = [s["phase"], s["phase"] + s["stereo_phase"]]
    return [advance(x, -N * ph / 360) for x, ph in zip(out, phases)]


TABLE_CASES = {
    "default": {},
    "lowest2": dict(lowest=2),
    "highest1": dict(highest=1),
    "band5to40": dict(lowest=5, highest=40),
    "evenodd0": dict(even_odd=0.0),
    "evenodd1": dict(even_odd=1.0),
    "evenodd075": dict(even_odd=0.75),
    "slope6": dict(slope=6.0),
    "slopeminus3": dict(slope=-3.0),
    "contrast2": dict(contrast=2.0),
    "contrast0": dict(contrast=0.0, highest=64),
    "comb": dict(comb_amount=-100.0),
    "comb3": dict(comb_divisor=3.0, comb_amount=50.0),
    "phases": dict(phase_scale=0.5, phase_shift=30.0, even_odd_phase=40.0, stereo_shift=60.0,
                   even_odd_stereo_shift=20.0),
    "warp": dict(warp_bend=0.3, warp_exponent=0.2),
    "reverse": dict(reverse=True, invert=True, remove_dc=True, normalise=True),
    "fit": dict(fit=True, range_min=-0.5, range_max=0.25, phase=45.0, stereo_phase=90.0),
}


def mip_prototype(name):
    n = np.arange(N, dtype=np.float64)
    if name == "saw":
        k = 1024  # symmetry 0.5: 1023.5 rounds to even
        return np.where(n < k, n / (k - 1), (n - k) / (N - k) - 1)
    if name == "triangle":
        return np.where(n < 512, 4 * n / N, np.where(n < 1536, 2 - 4 * n / N, 4 * n / N - 4))
    if name == "square303":
        saw = np.where(n < 1024, n / 1023, (n - 1024) / 1024 - 1)
        return np.roll(-np.tanh(69.9841996002273 * saw + 4.37), 1024)
    raise ValueError(name)


def mip_tables(prototype):
    tables = [prototype.copy()]
    spectrum = np.fft.rfft(prototype)
    spectrum[0] = 0
    spectrum[N // 2] = 0
    for t in range(1, 12):
        spectrum[1024 >> t:1024 >> (t - 1)] = 0
        tables.append(np.fft.irfft(spectrum, N))
    return tables


def wave_group_levels(cycle, fundamental):
    x = cycle - np.mean(cycle)
    S, P = np.sum(np.abs(x)), np.max(np.abs(x))
    if S > 0.001:
        x = x * (0.8 / (512 * P) + 0.4 / S) / 2
    spectrum = np.fft.rfft(x)
    if fundamental > 1.1920929e-7:
        m = abs(spectrum[1])
        if m < 0.01:
            spectrum[1], m = 0.01, 0.01
        spectrum[1] *= 1 + fundamental * (0.4 / min(max(m, 0.01), 2) - 1)
        spectrum[2:] *= 1 - fundamental
    levels = {}
    for level in (0, 1, 7, 100, 255):
        truncated = spectrum.copy()
        truncated[level + 1:] = 0
        levels[level] = 512 * np.fft.irfft(truncated, 512)
    return levels


def main(path):
    rows = []
    for name, settings in TABLE_CASES.items():
        for channel, table in enumerate(wave_table(settings)):
            rows += [f"table,{name},{channel},{n},{table[n]:.17g}" for n in range(0, N, 32)]

    for name in ("saw", "triangle", "square303"):
        for t, table in enumerate(mip_tables(mip_prototype(name))):
            rows += [f"mipmap,{name},{t},{n},{table[n]:.17g}" for n in range(0, N, 64)]

    ramp = np.arange(512) / 511
    cases = {"ramp": (ramp, 0.0), "hashed": (signal(40, 512), 0.0), "fundamental": (ramp, 0.5)}
    for name, (cycle, fundamental) in cases.items():
        cycle = cycle.astype(np.float32).astype(np.float64)
        for level, values in wave_group_levels(cycle, fundamental).items():
            rows += [f"level,{name},{level},{n},{values[n]:.9g}" for n in range(0, 512, 8)]

    with open(path, "w") as out:
        out.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
