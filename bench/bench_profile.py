"""Whole profiles (orvek.profile) against whole-array NumPy/SciPy peers, the per-trace
orvek_core loop, and one thread.

All figures come from this one run. Ours runs with threads=2 into an `out=` array that
was allocated and touched beforehand, so that page faults do not count; the peers
allocate as they normally would (the "limit" row gives the SEC gain peer a preallocated
output too). Ours, its peer and its one-thread run are timed side by side, a batch of each
in turn, so that load elsewhere on the machine falls on all three alike. Ratios above 1
mean we are faster.
"""
import pathlib
import sys

import numpy as np
import scipy.fft
import scipy.ndimage

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from common import best_time, best_times, report  # noqa: E402
from peers import per_trace_spiking  # noqa: E402

import orvek_core  # noqa: E402
from orvek import profile  # noqa: E402

f32 = np.float32
SAMPLE_RATE, LOW_CUT, HIGH_CUT = 1000.0, 40.0, 250.0
ALPHA = 0.002
SHAPES = [(2000, 512), (10000, 1024)]


def touched(shape, dtype):
    out = np.empty(shape, dtype=dtype)
    out.fill(0)
    return out


# ---- whole-array peers ----------------------------------------------------------------------

def peer_dewow(a, w):
    return a - scipy.ndimage.uniform_filter1d(a, w, axis=1)


def peer_agc(a, w):
    return a / np.maximum(np.sqrt(scipy.ndimage.uniform_filter1d(a * a, w, axis=1)), f32(1e-10))


def peer_sec_gain(a):
    t = np.arange(a.shape[1], dtype=f32) * (f32(1) / f32(SAMPLE_RATE))
    return np.exp(f32(ALPHA) * t) * t * a


