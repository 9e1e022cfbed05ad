"""Campaigns on dask.distributed: orvek batch against a serial loop, chunked migration, memory.

Rows:
- a campaign of generated DZT lines through a recipe without migration: the same per-file work
  serially in this process (kernels with threads=1) against `orvek.batch` on 2 worker processes,
  the cluster started and every worker (and this process) warmed with a small file beforehand
  (start-up and imports excluded); two rounds of both, the best of each. Goal: at least 1.7x
  on 2 cores.
- chunked migration of a long profile on 2 workers, one chunk each, against the in-memory call
  with threads=2, until the result is computed and held in the workers' memory (persisted), as
  the next chunked step or a write from the workers takes it. Goal: at least 0.8x (the price of
  the overlap). Each task reads its chunk extended by the aperture from the file. Shown beside
  it: the same result fetched into this process (through client.gather, and through .compute(),
  which joins the chunks on a worker first), and the general path (map_overlap, for an array
  that does not come straight from a file), whose edge traces travel between workers.
- memory: the peak resident memory of a fresh worker process above its idle baseline, per file,
  against the line's float32 size (goal at most 3x for the recipe; migration shown apart).

Sizes: 16 lines of 50 MB and a 20,000 x 1,024 profile, as in a field campaign (about a minute);
ORVEK_BENCH_QUICK=1 scales them down (8 lines of 8 MB, 8,000 x 1,024) for a quick look.
"""
import contextlib
import json
import os
import pathlib
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from common import fmt_time, report  # noqa: E402

try:
    import distributed
    import orvek
    batch_module = sys.modules["orvek.batch"]
except ImportError as error:  # the "xarray" extra brings dask[distributed]
    print(f"skipped: {error}")
    raise SystemExit(0)

FULL = os.environ.get("ORVEK_BENCH_QUICK") != "1"
LINES = 16 if FULL else 8
TRACES = 24_400 if FULL else 4_000  # x 1,024 int16 samples: 50 MB, or 8 MB
SAMPLES = 1024
MIGRATION = (20_000, 1_024) if FULL else (8_000, 1_024)
APERTURE = 30
# Chunked migration runs one chunk per worker: each further chunk costs two overlaps of the
# aperture and a round of tasks, and on 2 cores adds no parallelism.
WORKERS = 2
ROUNDS = 2
RECIPE = [{"op": "time_zero", "parameters": {"time_zero_ns": 1.0}},
          {"op": "dewow", "parameters": {"window_ns": 4.0}},
          {"op": "bandpass", "parameters": {"low_mhz": 100, "high_mhz": 900}},
          {"op": "agc", "parameters": {"window_ns": 8.0}}]


def make_dzt(path, traces, samples, seed):
    header = bytearray(1024)
    struct.pack_into("<Hhhhh", header, 0, 0x00FF, 1024, samples, 16, 0)
    struct.pack_into("<ff", header, 10, 64.0, 20.0)
    struct.pack_into("<ff", header, 22, 0.0, 40.0)
    struct.pack_into("<h", header, 52, 1)
    rng = np.random.default_rng(seed)
    with open(path, "wb") as handle:
        handle.write(bytes(header))
        for start in range(0, traces, 2048):
            rows = min(2048, traces - start)
            handle.write((32768 + rng.normal(0, 3000, (rows, samples))).clip(0, 65535).astype("<u2").tobytes())
    return path


MEMORY_PROBE = r"""
import json, sys
import orvek
batch = sys.modules["orvek.batch"]
def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(field + ":"))
steps, path, warm, out = json.loads(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
# A small file first, as a worker that has done one task: libraries, fonts and caches are loaded.
batch.process_file(warm, steps, out, "nc", False)
baseline = status("VmRSS")
# The high-water mark of this process alone (getrusage's would include the parent's at fork),
# reset to the present resident size.
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
summary = batch.process_file(path, steps, out, "nc", False)
peak = status("VmHWM")
print(json.dumps({"peak_above_baseline": peak - baseline, "status": summary["status"], "error": summary["error"]}))
"""


