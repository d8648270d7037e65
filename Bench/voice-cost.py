#!/usr/bin/env python3
"""Runs kesmo_voice_cost under callgrind and prints instructions per voice-sample for each case.

Each case is played twice, with and without its notes; only processBlock is collected, and each run
is dumped under its own label. Cost per voice-sample = (with notes - without) / voice-frames, where the
voice-frames are the engine's own count of output frames rendered by sounding voices (and, in the
second column, by voices in their silent 80 ms tail as well). The note-on cost is the extra of a
one-frame block that starts a note over the same block one frame later.

    python3 Bench/voice-cost.py build/Bench/kesmo_voice_cost [case ...]
"""
import glob
import os
import re
import subprocess
import sys
import tempfile


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)

    program = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="kesmo-voice-cost-") as folder:
        out = os.path.join(folder, "callgrind.out")
        run = subprocess.run(["valgrind", "--tool=callgrind", "--collect-atstart=no",
                              "--callgrind-out-file=" + out, program] + sys.argv[2:],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)

        totals = {}
        for path in glob.glob(out + "*"):
            label, total = None, None
            with open(path) as f:
                for line in f:
                    m = re.match(r"desc: Trigger: Client Request: (\S+)", line)
                    if m:
                        label = m.group(1)
                    m = re.match(r"(?:summary|totals): (\d+)", line)
                    if m:
                        total = int(m.group(1))
            if label is not None and total is not None:
                totals[label] = total

    frames = {}
    rounds = 0
    for line in run.stderr.splitlines():
        m = re.match(r"KESMO_COST case (\S+) sounding (\d+) tail (\d+)", line)
        if m:
            frames[m.group(1)] = (int(m.group(2)), int(m.group(3)))
        m = re.match(r"KESMO_COST note_on rounds (\d+)", line)
        if m:
            rounds = int(m.group(1))

    print("%-18s %14s %14s %12s %12s" % ("case", "instr/voice-s", "incl. tails", "sounding", "tail"))
    for label, (sounding, tail) in frames.items():
        extra = totals[label + ".notes"] - totals[label + ".empty"]
        print("%-18s %14.1f %14.1f %12d %12d" % (label, extra / max(sounding, 1), extra / max(sounding + tail, 1),
                                                   sounding, tail))

    if rounds:
        extra = totals["note_on.with"] - totals["note_on.without"]
        print("note-on: %.0f instructions" % (extra / rounds))


if __name__ == "__main__":
    main()
