"""orvek.open(path, chunks=...): Dask-backed lines, and every step on them bit-identical to memory.

Most cases compute with Dask's synchronous scheduler; one runs on a cluster of worker processes,
where each chunk must read its own bytes of the file.
"""
import pickle
import struct
import warnings

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
dask = pytest.importorskip("dask")
pytest.importorskip("dask.array")

import orvek  # noqa: E402
from orvek import _chunked  # noqa: E402

TRACES, SAMPLES = 37, 64


def line(seed=0, traces=TRACES, samples=SAMPLES):
    rng = np.random.default_rng(seed)
    t = np.arange(samples)
    wave = 4000 * np.exp(-((t[None, :] - 12 - 0.02 * (np.arange(traces)[:, None] - traces / 2) ** 2) / 3.0) ** 2)
    return wave + rng.normal(0, 300, (traces, samples)) + 1500 * np.exp(-t / 20.0)


def make_dzt(path, profile, channels=1):
    n, samples = profile.shape
    header = bytearray(1024 * channels)
    struct.pack_into("<Hhhhh", header, 0, 0x00FF, 1024 * channels, samples, 16, 0)
    struct.pack_into("<ff", header, 10, 64.0, 20.0)
    struct.pack_into("<ff", header, 22, 0.0, 32.0)
    struct.pack_into("<h", header, 52, channels)
    scans = np.stack([profile + 500 * c for c in range(channels)], axis=1)
    path.write_bytes(bytes(header) + (scans + 32768).clip(0, 65535).astype("<u2").tobytes())
    return path


def make_dt1(path, profile):
    body = b""
    for k, row in enumerate(profile):
        header = bytearray(128)
        struct.pack_into("<ff", header, 0, float(k + 1), 0.05 * k)
        body += bytes(header) + row.clip(-32768, 32767).astype("<i2").tobytes()
    path.write_bytes(body)
    path.with_suffix(".hd").write_text(f"NUMBER OF TRACES = {len(profile)}\nNUMBER OF PTS/TRC = {profile.shape[1]}\n"
                                       "TOTAL TIME WINDOW = 32\nBITSPERSAMPLE = 16\n")
    return path


def make_mala(path, profile, dtype):
    path.write_bytes(profile.astype(dtype).tobytes())
    path.with_suffix(".rad").write_text(f"SAMPLES:{profile.shape[1]}\nTIMEWINDOW:32.0\nLAST TRACE:{len(profile)}\n"
                                        "DISTANCE INTERVAL:0.05\n")
    return path


def make_segy_ibm(path, profile):
    segyio = pytest.importorskip("segyio")
    spec = segyio.spec()
    spec.format, spec.samples, spec.tracecount, spec.endian = 1, list(range(profile.shape[1])), len(profile), "big"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with segyio.create(str(path), spec) as f:
            f.bin.update({segyio.BinField.TraceFlag: 1})
            for k, row in enumerate(profile):
                f.trace[k] = row.astype(np.float32)
                f.header[k] = {segyio.TraceField.SourceX: 100 * k, segyio.TraceField.SourceGroupScalar: -100}
    return path


def make_segy_orvek(path, profile):
    array = orvek.open(make_dt1(path.with_suffix(".dt1"), profile))
    orvek.write(array.astype(np.float32), path)
    return path


MAKERS = {
    "dzt": lambda d: make_dzt(d / "a.dzt", line()),
    "dzt-2ch": lambda d: make_dzt(d / "b.dzt", line(), channels=2),
    "dt1": lambda d: make_dt1(d / "c.dt1", line()),
    "rd3": lambda d: make_mala(d / "d.rd3", line(), "<i2"),
    "rd7": lambda d: make_mala(d / "e.rd7", line() * 100, "<i4"),
    "sgy-ibm": lambda d: make_segy_ibm(d / "f.sgy", line()),
    "sgy": lambda d: make_segy_orvek(d / "g.sgy", line()),
    "nc": lambda d: orvek.write(orvek.open(make_dt1(d / "h.dt1", line())), d / "h.nc"),
}


@pytest.fixture(autouse=True)
def synchronous():
    with dask.config.set(scheduler="synchronous"):
        yield


def native(values):
    return values.astype(values.dtype.newbyteorder("="), copy=False)


