"""Trace bytes reaching NumPy: the record's buffer against `trace_data` and a file read.

A 50 MB DT1 record. `numpy.frombuffer(record)` wraps the record's own bytes, so its
cost does not grow with the record; `trace_data` builds a list of one int per byte and
`Path.read_bytes` copies the file.
"""
import os
import pathlib
import sys
import tempfile

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from common import best_time, report  # noqa: E402

import orvek_core  # noqa: E402

SCRATCH = "/dev/shm" if os.path.isdir("/dev/shm") else None


def dt1_record(directory, megabytes):
    samples = 512
    trace_bytes = 128 + 2 * samples
    n_traces = (megabytes * 1_000_000) // (2 * samples)  # `megabytes` of samples
    path = os.path.join(directory, f"buffer{megabytes}.dt1")
    pathlib.Path(path).write_bytes(os.urandom(n_traces * trace_bytes))
    record = orvek_core.parse_dt1(path, f"NUMBER OF PTS/TRC = {samples}\n")
    return path, record


if __name__ == "__main__":
    with tempfile.TemporaryDirectory(dir=SCRATCH) as directory:
        small_path, small = dt1_record(directory, 1)
        path, record = dt1_record(directory, 50)
        size_mb = len(memoryview(record)) / 1e6
        ours = best_time(lambda: np.frombuffer(record, dtype="<i2"))
        peer = best_time(lambda: pathlib.Path(path).read_bytes(), repeat=5)
        report(f"frombuffer(record) {size_mb:.0f} MB", ours, "Path.read_bytes", peer,
               f"goal: constant, under 10 us ({ours * 1e6:.2f} us)")
        small_time = best_time(lambda: np.frombuffer(small, dtype="<i2"))
        report("  the same on a 1 MB record", ours, "frombuffer(1 MB record)", small_time,
               "goal: about 1x (size-independent)")
        peer = best_time(lambda: np.array(record.trace_data, dtype=np.uint8), repeat=2, min_time=0.0)
        report(f"frombuffer(record) {size_mb:.0f} MB", ours, "array(trace_data)", peer)
