#!/usr/bin/env python3
# The yardstick of BM_Resample10Minutes: scipy's resample_poly on 10 minutes of a 44.1 kHz tone
# to 16 kHz, factors as the rates stand. Run with /usr/bin/python3.
import time
import numpy as np
from scipy.signal import resample_poly

x = (0.5 * np.sin(2 * np.pi * 440 * np.arange(44100 * 600) / 44100)).astype(np.float32)
best = None
for _ in range(3):
    start = time.perf_counter()
    resample_poly(x, 16000, 44100)
    took = time.perf_counter() - start
    best = took if best is None else min(best, took)
print(f"resample_poly 10 min 44.1k->16k: {best * 1000:.0f} ms ({600 / best:.0f} media s per s)")
