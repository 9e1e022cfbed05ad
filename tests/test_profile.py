"""orvek.profile: whole profiles at once, row for row the per-trace functions of orvek_core.

Every row of every result is compared bit for bit with what the per-trace function
returns for that row, over element types, memory layouts, parameters and thread
counts; then the argument rules, the input left untouched, the global lock released
while a kernel works, and Ctrl-C.
"""
import _thread
import ctypes
import ctypes.util
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import orvek
import orvek_core
from orvek import profile

THREADS = (1, 2, 3, 8)


# ---- the per-trace references ---------------------------------------------------------

def rows_f32(function, data, *parameters):
    """numpy.float32(function(P[i], ...)) for every row i of a 2-D P (1-D: one trace)."""
    rows = data if data.ndim == 2 else data[np.newaxis]
    out = np.empty(rows.shape, dtype=np.float32)
    for i in range(rows.shape[0]):
        out[i] = np.float32(function(rows[i], *parameters))
    return out.reshape(data.shape)


def deconvolved(function, data, *parameters):
    rows = data if data.ndim == 2 else data[np.newaxis]
    n_traces, n_samples = rows.shape
    flat = function(rows.ravel(), n_traces, n_samples, *parameters)
    return np.asarray(flat, dtype=np.float64).reshape(data.shape)


def migrated(data, *parameters):
    rows = data if data.ndim == 2 else data[np.newaxis]
    if rows.dtype != np.float64 or not rows.dtype.isnative:
        rows = rows.astype(np.float64)  # every element exactly as Python's float() takes it
    return orvek_core.apply_kirchhoff_migration(rows, *parameters).reshape(data.shape)


# name: (whole-profile function, per-trace reference, parameters)
ROUTINES = {
    "dewow": (profile.dewow, lambda p, w: rows_f32(orvek_core.apply_dewow, p, w), (10,)),
    "agc": (profile.agc, lambda p, w: rows_f32(orvek_core.apply_agc, p, w), (9,)),
    "sec_gain": (profile.sec_gain, lambda p, s, a: rows_f32(orvek_core.apply_sec_gain, p, s, a), (100.0, -3.0)),
    "bandpass": (profile.bandpass, lambda p, s, lo, hi: rows_f32(orvek_core.apply_bandpass, p, s, lo, hi),
                 (1000.0, 50.0, 200.0)),
    "spike_deconv": (profile.spike_deconv, lambda p, *a: deconvolved(orvek_core.apply_spike_deconv, p, *a),
                     (12, 0.01)),
    "gapped_deconv": (profile.gapped_deconv, lambda p, *a: deconvolved(orvek_core.apply_gapped_deconv, p, *a),
                      (10, 3, 0.05)),
    "kirchhoff_migration": (profile.kirchhoff_migration, migrated, (0.1, 0.1, 0.05, 7)),
}


def same_bits(got, want):
    assert got.dtype == want.dtype and got.shape == want.shape
    assert got.flags.c_contiguous
    width = {4: np.uint32, 8: np.uint64}[got.dtype.itemsize]
    mismatch = np.flatnonzero(got.view(width) != want.view(width))
    assert mismatch.size == 0, f"{mismatch.size} elements differ, first at {np.unravel_index(mismatch[0], got.shape)}"


def check_every_thread_count(name, data, parameters):
    function, reference, _ = ROUTINES[name]
    before = data.copy()
    want = reference(data, *parameters)
    for threads in THREADS:
        same_bits(function(data, *parameters, threads=threads), want)
    assert np.array_equal(data, before, equal_nan=data.dtype.kind == "f") and data.dtype == before.dtype


# ---- profiles of every accepted element type and layout --------------------------------

DTYPES = ["float16", "float32", "float64", "int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64"]


