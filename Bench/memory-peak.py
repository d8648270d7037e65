#!/usr/bin/env python3
"""Prints the peak resident memory of one prepared instance per rate and bank, each case measured in a
process of its own (peak memory is per process).

Each process builds the processor, prepares it and plays 64 blocks of 512 frames with one held note:
"empty" has no zone, "plain" a resampled zone, "stretch" the same zone played through the time
stretcher. The last column is the growth from 48 kHz.

    python3 Bench/memory-peak.py build/Bench/kesmo_memory_peak [oversampling]
"""
import re
import subprocess
import sys

RATES = [44100.0, 48000.0, 96000.0, 192000.0]
KINDS = ["empty", "plain", "stretch"]


def measure(program, rate, kind, oversampling):
    run = subprocess.run([program, str(rate), kind, str(oversampling)], stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, check=True)
    m = re.search(r"KESMO_MEMORY .* peak_kb (\d+) level ([0-9.]+)", run.stderr)
    if not m:
        sys.exit("no report from %s %s %s" % (program, rate, kind))
    return int(m.group(1)) / 1024.0, float(m.group(2))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)

    program = sys.argv[1]
    oversampling = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    print("oversampling %d" % oversampling)
    print("%-8s %10s %10s %8s %10s" % ("bank", "rate", "peak MB", "level", "vs 48k"))

    for kind in KINDS:
        results = {rate: measure(program, rate, kind, oversampling) for rate in RATES}
        base = results[48000.0][0]
        for rate in RATES:
            peak, level = results[rate]
            print("%-8s %10.0f %10.1f %8.3f %9.2fx" % (kind, rate, peak, level, peak / base))


if __name__ == "__main__":
    main()
