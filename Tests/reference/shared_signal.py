"""The test signal shared by the reference scripts and the tests (TestReference::hashedSignal)."""

import numpy as np

MASK = 0xFFFFFFFF


def signal(salt, count):
    """An integer hash of the index, mapped exactly to [-0.5, 0.5)."""
    h = (np.arange(count, dtype=np.uint64) * np.uint64(2654435761) + np.uint64(salt * 40503 + 12345)) & np.uint64(MASK)
    for _ in range(2):
        h ^= h >> np.uint64(16)
        h = (h * np.uint64(0x45D9F3B)) & np.uint64(MASK)
    h ^= h >> np.uint64(16)
    return h.astype(np.float64) / 4294967296.0 - 0.5