def random_profile(dtype, shape, seed=7):
    rng = np.random.default_rng(seed)
    dtype = np.dtype(dtype)
    if dtype.kind == "f":
        return (rng.standard_normal(shape) * 50).astype(dtype)
    info = np.iinfo(dtype)
    if dtype.itemsize == 8:
        # large values whose rounding to float32 through float64 differs from a direct cast
        base = np.array(info.max // 3 if dtype.kind == "u" else -(info.max // 5), dtype=dtype)
        return base + rng.integers(0, 1 << 40, size=shape).astype(dtype)
    return rng.integers(info.min, info.max, size=shape, endpoint=True).astype(dtype)


def laid_out(array, layout):
    """The same values in another memory layout."""
    if layout == "C":
        return np.ascontiguousarray(array)
    if layout == "Fortran":
        return np.asfortranarray(array)
    if layout == "strided":  # every other trace and the samples reversed, from a larger array
        big = np.zeros((array.shape[0] * 2, array.shape[1]), dtype=array.dtype)
        big[::2] = array[:, ::-1]
        return big[::2, ::-1]
    if layout == "swapped":
        return array.astype(array.dtype.newbyteorder())
    if layout == "unaligned":
        raw = bytearray(array.nbytes + 1)
        view = np.frombuffer(raw, dtype=array.dtype, offset=1, count=array.size).reshape(array.shape)
        view[...] = array
        return view
    raise AssertionError(layout)


LAYOUTS = ["C", "Fortran", "strided", "swapped", "unaligned"]


@pytest.mark.parametrize("name", list(ROUTINES))
@pytest.mark.parametrize("dtype", DTYPES)
def test_rows_match_the_per_trace_functions_for_every_element_type(name, dtype):
    data = random_profile(dtype, (21, 67))
    check_every_thread_count(name, data, ROUTINES[name][2])


@pytest.mark.parametrize("name", list(ROUTINES))
@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("dtype", ["float32", "float64", "int16", "uint64"])
def test_rows_match_the_per_trace_functions_for_every_layout(name, layout, dtype):
    data = laid_out(random_profile(dtype, (19, 70), seed=11), layout)
    check_every_thread_count(name, data, ROUTINES[name][2])


@pytest.mark.parametrize("shape", [(1, 1), (1, 2), (2, 1), (3, 500), (300, 9), (64,)],
                         ids=lambda s: "x".join(map(str, s)))
@pytest.mark.parametrize("name", list(ROUTINES))
def test_rows_match_for_odd_shapes(name, shape):
    check_every_thread_count(name, random_profile("float32", shape, seed=3), ROUTINES[name][2])


# Windows of 32 samples and more run groups of 8 or 16 traces (the vector's lanes) at once;
# the traces left over, and groups holding infinities or NaN, go trace by trace.
GROUPED = [("dewow", 32), ("dewow", 64), ("agc", 33), ("agc", 100)]


@pytest.mark.parametrize("n_traces", [7, 8, 9, 15, 16, 17, 33])
@pytest.mark.parametrize("name, window", GROUPED)
def test_window_filters_over_groups_of_traces(name, window, n_traces):
    data = random_profile("float32", (n_traces, 70), seed=n_traces)
    data[n_traces // 2, 20:23] = [np.inf, -np.inf, np.nan]
    data[0, 40:43] = [3e38, 3e38, -0.0]  # a sum that overflows
    check_every_thread_count(name, data, (window,))


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("name, window", GROUPED)
def test_window_filters_over_groups_for_every_layout(name, window, layout):
    data = laid_out(random_profile("float32", (35, 70), seed=2), layout)
    check_every_thread_count(name, data, (window,))


# Odd parameters give the per-trace functions' defined results (NaN, infinities, zeros).
PARAMETERS = [
    ("dewow", (0,)), ("dewow", (1,)), ("dewow", (2,)), ("dewow", (7,)), ("dewow", (64,)), ("dewow", (10_000,)),
    ("dewow", (2**64 - 1,)),
    ("agc", (0,)), ("agc", (2,)), ("agc", (33,)), ("agc", (200,)), ("agc", (2**64 - 1,)),
    ("sec_gain", (0.0, 0.0)), ("sec_gain", (1.0, 0.0)), ("sec_gain", (10.0, 5.0)), ("sec_gain", (-4.0, 1e30)),
    ("sec_gain", (float("nan"), 1.0)),
    ("bandpass", (1000.0, 0.0, 500.0)), ("bandpass", (1000.0, 0.5, 20.0)), ("bandpass", (0.0, 1.0, 2.0)),
    ("bandpass", (1000.0, 300.0, 100.0)), ("bandpass", (-50.0, float("nan"), 3.0)),
    ("spike_deconv", (1, 0.0)), ("spike_deconv", (32, 0.01)), ("spike_deconv", (500, 0.1)),
    ("spike_deconv", (8, -1.0)), ("spike_deconv", (70, 0.01)),
    ("gapped_deconv", (16, 0, 0.01)), ("gapped_deconv", (16, 1, 0.01)), ("gapped_deconv", (16, 5, 0.1)),
    ("gapped_deconv", (4, 9, 0.01)), ("gapped_deconv", (90, 2, 0.01)),
    ("kirchhoff_migration", (0.1, 0.1, 0.05, 0)), ("kirchhoff_migration", (0.1, 0.1, 0.05, 2**64 - 1)),
    ("kirchhoff_migration", (0.0, 0.1, 0.05, 30)), ("kirchhoff_migration", (0.1, -0.1, 0.05, 30)),
    ("kirchhoff_migration", (0.05, 0.5, 0.2, 3)),
]


@pytest.mark.parametrize("name, parameters", PARAMETERS, ids=[f"{n}{p}" for n, p in PARAMETERS])
def test_rows_match_for_odd_parameters(name, parameters):
    data = random_profile("float32", (37, 90), seed=5)
    data[3] = 0.0  # a trace without energy
    data[4] = 1e30  # large values: overflow in AGC and SEC gain
    check_every_thread_count(name, data, parameters)


def test_a_migration_of_many_blocks_and_threads():
    data = random_profile("float64", (203, 150), seed=9)
    check_every_thread_count("kirchhoff_migration", data, (0.1, 0.1, 0.05, 40))


def test_defaults_follow_the_per_trace_functions():
    data = random_profile("float64", (9, 80))
    same_bits(profile.spike_deconv(data), deconvolved(orvek_core.apply_spike_deconv, data))
    same_bits(profile.gapped_deconv(data), deconvolved(orvek_core.apply_gapped_deconv, data))
    same_bits(profile.kirchhoff_migration(data), orvek_core.apply_kirchhoff_migration(data))


# ---- results, out= and empty profiles ----------------------------------------------------

@pytest.mark.parametrize("name", list(ROUTINES))
def test_out_receives_the_result(name):
    function, reference, parameters = ROUTINES[name]
    data = random_profile("int16", (6, 40))
    want = reference(data, *parameters)
    out = np.full(data.shape, np.nan, dtype=want.dtype)
    assert function(data, *parameters, threads=2, out=out) is out
    same_bits(out, want)


@pytest.mark.parametrize("shape", [(0, 5), (5, 0), (0, 0), (0,)])
@pytest.mark.parametrize("name", list(ROUTINES))
def test_empty_profiles_give_empty_results(name, shape):
    function, _, parameters = ROUTINES[name]
    result = function(np.zeros(shape, dtype=np.float32), *parameters)
    want_dtype = np.float32 if name in ("dewow", "agc", "sec_gain", "bandpass") else np.float64
    assert result.shape == shape and result.dtype == want_dtype


def test_a_list_is_a_profile():
    same_bits(profile.dewow([[1, 2, 3, 4], [5, 6, 7, 9]], 2),
              rows_f32(orvek_core.apply_dewow, np.array([[1, 2, 3, 4], [5, 6, 7, 9]]), 2))


# ---- bad input ------------------------------------------------------------------------------

@pytest.mark.parametrize("dtype", [bool, np.complex64, np.complex128, object, "U3", "S3", np.longdouble,
                                   "datetime64[s]", [("a", "f4")]], ids=str)
def test_element_types_without_a_sample_value_are_refused(dtype):
    with pytest.raises(TypeError, match="real numbers"):
        profile.dewow(np.zeros((2, 3), dtype=dtype), 4)


@pytest.mark.parametrize("shape", [(), (2, 2, 2)], ids=["0-D", "3-D"])
def test_profiles_have_one_or_two_dimensions(shape):
    with pytest.raises(ValueError, match="dimension"):
        profile.agc(np.zeros(shape, dtype=np.float32), 4)


BAD_OUTS = {
    "float64 for a filter": (lambda shape: np.empty(shape, np.float64), ValueError),
    "wrong shape": (lambda shape: np.empty((shape[0] + 1, shape[1]), np.float32), ValueError),
    "not contiguous": (lambda shape: np.empty((shape[0], shape[1] * 2), np.float32)[:, ::2], ValueError),
    "read-only": (lambda shape: np.lib.stride_tricks.as_strided(np.empty(shape, np.float32), writeable=False),
                  ValueError),
    "byte-swapped": (lambda shape: np.empty(shape, np.dtype(np.float32).newbyteorder()), ValueError),
    "a list": (lambda shape: [[0.0] * shape[1]] * shape[0], TypeError),
}


@pytest.mark.parametrize("case", list(BAD_OUTS))
def test_a_wrong_out_is_refused(case):
    make, error = BAD_OUTS[case]
    data = np.ones((3, 8), dtype=np.float32)
    with pytest.raises(error):
        profile.dewow(data, 4, out=make(data.shape))


def test_an_out_sharing_memory_with_data_is_refused():
    data = np.ones((4, 8), dtype=np.float32)
    with pytest.raises(ValueError, match="share memory"):
        profile.sec_gain(data, 1.0, 0.0, out=data)
    buffer = np.zeros(16, dtype=np.float32)
    with pytest.raises(ValueError, match="share memory"):  # every other sample, and the second half
        profile.sec_gain(buffer[::2], 1.0, 0.0, out=buffer[8:])


@pytest.mark.parametrize("threads, error", [(0, ValueError), (-1, ValueError), (1.5, TypeError), ("2", TypeError),
                                            (True, TypeError), (2**70, OverflowError)])
def test_bad_thread_counts_are_refused(threads, error):
    with pytest.raises(error):
        profile.dewow(np.ones((2, 5), np.float32), 4, threads=threads)


@pytest.mark.parametrize("call, error", [
    (lambda d: profile.dewow(d, -1), OverflowError),
    (lambda d: profile.dewow(d, 2.0), TypeError),
    (lambda d: profile.agc(d, 2**64), OverflowError),
    (lambda d: profile.sec_gain(d, "1", 0.0), TypeError),
    (lambda d: profile.bandpass(d, 1.0, None, 2.0), TypeError),
    (lambda d: profile.spike_deconv(d, 0), ValueError),
    (lambda d: profile.gapped_deconv(d, 8, -2), OverflowError),
    (lambda d: profile.kirchhoff_migration(d, aperture_traces=-1), OverflowError),
], ids=["dewow window -1", "dewow window float", "agc window 2**64", "sec_gain str", "bandpass None",
        "operator_length 0", "gap -2", "aperture -1"])
def test_bad_parameters_raise_as_the_per_trace_functions_do(call, error):
    with pytest.raises(error):
        call(np.ones((3, 6), np.float32))


def test_parameters_keep_the_argument_name_in_type_errors():
    with pytest.raises(TypeError, match="argument 'low_cut'"):
        profile.bandpass(np.ones((2, 4), np.float32), 1.0, None, 2.0)


# ---- the package ------------------------------------------------------------------------------

def test_internal_fault_is_orvek_cores_class():
    with pytest.raises(orvek.InternalFault) as raised:
        orvek_core.apply_spike_deconv([1.0, 2.0], 2, 2)
    assert type(raised.value) is orvek.InternalFault
    assert orvek.InternalFault.__module__ == "orvek_core" and issubclass(orvek.InternalFault, BaseException)
    assert not issubclass(orvek.InternalFault, Exception)


def test_orvek_core_still_imports_nothing_else():
    script = ("import sys; before = set(sys.modules); import orvek_core; "
              "print(sorted(set(sys.modules) - before), len(orvek_core.__all__))")
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert result.stdout.strip() == "['orvek_core'] 16"


def test_importing_orvek_imports_numpy():
    script = "import sys; import orvek; print('numpy' in sys.modules, {'InternalFault', 'profile'} <= set(orvek.__all__))"
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert result.stdout.strip() == "True True"


# ---- concurrency ----------------------------------------------------------------------------------

def long_migration_input():
    return random_profile("float64", (1500, 1024), seed=2)


def test_other_python_threads_run_while_a_kernel_works():
    data = long_migration_input()
    ticks = []
    done = threading.Event()

    def ticker():
        while not done.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    thread = threading.Thread(target=ticker)
    thread.start()
    try:
        start = time.perf_counter()
        profile.kirchhoff_migration(data, aperture_traces=200, threads=1)
        end = time.perf_counter()
    finally:
        done.set()
        thread.join()
    middle = [t for t in ticks if start + 0.25 * (end - start) < t < end - 0.25 * (end - start)]
    assert end - start > 0.05, "the kernel was too quick to tell"
    assert len(middle) >= 3, "no Python code ran while the kernel worked"


def test_ctrl_c_stops_a_long_kernel():
    data = long_migration_input()
    timer = threading.Timer(0.05, _thread.interrupt_main)
    timer.start()
    # Calls go on until the interrupt lands, however late a loaded machine runs the timer:
    # an interrupt that arrived after a fixed number of calls would escape the test.
    deadline = time.monotonic() + 120
    try:
        with pytest.raises(KeyboardInterrupt):
            while time.monotonic() < deadline:
                profile.kirchhoff_migration(data, aperture_traces=200, threads=2)
    finally:
        timer.cancel()


def test_calls_from_several_python_threads_at_once():
    data = random_profile("float32", (64, 256), seed=4)
    want = rows_f32(orvek_core.apply_bandpass, data, 1000.0, 50.0, 200.0)
    failures = []

    def worker():
        for _ in range(5):
            got = profile.bandpass(data, 1000.0, 50.0, 200.0, threads=2)
            if not np.array_equal(got.view(np.uint32), want.view(np.uint32)):
                failures.append(got)

    workers = [threading.Thread(target=worker) for _ in range(4)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert not failures


# ---- the bandpass transform ---------------------------------------------------------------------

def complex_transform_bandpass(x, sample_rate, low_cut, high_cut, dtype):
    """The filter through a complex transform of (x[j], 0), the real part of the inverse
    divided by n, with the weights computed in 32 bits as the contract fixes them."""
    f32 = np.float32
    n = len(x)
    s, fl, fh = f32(sample_rate), f32(low_cut), f32(high_cut)
    with np.errstate(all="ignore"):
        wl, wh = max(f32(0.1) * fl, f32(1.0)), max(f32(0.1) * fh, f32(1.0))
        k = np.minimum(np.arange(n), n - np.arange(n))
        f = (k.astype(f32) / f32(n)) * s
        d = np.where(f < fl, (fl - f) / wl, (f - fh) / wh).astype(f32)
        cos = libm_cosf(d * f32(3.1415927))
        weights = np.where(d < 1, (cos + f32(1)) * f32(0.5), f32(0)).astype(f32)
        weights = np.where((fl <= f) & (f <= fh), f32(1), weights)
    spectrum = np.fft.fft(x.astype(dtype)).astype(dtype) * weights
    return (np.fft.ifft(spectrum, norm="forward").real / n).astype(np.float64)


_libm = ctypes.CDLL(ctypes.util.find_library("m"))
_libm.cosf.restype, _libm.cosf.argtypes = ctypes.c_float, [ctypes.c_float]


def libm_cosf(values):
    """The C library's 32-bit cosine, the one the taper is defined by."""
    return np.array([_libm.cosf(float(v)) for v in values], dtype=np.float32)


BANDPASS_LENGTHS = list(range(1, 40)) + [64, 97, 101, 128, 255, 256, 509, 512, 1000, 1009, 1024, 2039, 4099, 10007]


@pytest.mark.parametrize("n", BANDPASS_LENGTHS)
def test_the_real_transform_stays_within_the_bound_of_the_complex_one(n):
    rng = np.random.default_rng(n)
    data = (rng.standard_normal((3, n)) * 100 + rng.uniform(-50, 50, (3, 1))).astype(np.float32)
    cases = [(1000.0, 50.0, 200.0), (1000.0, 0.0, 500.0), (100.0, 0.5, 30.0), (1000.0, 300.0, 100.0)]
    bound_factor = 32 * 2.0**-24 * (np.log2(n) + 1)
    for parameters in cases:
        whole = profile.bandpass(data, *parameters, threads=2)
        for i, x in enumerate(data):
            per_trace = np.float32(orvek_core.apply_bandpass(x, *parameters))
            same_bits(whole[i], per_trace)
            norm = np.linalg.norm(x.astype(np.float64))
            for dtype in (np.complex64, np.complex128):
                reference = complex_transform_bandpass(x, *parameters, dtype)
                error = np.linalg.norm(per_trace.astype(np.float64) - reference)
                assert error <= bound_factor * norm, (parameters, dtype, error / norm)


def test_no_vectorised_libm_calls():
    """The contract fixes the C library's scalar expf and cosf: no libmvec variant is linked."""
    import shutil
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    for module in (orvek_core, orvek._profile):
        listing = subprocess.run([nm, "-D", "--undefined-only", module.__file__], capture_output=True, text=True,
                                 check=True).stdout
        assert "_ZGV" not in listing and "libmvec" not in listing, module.__name__


@pytest.mark.parametrize("name", ["dewow", "sec_gain", "kirchhoff_migration", "spike_deconv"])
@pytest.mark.parametrize("dtype", ["float16", ">f2", "float32", ">f8"])
def test_special_values_convert_as_python_floats(name, dtype):
    specials = [0.0, -0.0, 6e-8, -6.1e-5, 65504.0, -np.inf, np.inf, np.nan, 1.5, -2.25, 3.0e-39, 1e300]
    values = np.array(specials * 3, dtype=np.float64)
    with np.errstate(over="ignore"):
        data = values.astype(dtype).reshape(3, 12)
    check_every_thread_count(name, data, ROUTINES[name][2])