def memory_row(case, steps, path, warm, out, line_bytes, goal):
    result = subprocess.run([sys.executable, "-c", MEMORY_PROBE, json.dumps(steps), str(path), str(warm), str(out)],
                            capture_output=True, text=True, check=True)
    measured = json.loads(result.stdout.strip().splitlines()[-1])
    ratio = measured["peak_above_baseline"] / line_bytes
    row = (f"{case:<46} peak {measured['peak_above_baseline'] / 2**20:8.1f} MB above idle = "
           f"{ratio:5.2f} x the float32 line ({line_bytes / 2**20:.1f} MB)  {goal}")
    print(row if measured["status"] == "done" else f"{case}: failed: {measured['error']}", flush=True)


def fetch(client, persisted):
    """A persisted array's chunks (whole traces, one chunk along time) gathered at once and joined
    here: each worker sends its own chunks, where .compute() first joins them on one worker."""
    futures = {future.key: future for future in distributed.futures_of(persisted)}
    keys = [row[0] for row in persisted.__dask_keys__()]
    return np.concatenate(client.gather([futures[key] for key in keys]), axis=0)


@contextlib.contextmanager
def unknown_to_the_file_reads():
    """Chunked arrays opened inside take the general overlap path, as if they came from other steps."""
    chunked_module = sys.modules["orvek._chunked"]
    known, remember = chunked_module._FROM_FILE, chunked_module._remember
    chunked_module._FROM_FILE, chunked_module._remember = {}, lambda *args: None
    try:
        yield
    finally:
        chunked_module._FROM_FILE, chunked_module._remember = known, remember


