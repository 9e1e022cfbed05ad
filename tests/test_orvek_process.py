"""Processing steps, recipes and histories: bits against the per-trace core, units, replay."""
import json

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
import orvek  # noqa: E402
import orvek_core  # noqa: E402
from orvek import steps  # noqa: E402
from orvek.steps import RecipeError  # noqa: E402

DT = 0.125  # ns


def profile(n_traces=7, n_samples=64, dtype=np.int16):
    rng = np.random.default_rng(11)
    values = rng.integers(-3000, 3000, size=(n_traces, n_samples)).astype(dtype)
    return xr.DataArray(values, dims=("trace", "time"), name="amplitude",
                        coords={"time": ("time", np.arange(n_samples) * DT, {"units": "ns"}),
                                "distance": ("trace", 2.0 + np.arange(n_traces) * 0.05, {"units": "m"}),
                                "latitude": ("trace", np.linspace(50, 50.001, n_traces))},
                        attrs={"format": "dzt", "history": "[]"})


def per_trace(function, values, *args):
    return np.array([function(row.astype(np.float64).tolist(), *args) for row in values], dtype=np.float32)


# (step, user parameters, per-trace function and its kernel arguments, recorded kernel parameters)
FILTERS = [
    ("dewow", {"window_ns": 2.0}, orvek_core.apply_dewow, (16,), {"window_size": 16}),
    ("agc", {"window_ns": 1.0}, orvek_core.apply_agc, (8,), {"window_size": 8}),
    ("sec_gain", {"alpha_per_ns": 0.05}, orvek_core.apply_sec_gain, (8.0, 0.05), {"sample_rate": 8.0}),
    ("bandpass", {"low_mhz": 100.0, "high_mhz": 800.0}, orvek_core.apply_bandpass, (8000.0, 100.0, 800.0),
     {"sample_rate": 8000.0, "low_cut": 100.0, "high_cut": 800.0}),
]


@pytest.mark.parametrize("op, parameters, function, kernel_args, recorded", FILTERS, ids=[f[0] for f in FILTERS])
def test_filters_match_the_per_trace_core_and_record_both_units(op, parameters, function, kernel_args, recorded):
    data = profile()
    out = getattr(steps, op)(data, **parameters)
    assert out.dtype == np.float32 and out.dims == data.dims
    np.testing.assert_array_equal(out.values.view(np.uint32), per_trace(function, data.values, *kernel_args).view(np.uint32))
    xr.testing.assert_identical(out["latitude"], data["latitude"])  # coordinates kept
    (step,) = json.loads(out.attrs["history"])
    assert step["op"] == op and step["parameters"] == {**step["parameters"], **parameters, **recorded}
    plain = getattr(steps, op)(data.values, **parameters, sample_interval_ns=DT)  # ndarray in, ndarray out
    assert isinstance(plain, np.ndarray)
    np.testing.assert_array_equal(plain, out.values)


def test_plain_arrays_need_a_sample_interval():
    with pytest.raises(RecipeError, match="needs a positive sample interval"):
        steps.dewow(np.zeros((2, 8)), window_ns=1.0)
    np.testing.assert_array_equal(steps.dewow(np.ones((2, 8)), window_size=4), np.zeros((2, 8), np.float32))


def test_deconvolution_and_migration_match_the_core():
    data = profile(n_traces=5, n_samples=48)
    flat = data.values.astype(np.float64).ravel().tolist()
    spike = steps.spike_deconv(data, operator_length=8, pre_whitening=0.02)
    np.testing.assert_array_equal(spike.values, np.reshape(orvek_core.apply_spike_deconv(flat, 5, 48, 8, 0.02), (5, 48)))
    gapped = steps.gapped_deconv(data, operator_length=8, gap=3)
    np.testing.assert_array_equal(gapped.values,
                                  np.reshape(orvek_core.apply_gapped_deconv(flat, 5, 48, 8, 3, 0.01), (5, 48)))
    migrated = steps.kirchhoff_migration(data, velocity_m_ns=0.1, aperture_m=0.1)
    recorded = json.loads(migrated.attrs["history"])[0]["parameters"]
    assert recorded == {"velocity_m_ns": 0.1, "aperture_m": 0.1, "aperture_traces": 2, "sample_interval_ns": DT,
                        "trace_spacing_m": pytest.approx(0.05, rel=1e-12)}
    expected = orvek_core.apply_kirchhoff_migration(data.values.astype(np.float64), 0.1, DT,
                                                    recorded["trace_spacing_m"], 2)
    np.testing.assert_array_equal(migrated.values, expected)