def band_weights(n, full):
    f = (np.arange(n // 2 + 1, dtype=f32) / f32(n)) * f32(SAMPLE_RATE)
    w = np.where((f >= LOW_CUT) & (f <= HIGH_CUT), 1.0, 0.0).astype(f32)
    if not full:
        return w
    return np.concatenate([w, w[1:(n + 1) // 2][::-1]])


def peer_bandpass_real(a, weights):
    return scipy.fft.irfft(scipy.fft.rfft(a, axis=1) * weights, n=a.shape[1], axis=1)


def peer_bandpass_complex(a, weights):
    return scipy.fft.ifft(scipy.fft.fft(a, axis=1) * weights, axis=1).real


def per_trace_loop(function, a, *parameters):
    return [function(row, *parameters) for row in a]


# ---- the rows ------------------------------------------------------------------------------------

def bench_filters():
    rng = np.random.default_rng(3)
    for shape in SHAPES:
        a = rng.standard_normal(shape).astype(f32)
        label = f"{shape[0]}x{shape[1]}"
        out = touched(shape, f32)
        small = shape == SHAPES[0]
        cases = [
            (f"dewow w=10 {label}", lambda: profile.dewow(a, 10, threads=2, out=out),
             lambda: profile.dewow(a, 10, threads=1, out=out), "uniform_filter1d", lambda: peer_dewow(a, 10),
             lambda: per_trace_loop(orvek_core.apply_dewow, a, 10), "goal: 2x"),
            (f"dewow w=64 {label}", lambda: profile.dewow(a, 64, threads=2, out=out),
             lambda: profile.dewow(a, 64, threads=1, out=out), "uniform_filter1d", lambda: peer_dewow(a, 64),
             lambda: per_trace_loop(orvek_core.apply_dewow, a, 64), "goal: 2x"),
            (f"agc w=10 {label}", lambda: profile.agc(a, 10, threads=2, out=out),
             lambda: profile.agc(a, 10, threads=1, out=out), "uniform_filter1d", lambda: peer_agc(a, 10),
             lambda: per_trace_loop(orvek_core.apply_agc, a, 10), "goal: 2x"),
            (f"agc w=64 {label}", lambda: profile.agc(a, 64, threads=2, out=out),
             lambda: profile.agc(a, 64, threads=1, out=out), "uniform_filter1d", lambda: peer_agc(a, 64),
             lambda: per_trace_loop(orvek_core.apply_agc, a, 64), "goal: 2x"),
            (f"sec gain {label}", lambda: profile.sec_gain(a, SAMPLE_RATE, ALPHA, threads=2, out=out),
             lambda: profile.sec_gain(a, SAMPLE_RATE, ALPHA, threads=1, out=out), "NumPy one-liner",
             lambda: peer_sec_gain(a), lambda: per_trace_loop(orvek_core.apply_sec_gain, a, SAMPLE_RATE, ALPHA),
             "goal: 1/1.5"),
            (f"bandpass {label}", lambda: profile.bandpass(a, SAMPLE_RATE, LOW_CUT, HIGH_CUT, threads=2, out=out),
             lambda: profile.bandpass(a, SAMPLE_RATE, LOW_CUT, HIGH_CUT, threads=1, out=out), "scipy.fft rfft/irfft",
             lambda: peer_bandpass_real(a, band_weights(shape[1], False)),
             lambda: per_trace_loop(orvek_core.apply_bandpass, a, SAMPLE_RATE, LOW_CUT, HIGH_CUT), "goal: 1x"),
        ]
        for case, ours, one_thread, peer_name, peer, loop, goal in cases:
            t_ours, t_peer, t_one = best_times(ours, peer, one_thread, repeat=9)
            report(case, t_ours, peer_name, t_peer, goal)
            report(case, t_ours, "threads=1", t_one, "goal: 1.7x")
            if small:
                report(case, t_ours, "orvek_core per-trace loop", best_time(loop, repeat=2, min_time=0.0),
                       "goal: 10x")
        gain = np.exp(f32(ALPHA) * np.arange(shape[1], dtype=f32)).astype(f32)
        out2 = touched(shape, f32)
        report(f"sec gain {label}", best_time(lambda: profile.sec_gain(a, SAMPLE_RATE, ALPHA, threads=2, out=out),
                                              repeat=5),
               "np.multiply(a, g, out=b)", best_time(lambda: np.multiply(a, gain, out=out2), repeat=5),
               "goal: 1/1.5 (limit)")
        report(f"bandpass {label}",
               best_time(lambda: profile.bandpass(a, SAMPLE_RATE, LOW_CUT, HIGH_CUT, threads=2, out=out), repeat=5),
               "scipy.fft fft/ifft (complex)", best_time(lambda: peer_bandpass_complex(a, band_weights(shape[1], True)),
                                                         repeat=5), "(ref)")


def bench_deconvolution():
    traces = np.random.default_rng(5).standard_normal((500, 512))
    out = touched(traces.shape, np.float64)
    ours, one_thread = best_times(lambda: profile.spike_deconv(traces, 32, threads=2, out=out),
                                  lambda: profile.spike_deconv(traces, 32, threads=1, out=out), repeat=9)
    label = "spike deconv 500x512 L=32"
    report(label, ours, "NumPy+solve_toeplitz per trace",
           best_time(lambda: per_trace_spiking(traces), repeat=2, min_time=0.0), "goal: 10x")
    report(label, ours, "threads=1", one_thread, "goal: 1.7x")
    flat = traces.ravel()
    report(label, ours, "orvek_core per-trace call",
           best_time(lambda: orvek_core.apply_spike_deconv(flat, 500, 512, 32), repeat=3), "(ref)")


def bench_migration():
    for shape in [(500, 512), (2000, 512)]:
        data = np.random.default_rng(7).standard_normal(shape)
        out = touched(shape, np.float64)
        label = f"migration {shape[0]}x{shape[1]} A=30"
        ours, one_thread = best_times(lambda: profile.kirchhoff_migration(data, threads=2, out=out),
                                      lambda: profile.kirchhoff_migration(data, threads=1, out=out), repeat=9)
        report(label, ours, "threads=1", one_thread, "goal: 1.7x")
        report(label, ours, "orvek_core per-trace call",
               best_time(lambda: orvek_core.apply_kirchhoff_migration(data), repeat=3), "(ref)")


if __name__ == "__main__":
    bench_filters()
    bench_deconvolution()
    bench_migration()