def same(lazy, eager):
    """The same array, bit for bit; chunked SEG-Y samples come in native byte order."""
    assert lazy.dims == eager.dims and lazy.shape == eager.shape
    assert lazy.dtype == eager.dtype.newbyteorder("=")
    assert native(lazy.values).tobytes() == native(eager.values).tobytes()
    for name in eager.coords:
        np.testing.assert_array_equal(lazy[name].values, eager[name].values)
    assert lazy.attrs == eager.attrs


@pytest.mark.parametrize("kind", sorted(MAKERS))
@pytest.mark.parametrize("chunks", [1, 5, "auto", {"trace": 10, "time": 7}, (30, 7)])
def test_chunks_read_their_own_bytes_and_give_the_in_memory_array(tmp_path, kind, chunks):
    path = MAKERS[kind](tmp_path)
    eager, lazy = orvek.open(path), orvek.open(path, chunks=chunks)
    assert _chunked.is_lazy(lazy.data)
    assert lazy.data.numblocks[-1] == 1, "the time axis is one chunk"
    if chunks == 5:
        assert lazy.data.chunks[lazy.dims.index("trace")] == (5,) * 7 + (2,)
    same(lazy, eager)


def test_the_graph_carries_the_layout_not_the_samples(tmp_path):
    path = make_dzt(tmp_path / "big.dzt", line(traces=4000, samples=256))
    lazy = orvek.open(path, chunks=500)
    graph = dict(lazy.data.__dask_graph__())
    assert len(pickle.dumps(graph)) < 40_000  # the samples alone are 2 MB
    path.write_bytes(path.read_bytes()[:200_000])
    with pytest.raises(OSError, match="shorter than when it was opened"):
        lazy.values


RECIPES = {
    "filters": [{"op": "dewow", "parameters": {"window_ns": 3.0}}, {"op": "sec_gain", "parameters": {"alpha_per_ns": 0.01}},
                {"op": "agc", "parameters": {"window_ns": 4.0}},
                {"op": "bandpass", "parameters": {"low_mhz": 150, "high_mhz": 800}}],
    "time_zero": [{"op": "time_zero", "parameters": {"time_zero_ns": 2.0}}, {"op": "dewow", "parameters": {"window_ns": 3.0}}],
    "deconvolution": [{"op": "spike_deconv", "parameters": {"operator_length": 8}},
                      {"op": "gapped_deconv", "parameters": {"operator_length": 8, "gap": 3}}],
    "migration-narrow": [{"op": "kirchhoff_migration", "parameters": {"velocity_m_ns": 0.1, "aperture_traces": 3}}],
    "migration-wider-than-chunks": [{"op": "kirchhoff_migration",
                                     "parameters": {"velocity_m_ns": 0.1, "aperture_traces": 12}}],
    "migration-whole-line": [{"op": "kirchhoff_migration", "parameters": {"velocity_m_ns": 0.1, "aperture_traces": 80}}],
    "migration-none": [{"op": "kirchhoff_migration", "parameters": {"velocity_m_ns": 0.1, "aperture_traces": 0}}],
}


@pytest.mark.parametrize("recipe", sorted(RECIPES))
@pytest.mark.parametrize("chunks", [1, 4, (20, 17)])
def test_every_step_on_chunks_gives_the_in_memory_bits(tmp_path, recipe, chunks):
    path = make_dt1(tmp_path / "line.dt1", line())
    eager = orvek.process(orvek.open(path), RECIPES[recipe])
    lazy = orvek.process(orvek.open(path, chunks=chunks), RECIPES[recipe])
    assert _chunked.is_lazy(lazy.data), "the result stays lazy"
    same(lazy, eager)


def _overlaps(array):
    return any("overlap" in str(key) for key in dict(array.data.__dask_graph__()))


@pytest.mark.parametrize("kind", ["dzt", "rd3", "sgy-ibm"])
@pytest.mark.parametrize("aperture", [0, 3, 12, 36, 80])
@pytest.mark.parametrize("chunks", [1, 4, (20, 17), 37])
def test_migration_reads_overlapping_chunks_from_the_file_with_the_in_memory_bits(
        tmp_path, monkeypatch, kind, aperture, chunks):
    path = MAKERS[kind](tmp_path)
    recipe = [{"op": "kirchhoff_migration", "parameters": {"velocity_m_ns": 0.1, "aperture_traces": aperture}}]
    eager = orvek.process(orvek.open(path), recipe)
    from_file = orvek.process(orvek.open(path, chunks=chunks), recipe)
    assert not _overlaps(from_file), "no trace travels between chunks"
    same(from_file, eager)
    monkeypatch.setattr(_chunked, "_FROM_FILE", {})  # as for an array from elsewhere
    monkeypatch.setattr(_chunked, "_remember", lambda *args: None)
    general = orvek.process(orvek.open(path, chunks=chunks), recipe)
    assert _overlaps(general) == (aperture > 0)
    same(general, eager)