def test_numpy_steps():
    data = profile(n_traces=4, n_samples=16)
    shifted = steps.time_zero(data, time_zero_ns=0.5)
    np.testing.assert_array_equal(shifted.values, data.values[:, 4:])
    np.testing.assert_array_equal(shifted["time"], np.arange(12) * DT)
    removed = steps.background_removal(data)
    np.testing.assert_allclose(removed.values.mean(axis=0), 0.0, atol=1e-9)
    np.testing.assert_array_equal(removed.values, data.values - data.values.astype(np.float64).mean(axis=0))
    uneven = data.assign_coords(distance=("trace", [0.0, 0.1, 0.3, 0.4], {"units": "m"}))
    even = steps.trace_interval(uneven, spacing_m=0.1)
    np.testing.assert_allclose(even["distance"], [0.0, 0.1, 0.2, 0.3, 0.4])
    v = data.values.astype(np.float64)
    np.testing.assert_allclose(even.values, [v[0], v[1], (v[1] + v[2]) / 2, v[2], v[3]])
    assert even.sizes["trace"] == 5 and even["latitude"].shape == (5,)


def test_a_history_replays_bit_for_bit_through_a_file(tmp_path):
    data = profile()
    recipe = [{"op": "time_zero", "parameters": {"time_zero_ns": 0.25}},
              {"op": "dewow", "parameters": {"window_ns": 2.0}},
              {"op": "background_removal", "parameters": {}},
              {"op": "bandpass", "parameters": {"low_mhz": 150, "high_mhz": 900}},
              {"op": "sec_gain", "parameters": {"alpha_per_ns": 0.01}},
              {"op": "kirchhoff_migration", "parameters": {"velocity_m_ns": 0.1, "aperture_traces": 3}}]
    out = orvek.process(data, recipe)
    orvek.write(out, tmp_path / "out.nc")
    history = orvek.open(tmp_path / "out.nc").attrs["history"]
    again = orvek.process(data, history)  # the history, as JSON text, is a recipe
    np.testing.assert_array_equal(again.values.view(np.uint64), out.values.view(np.uint64))
    assert again.attrs["history"] == out.attrs["history"]
    assert [s["op"] for s in orvek.recipe_from_history(out)] == [s["op"] for s in recipe]


def test_history_parameters_are_what_add_step_stores():
    out = steps.dewow(profile(), window_ns=2.0)
    record = orvek_core.PySurvey("x.dzt", "dzt")
    steps.record_history(record, out)
    (step,) = record.history
    assert step.name == "dewow"
    assert json.loads(step.parameters) == json.loads(out.attrs["history"])[0]["parameters"]
    assert step.parameters == steps.parameters_json({"window_ns": 2.0, "window_size": 16})


@pytest.mark.parametrize("recipe, message", [
    ([{"op": "unsharp"}], r"recipe step 1 \('unsharp'\): unknown operation"),
    ([{"op": "dewow", "parameters": {"window_ns": 1}}, {"op": "agc", "parameters": {"width": 3}}],
     r"recipe step 2 \('agc'\): unknown parameter width"),
    ([{"op": "dewow", "parameters": {"window_ns": 1.0, "window_size": 9}}],
     r"recipe step 1 \(step 'dewow': window_ns=1.0 is 8 samples, not window_size=9\)"),
    ([{"op": "time_zero", "parameters": {"time_zero_ns": 100.0}}], r"recipe step 1 \(step 'time_zero'"),
    ([{"op": "dewow", "parameters": {"window_size": -1}}], r"recipe step 1 \(step 'dewow': window_size must"),
    ([{"parameters": {}}], r"recipe step 1: expected"),
    ("{not json", r"recipe is not valid JSON"),
])
def test_impossible_recipe_steps_name_the_step(recipe, message):
    with pytest.raises(RecipeError, match=message):
        orvek.process(profile(), recipe)


def test_channels_are_processed_one_line_at_a_time():
    data = profile(n_traces=4, n_samples=32)
    cube = xr.concat([data, -data], dim="channel").transpose("channel", "trace", "time")
    out = steps.spike_deconv(cube, operator_length=4)
    for channel in range(2):
        line = steps.spike_deconv(cube.isel(channel=channel), operator_length=4)
        np.testing.assert_array_equal(out.values[channel], line.values)
    np.testing.assert_array_equal(steps.dewow(cube, window_size=6).values[1], steps.dewow(-data, window_size=6).values)


def test_grids_have_no_time_axis_to_process():
    grid = xr.DataArray(np.zeros((2, 3)), dims=("row", "column"))
    with pytest.raises(RecipeError, match="needs a radar line"):
        orvek.process(grid, [{"op": "dewow", "parameters": {"window_size": 4}}])