def main():
    folder = pathlib.Path(tempfile.mkdtemp(prefix="orvek-bench-batch-"))
    files = [make_dzt(folder / f"line{k:02d}.dzt", TRACES, SAMPLES, k) for k in range(LINES)]
    steps = batch_module._steps(RECIPE)
    kernels = "orvek.profile" if orvek.profile is not None else "per-trace core (orvek.profile not built)"
    print(f"{LINES} lines of {TRACES} x {SAMPLES} int16 ({TRACES * SAMPLES * 2 / 1e6:.0f} MB each); kernels: {kernels}")

    # Serial: the same per-file work, one file after another in this process. Both sides first
    # take a small file through the recipe, so that importing the libraries (about 3 s of CPU on a
    # fresh worker: xarray, matplotlib, h5netcdf) counts as start-up on both.
    for name in ("serial", "memory", "warm"):
        (folder / name).mkdir()
    warm = make_dzt(folder / "warm.dzt", 64, SAMPLES, 1)
    batch_module.process_file(str(warm), steps, str(folder / "warm"), "nc", False)

    def serial_run():
        start = time.perf_counter()
        for path in files:
            summary = batch_module.process_file(str(path), steps, str(folder / "serial"), "nc", False)
            assert summary["status"] == "done", summary
        return time.perf_counter() - start

    # The cluster `orvek batch --workers 2` starts, started here so that its start-up is not timed.
    with batch_module._local_cluster(WORKERS) as cluster:
        with distributed.Client(cluster) as client:
            client.run(batch_module.process_file, str(warm), steps, str(folder / "warm"), "nc", False)
        # Two rounds of both sides in turn, the best of each: a campaign takes half a minute, long
        # enough for load elsewhere on a shared machine to come and go during one side only.
        serial = parallel = float("inf")
        for _ in range(ROUNDS):
            serial = min(serial, serial_run())
            start = time.perf_counter()
            summaries = orvek.batch([str(f) for f in files], steps, folder / "cluster",
                                    scheduler=cluster.scheduler_address, resume=False, progress=False)
            parallel = min(parallel, time.perf_counter() - start)
            assert all(s["status"] == "done" for s in summaries), summaries
        per_file = sorted(s["seconds"] for s in summaries)[len(summaries) // 2]
        report(f"campaign, {LINES} lines, 2 worker processes", parallel, "serial loop, threads=1", serial,
               "goal >= 1.7")

        # Chunked migration on the same 2 workers against the in-memory call with threads=2.
        traces, samples = MIGRATION
        line = make_dzt(folder / "long.dzt", traces, samples, 99)
        migrate = [{"op": "kirchhoff_migration", "parameters": {"velocity_m_ns": 0.1, "aperture_traces": APERTURE}}]
        # Both sides read the file; best of 3. The chunked result is timed held on the workers
        # (persisted), then fetched into this process; .compute() is timed on its own. The last side
        # is the general path, as for an array that does not come straight from a file (the chunks
        # overlap through map_overlap, their edge traces travelling between workers).
        in_memory = kept = fetched = computed = general = float("inf")
        with distributed.Client(cluster) as client:
            for _ in range(3):
                start = time.perf_counter()
                with unknown_to_the_file_reads():
                    lazy = orvek.process(orvek.open(line, chunks=-(-traces // WORKERS)), migrate)
                persisted = client.persist(lazy.data)
                distributed.wait(persisted)
                general = min(general, time.perf_counter() - start)
                overlapped = fetch(client, persisted)
                del persisted
                start = time.perf_counter()
                eager = orvek.process(orvek.open(line), migrate, threads=2)
                in_memory = min(in_memory, time.perf_counter() - start)
                start = time.perf_counter()
                lazy = orvek.process(orvek.open(line, chunks=-(-traces // WORKERS)), migrate)
                persisted = client.persist(lazy.data)
                distributed.wait(persisted)
                kept = min(kept, time.perf_counter() - start)
                values = fetch(client, persisted)
                fetched = min(fetched, time.perf_counter() - start)
                del persisted
                start = time.perf_counter()
                joined = orvek.process(orvek.open(line, chunks=-(-traces // WORKERS)), migrate).data.compute()
                computed = min(computed, time.perf_counter() - start)
        assert values.tobytes() == eager.values.tobytes(), "chunked migration differs from the in-memory call"
        assert overlapped.tobytes() == values.tobytes() == joined.tobytes(), "the chunked paths differ"
        report(f"migration {traces} x {samples}, chunks on 2 workers", kept, "in memory, threads=2", in_memory,
               "goal >= 0.8")
        report("  the same, fetched into this process", fetched, "in memory, threads=2", in_memory, "(ref)")
        report("  the same, fetched by .compute()", computed, "in memory, threads=2", in_memory, "(ref)")
        report("  the same through map_overlap", general, "in memory, threads=2", in_memory, "(ref)")
        del eager, values, overlapped, joined

    line_bytes = TRACES * SAMPLES * 4
    memory_row("memory: one file through the recipe", steps, files[0], warm, folder / "memory", line_bytes,
               "goal <= 3")
    memory_row("memory: migration alone (reported apart)", migrate, line, warm, folder / "memory",
               MIGRATION[0] * MIGRATION[1] * 4, "")

    line_mb = TRACES * SAMPLES * 2 / 1e6
    per_50mb = per_file * 50.0 / line_mb
    print(f"median seconds per file on a worker: {per_file:.2f} for {line_mb:.0f} MB, about {per_50mb:.1f} s for "
          f"a 50 MB line; 1,000 lines of 50 MB on 100 workers: about {per_50mb * 1000 / 100 / 60:.1f} min "
          f"(10 files per worker), plus start-up and reading over the network")
    print(f"serial {fmt_time(serial).strip()}, 2 workers {fmt_time(parallel).strip()}, "
          f"migration in memory {fmt_time(in_memory).strip()}, chunked {fmt_time(kept).strip()} "
          f"({fmt_time(fetched).strip()} fetched into this process)")
    import shutil
    shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