@pytest.mark.parametrize("before, overlaps", [
    (RECIPES["filters"] + RECIPES["deconvolution"], False),  # per trace: applied to the extended reads
    (RECIPES["time_zero"], True),
    ([{"op": "background_removal", "parameters": {}}], True),
    (RECIPES["filters"] + [{"op": "background_removal", "parameters": {}}] + RECIPES["filters"], True),
])
@pytest.mark.parametrize("aperture", [3, 12, 80])
def test_migration_after_other_steps_gives_the_in_memory_bits(tmp_path, before, overlaps, aperture):
    path = make_dt1(tmp_path / "line.dt1", line())
    recipe = before + [{"op": "kirchhoff_migration", "parameters": {"velocity_m_ns": 0.1, "aperture_traces": aperture}}]
    lazy = orvek.process(orvek.open(path, chunks=5), recipe)
    assert _overlaps(lazy) == overlaps
    same(lazy, orvek.process(orvek.open(path), recipe))


def test_channels_are_processed_per_line_on_chunks(tmp_path):
    path = make_dzt(tmp_path / "two.dzt", line(), channels=2)
    recipe = RECIPES["filters"] + RECIPES["deconvolution"] + RECIPES["migration-narrow"]
    eager = orvek.process(orvek.open(path), recipe)
    lazy = orvek.process(orvek.open(path, chunks=6), recipe)
    same(lazy, eager)


# ---- sums over traces: exactly rounded, order-independent -------------------------------------------------

def test_exact_trace_mean_is_the_correctly_rounded_mean_whatever_the_split():
    da = pytest.importorskip("dask.array")
    # Columns whose naive and pairwise sums both lose the small terms.
    values = np.array([[1e16, 1.0, -3.5], [1.0, 1e-3, 2.0], [-1e16, 1.0, 1.5], [1.0, 2.0 ** -60, 1e300]] * 5)
    exact = np.array([float(sum(map(__import__("fractions").Fraction, column))) for column in values.T]) / len(values)
    np.testing.assert_array_equal(_chunked.exact_trace_mean(values)[0], exact)
    for chunks in (1, 3, 7, (13, 7)):
        lazy = _chunked.exact_trace_mean(da.from_array(values, chunks=(chunks, -1)))
        assert lazy.compute().tobytes() == _chunked.exact_trace_mean(values).tobytes()
    reversed_rows = _chunked.exact_trace_mean(values[::-1].copy())
    assert reversed_rows.tobytes() == _chunked.exact_trace_mean(values).tobytes()


def _fsum_mean(values):
    import math
    return np.array([math.fsum(column.tolist()) for column in values.T]) / len(values)


_RNG = np.random.default_rng(3)
KINDS = {  # which columns take the int64 path: all of the first three, none of the last three
    "integers": _RNG.integers(-30000, 30000, (700, 16)).astype(np.float64),
    "float32": _RNG.normal(0, 1000, (700, 16)).astype(np.float32).astype(np.float64),
    "zeros": np.zeros((9, 3)),
    "float32-wide-range": (_RNG.normal(0, 1, (700, 16)) * 10.0 ** _RNG.integers(-20, 20, (700, 16)))
    .astype(np.float32).astype(np.float64),
    "float64": _RNG.normal(0, 1, (700, 16)),
    "near-underflow": _RNG.normal(0, 1, (70, 4)).astype(np.float32).astype(np.float64) * 1e-300,
}


@pytest.mark.parametrize("kind", sorted(KINDS))
def test_exact_trace_mean_agrees_with_fsum_on_every_path(kind):
    da = pytest.importorskip("dask.array")
    values = KINDS[kind]
    expected = _fsum_mean(values)
    assert _chunked.exact_trace_mean(values)[0].tobytes() == expected.tobytes()
    lazy = _chunked.exact_trace_mean(da.from_array(values, chunks=(97, -1))).compute()
    assert lazy[0].tobytes() == expected.tobytes()
    done = _chunked._integer_sums(values)[2]
    assert done.all() if kind in ("integers", "float32", "zeros") else not done.any()


