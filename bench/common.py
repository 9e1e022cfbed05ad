"""Shared timing and table helpers for the benchmark scripts (bench/bench_*.py).

Each script measures our function and its peers in the same run, on the same input,
and prints rows through `report`, so that `make bench` shows one table of ratios.
Timings are the best of several repeats: on a shared, noisy machine the minimum is the
figure least disturbed by other load.
"""
import time

ROWS = []


def _calls_per_batch(fn, min_time):
    """Calls fn once to warm it up, then doubles a batch of calls until one lasts min_time;
    returns the count and that batch's time."""
    fn()
    calls = 1
    while True:
        start = time.perf_counter()
        for _ in range(calls):
            fn()
        elapsed = time.perf_counter() - start
        if elapsed >= min_time or calls >= 1 << 20:
            return calls, elapsed
        calls *= 2


def best_time(fn, *, repeat=7, min_time=0.05):
    """Best per-call time of fn() in seconds, over `repeat` batches of ~min_time each."""
    calls, elapsed = _calls_per_batch(fn, min_time)
    best = elapsed / calls
    for _ in range(repeat - 1):
        start = time.perf_counter()
        for _ in range(calls):
            fn()
        best = min(best, (time.perf_counter() - start) / calls)
    return best


def paired(ours, peer, rounds=3, ours_repeat=3, peer_repeat=3, peer_min_time=0.05):
    """Best times of both sides, measured in alternating rounds so that a burst of load
    on the shared machine does not fall on one side only."""
    ours_time = peer_time = float("inf")
    for _ in range(rounds):
        ours_time = min(ours_time, best_time(ours, repeat=ours_repeat))
        peer_time = min(peer_time, best_time(peer, repeat=peer_repeat, min_time=peer_min_time))
    return ours_time, peer_time


def best_times(*fns, repeat=7, min_time=0.05):
    """Best per-call times of several functions measured side by side: each round times a batch
    of every function in turn, so that a burst of load elsewhere on the machine falls on all of
    them alike rather than on whichever ran during it. Calls of 20 µs and more are timed one by
    one (the clock's own cost is then below 1 %) and the fastest single call counts, as timeit
    advises; shorter ones by the batch."""
    calls, single = [], []
    for fn in fns:
        count, elapsed = _calls_per_batch(fn, min_time)
        calls.append(count)
        single.append(elapsed / count >= 20e-6)
    best = [float("inf")] * len(fns)
    for _ in range(repeat):
        for k, (fn, count) in enumerate(zip(fns, calls)):
            if single[k]:
                for _ in range(count):
                    start = time.perf_counter()
                    fn()
                    best[k] = min(best[k], time.perf_counter() - start)
            else:
                start = time.perf_counter()
                for _ in range(count):
                    fn()
                best[k] = min(best[k], (time.perf_counter() - start) / count)
    return best


def fmt_time(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6), ("ns", 1e-9)):
        if seconds >= scale:
            return f"{seconds / scale:8.2f} {unit}"
    return f"{seconds / 1e-9:8.2f} ns"


def report(case, ours, peer_name, peer, goal=""):
    """One row: our time, the peer's time and peer/ours (above 1 means we are faster)."""
    ratio = peer / ours if ours > 0 else float("inf")
    row = f"{case:<46} {fmt_time(ours)}  vs {peer_name:<28} {fmt_time(peer)}  x{ratio:7.2f}  {goal}"
    ROWS.append(row)
    print(row, flush=True)
    return ratio
