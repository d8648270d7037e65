#!/usr/bin/env python3
"""Writes Tests/data/cipher_reference.csv: random data enciphered by `openssl enc` (legacy provider),
the outside reference of the cipher wrapper tests.

Rows (comma separated, hexadecimal fields, no header):
  <cipher: rc4 | rc4-40 | bf-cfb>,<key>,<iv or empty>,<plain text>,<cipher text>

Keys, IVs and texts come from a fixed seed. openssl's rc4 takes 128-bit keys and rc4-40 40-bit keys;
bf-cfb is Blowfish CFB-64 with a 128-bit key.

Regenerate with:  KESMO_REGENERATE_REFERENCES=1 kesmo_unit_tests "[cipher]"
or directly:      /usr/bin/python3 Tests/reference/cipher_reference.py Tests/data/cipher_reference.csv
"""

import random
import subprocess
import sys


def openssl(cipher, key, iv, data):
    command = ["openssl", "enc", "-" + cipher, "-K", key.hex(), "-nosalt",
               "-provider", "legacy", "-provider", "default"]
    if iv:
        command += ["-iv", iv.hex()]
    return subprocess.run(command, input=data, stdout=subprocess.PIPE, check=True).stdout


def main(path):
    rng = random.Random(6229)
    rows = []
    cases = [("rc4", 16, 0), ("rc4-40", 5, 0), ("bf-cfb", 16, 8)]
    for cipher, key_bytes, iv_bytes in cases:
        for length in (1, 7, 8, 9, 64, 1000):
            key = bytes(rng.randrange(256) for _ in range(key_bytes))
            iv = bytes(rng.randrange(256) for _ in range(iv_bytes))
            plain = bytes(rng.randrange(256) for _ in range(length))
            out = openssl(cipher, key, iv, plain)
            assert len(out) == length
            rows.append(",".join([cipher, key.hex(), iv.hex(), plain.hex(), out.hex()]))
    with open(path, "w") as f:
        f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