def test_exact_trace_mean_keeps_ieee_special_values():
    values = np.array([[np.inf, np.nan, 1e308, 1.0], [-np.inf, 0.0, 1e308, 2.0]])
    mean = _chunked.exact_trace_mean(values)[0]
    assert np.isnan(mean[0]) and np.isnan(mean[1]) and mean[2] == np.inf and mean[3] == 1.5


def test_in_memory_background_removal_sums_exactly():
    # A naive sum loses the ones between the cancelling 1e16s.
    values = np.array([[1e16], [1.0], [-1e16], [1.0]] * 3)
    removed = orvek.steps.background_removal(values)
    assert removed.tobytes() == (values - 0.5).tobytes()


@pytest.mark.parametrize("chunks", [1, 6, (30, 7)])
def test_background_removal_on_chunks_subtracts_the_exact_mean(tmp_path, chunks):
    path = make_dt1(tmp_path / "line.dt1", line())
    eager = orvek.open(path)
    lazy = orvek.steps.background_removal(orvek.open(path, chunks=chunks))
    values = np.asarray(eager.values, dtype=np.float64)
    assert lazy.values.tobytes() == (values - _chunked.exact_trace_mean(values)).tobytes()
    assert orvek.history_of(lazy)[-1] == {"op": "background_removal", "parameters": {}}


def test_background_removal_on_chunks_equals_the_in_memory_call(tmp_path):
    path = make_dt1(tmp_path / "line.dt1", line())
    # Deconvolution gives full float64 mantissas, whose sums depend on their order.
    recipe = [{"op": "spike_deconv", "parameters": {"operator_length": 8}}, {"op": "background_removal", "parameters": {}}]
    same(orvek.process(orvek.open(path, chunks=5), recipe), orvek.process(orvek.open(path), recipe))


def test_trace_interval_is_refused_on_chunks_with_a_clear_message(tmp_path):
    path = make_dt1(tmp_path / "line.dt1", line())
    with pytest.raises(orvek.RecipeError, match=r"step 1 .*'trace_interval' changes the trace count.*load"):
        orvek.process(orvek.open(path, chunks=5), [{"op": "trace_interval", "parameters": {"spacing_m": 0.1}}])


@pytest.mark.parametrize("chunks, message", [(0, "positive"), ((10, 10), "do not add up"), ("big", "chunks must")])
def test_bad_chunks_are_refused(tmp_path, chunks, message):
    with pytest.raises(ValueError, match=message):
        orvek.open(make_dt1(tmp_path / "line.dt1", line()), chunks=chunks)


def test_grids_are_refused(tmp_path):
    (tmp_path / "mag.grd").write_text("ROWS=2\nCOLS=3\nXE=100\nYN=200\n")
    (tmp_path / "mag.dat").write_bytes(struct.pack("<6h", 1, 2, 3, 4, 5, 6))
    with pytest.raises(orvek.SurveyError, match="radar lines"):
        orvek.open(tmp_path / "mag.dat", chunks=2)


@pytest.mark.cluster
def test_chunked_migration_on_worker_processes(tmp_path):
    distributed = pytest.importorskip("distributed")
    path = make_segy_ibm(tmp_path / "line.sgy", line(traces=90))
    recipe = [{"op": "dewow", "parameters": {"window_ns": 3.0}},
              {"op": "kirchhoff_migration", "parameters": {"velocity_m_ns": 0.1, "aperture_traces": 9}}]
    # Each task reads its extended chunk (and dewows it); after a step that is not per trace, the
    # chunks overlap through the cluster.
    recipes = [recipe, [{"op": "background_removal", "parameters": {}}] + recipe]
    eager = [orvek.process(orvek.open(path), r).values for r in recipes]
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0",
                                  silence_logs=40) as cluster, distributed.Client(cluster) as client:
        lazy = [orvek.process(orvek.open(path, chunks=20), r).data for r in recipes]
        values = client.compute(lazy, sync=True)
    for got, want in zip(values, eager):
        assert got.tobytes() == want.tobytes()
