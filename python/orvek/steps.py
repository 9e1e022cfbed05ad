"""Processing steps for DataArrays and plain arrays, recipes, and replayable histories.

Every step has a fixed name and takes its parameters in the units a user thinks in (windows and
time zero in ns, velocities in m/ns, frequencies in MHz, always MHz), converts them to the
sample-based parameters of the kernels, and records both. A DataArray keeps its coordinates and
gets one entry appended to `attrs["history"]`, a JSON list of {"op": name, "parameters": {...}}.
That list is itself a recipe: `process(raw, history)` gives the same bits again, because every
recorded parameter is replayed and the kernel-side values are checked against the conversion.

Steps (name: user parameters -> kernel parameters also recorded):

- "dewow": window_ns -> window_size (samples, rounded)
- "agc": window_ns -> window_size
- "sec_gain": alpha_per_ns -> sample_rate (samples per ns), alpha (per ns)
- "bandpass": low_mhz, high_mhz -> sample_rate (MHz), low_cut, high_cut (MHz). The taper floor of
  the kernel is 1.0 in the unit of the frequencies, so the unit is part of the result: MHz, always.
- "spike_deconv": operator_length, pre_whitening
- "gapped_deconv": operator_length, gap, pre_whitening
- "kirchhoff_migration": velocity_m_ns, aperture_m -> aperture_traces, sample_interval_ns,
  trace_spacing_m (from the coordinates)
- "time_zero": time_zero_ns -> shift_samples; the samples before time zero are dropped and the
  time axis starts again at 0
- "background_removal": the mean trace of the whole line is subtracted from every trace
- "trace_interval": spacing_m; traces are interpolated linearly onto equally spaced distances

The parameters are stored as JSON objects; `parameters_json` gives the text that
`PySurvey.add_step(name, parameters)` stores for the same step (keys sorted, no spaces).
The filters return float32 and deconvolution and migration float64, as the kernels do.
"""
import json
import math
import os

import numpy as np

import orvek_core

from . import _chunked
from ._deps import need

try:
    from . import profile as _profile
except ImportError:  # without the native profile module the per-trace functions give the same bits
    _profile = None


class RecipeError(ValueError):
    """A recipe step cannot be applied; the message names the step."""


def parameters_json(parameters):
    """The JSON text of a step's parameters, as add_step stores it."""
    return json.dumps(parameters, sort_keys=True, separators=(",", ":"))


def history_of(data):
    """The processing history of a DataArray, as a list of {"op", "parameters"} steps."""
    attrs = getattr(data, "attrs", {})
    text = attrs.get("history", "[]")
    return json.loads(text) if isinstance(text, str) else list(text)


def recipe_from_history(data):
    """The recipe that reproduces `data` from its input: its history, steps in order."""
    return [{"op": step["op"], "parameters": dict(step["parameters"])} for step in history_of(data)]


def record_history(record, data):
    """Append the steps of `data`'s history to a PySurvey's audit trail with add_step."""
    for step in history_of(data):
        record.add_step(step["op"], parameters_json(step["parameters"]))


# ---- kernels: orvek.profile when built, else the per-trace functions row by row ------------------

def _rows_float64(values):
    return np.asarray(values, dtype=np.float64).reshape(-1, values.shape[-1])


def _filter(name, values, *args, threads=None):
    """A float32 filter over every trace; leading axes (channels) are folded into the traces."""
    if _chunked.is_lazy(values):
        return _chunked.map_traces(lambda block: _filter(name, block, *args, threads=1), values, np.float32)
    rows = np.asarray(values).reshape(-1, values.shape[-1]) if values.ndim != 1 else np.asarray(values)
    if _profile is not None:
        return getattr(_profile, name)(rows, *args, threads=threads).reshape(values.shape)
    function = getattr(orvek_core, "apply_" + name)
    rows = _rows_float64(values)
    out = np.empty(rows.shape, dtype=np.float32)
    for i, row in enumerate(rows):
        out[i] = function(row.tolist(), *args)
    return out.reshape(values.shape)


def _deconv(name, values, *args, threads=None):
    if _chunked.is_lazy(values):
        return _chunked.map_traces(lambda block: _deconv(name, block, *args, threads=1), values, np.float64)
    if _profile is not None:
        return getattr(_profile, name)(values, *args, threads=threads)
    rows = _rows_float64(values)
    flat = getattr(orvek_core, "apply_" + name)(rows.ravel().tolist(), rows.shape[0], rows.shape[1], *args)
    return np.asarray(flat, dtype=np.float64).reshape(values.shape)


def _migrate(values, velocity_m_ns, sample_interval_ns, trace_spacing_m, aperture_traces, threads=None):
    if _chunked.is_lazy(values):
        return _chunked.overlap_traces(lambda block: _migrate(block, velocity_m_ns, sample_interval_ns,
                                                              trace_spacing_m, aperture_traces, 1),
                                       values, aperture_traces, np.float64)
    if _profile is not None:
        return _profile.kirchhoff_migration(values, velocity_m_ns, sample_interval_ns, trace_spacing_m,
                                            aperture_traces, threads=threads)
    return orvek_core.apply_kirchhoff_migration(np.ascontiguousarray(values, dtype=np.float64), velocity_m_ns,
                                                sample_interval_ns, trace_spacing_m, aperture_traces)


def _per_line(values, function):
    """Apply `function` to each 2-D (trace, time) line of an array with leading channel axes."""
    if values.ndim <= 2:
        return function(values)
    lines = [function(values[index]) for index in np.ndindex(values.shape[:-2])]
    return np.stack(lines).reshape(values.shape[:-2] + lines[0].shape)


# ---- the context a step needs: values, sample interval, trace spacing ----------------------------

class _Input:
    def __init__(self, data, sample_interval_ns=None, trace_spacing_m=None, distance_m=None):
        xr = _xarray_or_none()
        self.array = data if xr is not None and isinstance(data, xr.DataArray) else None
        if self.array is not None:
            if "time" not in self.array.dims or self.array.dims[-1] != "time":
                raise RecipeError(f"needs a radar line with 'time' as its last dimension, not dims {self.array.dims}")
            self.values = _chunked.lazy_values(self.array)
            time = np.asarray(self.array["time"], dtype=np.float64)
            self.dt = float(time[1] - time[0]) if time.size > 1 else float(self.array.attrs.get(
                "sample_interval_ns", sample_interval_ns or 0.0))
            if sample_interval_ns is None:
                sample_interval_ns = self.dt
            self.distance = (np.asarray(self.array["distance"], dtype=np.float64)
                             if "distance" in self.array.coords else None)
            self.distance_units = (self.array["distance"].attrs.get("units") if self.distance is not None else None)
        else:
            self.values = np.asarray(data)
            if self.values.ndim not in (1, 2, 3):
                raise RecipeError(f"needs a 1-D trace or a 2-D profile, not {self.values.ndim}-D")
            self.dt = sample_interval_ns
            self.distance = None if distance_m is None else np.asarray(distance_m, dtype=np.float64)
            self.distance_units = "m"
        self.sample_interval_ns = sample_interval_ns
        self.trace_spacing_m = trace_spacing_m

    def interval(self, op):
        if self.dt is None or not (self.dt > 0 and math.isfinite(self.dt)):
            raise RecipeError(f"step '{op}' needs a positive sample interval "
                              "(a time coordinate, or sample_interval_ns= for a plain array)")
        return self.dt

    def spacing(self, op):
        if self.trace_spacing_m is not None:
            return float(self.trace_spacing_m)
        if self.distance is None or self.distance.size < 2 or self.distance_units != "m":
            raise RecipeError(f"step '{op}' needs trace distances in metres (or trace_spacing_m=)")
        return float((self.distance[-1] - self.distance[0]) / (self.distance.size - 1))

    def result(self, op, parameters, values, *, time=None, trace_coords=None):
        if self.array is None:
            return values
        array = self.array
        coords = {name: coord for name, coord in array.coords.items()}
        if time is not None:
            coords["time"] = ("time", time, array["time"].attrs)
        if trace_coords is not None:
            coords = {name: c for name, c in coords.items() if "trace" not in array[name].dims}
            coords.update(trace_coords)
        xr = need("xarray", "processing DataArrays")
        attrs = dict(array.attrs)
        attrs["history"] = json.dumps(history_of(array) + [{"op": op, "parameters": parameters}])
        return xr.DataArray(values, dims=array.dims, coords=coords, name=array.name, attrs=attrs)


def _xarray_or_none():
    try:
        import xarray
    except ImportError:
        return None
    return xarray


def _samples(op, given, name_ns, value_ns, name_samples, dt, minimum=0):
    """Convert a length in ns to whole samples, checking a sample count given beside it."""
    if value_ns is None and given is None:
        raise RecipeError(f"step '{op}' needs {name_ns} (or {name_samples})")
    if value_ns is not None:
        count = int(round(float(value_ns) / dt))
        if given is not None and int(given) != count:
            raise RecipeError(f"step '{op}': {name_ns}={value_ns} is {count} samples, not {name_samples}={given}")
    else:
        count = int(given)
    if count < minimum:
        raise RecipeError(f"step '{op}': {name_samples} must be at least {minimum}, not {count}")
    return count


def _check(op, name, given, computed):
    if given is not None and float(given) != float(computed):
        raise RecipeError(f"step '{op}': {name}={given} does not match {computed} from the data")
    return computed


# ---- the steps --------------------------------------------------------------------------------------

def _window_step(op, data, window_ns, window_size, sample_interval_ns, threads):
    source = _Input(data, sample_interval_ns)
    dt = source.interval(op) if window_ns is not None else source.dt
    w = _samples(op, window_size, "window_ns", window_ns, "window_size", dt)
    values = _filter(op, source.values, w, threads=threads)
    return source.result(op, {"window_ns": window_ns, "window_size": w}, values)


def dewow(data, window_ns=None, *, window_size=None, sample_interval_ns=None, threads=None):
    """Subtract a running mean of `window_ns` from every sample (kernel: dewow, float32)."""
    return _window_step("dewow", data, window_ns, window_size, sample_interval_ns, threads)


def agc(data, window_ns=None, *, window_size=None, sample_interval_ns=None, threads=None):
    """Divide every sample by the RMS amplitude of a `window_ns` window (kernel: agc, float32)."""
    return _window_step("agc", data, window_ns, window_size, sample_interval_ns, threads)


def sec_gain(data, alpha_per_ns=0.0, *, sample_rate=None, alpha=None, sample_interval_ns=None, threads=None):
    """Multiply by t * exp(alpha t), t in ns (kernel: sec_gain with samples per ns, float32)."""
    source = _Input(data, sample_interval_ns)
    rate = _check("sec_gain", "sample_rate", sample_rate, 1.0 / source.interval("sec_gain"))
    alpha_value = _check("sec_gain", "alpha", alpha, float(alpha_per_ns))
    values = _filter("sec_gain", source.values, rate, alpha_value, threads=threads)
    return source.result("sec_gain", {"alpha_per_ns": float(alpha_per_ns), "sample_rate": rate,
                                      "alpha": alpha_value}, values)


def bandpass(data, low_mhz, high_mhz, *, sample_rate=None, low_cut=None, high_cut=None, sample_interval_ns=None,
             threads=None):
    """Keep low_mhz..high_mhz with raised-cosine tapers (kernel: bandpass in MHz, float32)."""
    source = _Input(data, sample_interval_ns)
    rate = _check("bandpass", "sample_rate", sample_rate, 1000.0 / source.interval("bandpass"))
    low = _check("bandpass", "low_cut", low_cut, float(low_mhz))
    high = _check("bandpass", "high_cut", high_cut, float(high_mhz))
    values = _filter("bandpass", source.values, rate, low, high, threads=threads)
    return source.result("bandpass", {"low_mhz": low, "high_mhz": high, "sample_rate": rate, "low_cut": low,
                                      "high_cut": high}, values)


def spike_deconv(data, operator_length=32, pre_whitening=0.01, *, threads=None):
    """Spiking (Wiener) deconvolution of every trace (kernel: spike_deconv, float64)."""
    source = _Input(data)
    values = _per_line(source.values, lambda v: _deconv("spike_deconv", v, int(operator_length),
                                                        float(pre_whitening), threads=threads))
    return source.result("spike_deconv", {"operator_length": int(operator_length),
                                          "pre_whitening": float(pre_whitening)}, values)


def gapped_deconv(data, operator_length=32, gap=1, pre_whitening=0.01, *, threads=None):
    """Predictive deconvolution with a gap in samples (kernel: gapped_deconv, float64)."""
    source = _Input(data)
    values = _per_line(source.values, lambda v: _deconv("gapped_deconv", v, int(operator_length), int(gap),
                                                        float(pre_whitening), threads=threads))
    return source.result("gapped_deconv", {"operator_length": int(operator_length), "gap": int(gap),
                                           "pre_whitening": float(pre_whitening)}, values)


def kirchhoff_migration(data, velocity_m_ns=0.1, aperture_m=None, *, aperture_traces=None,
                        sample_interval_ns=None, trace_spacing_m=None, threads=None):
    """Kirchhoff migration at one velocity (kernel: kirchhoff_migration, float64)."""
    op = "kirchhoff_migration"
    source = _Input(data, sample_interval_ns, trace_spacing_m)
    dt = _check(op, "sample_interval_ns", sample_interval_ns if source.array is not None else None,
                source.interval(op))
    spacing = source.spacing(op)
    if trace_spacing_m is not None and source.array is not None:
        _check(op, "trace_spacing_m", trace_spacing_m, spacing)
    if aperture_m is not None:
        traces = int(round(float(aperture_m) / spacing))
        _check(op, "aperture_traces", aperture_traces, traces)
    elif aperture_traces is not None:
        traces = int(aperture_traces)
    else:
        traces = 30
    if traces < 0:
        raise RecipeError(f"step '{op}': aperture must not be negative")
    values = _per_line(source.values, lambda v: _migrate(v, float(velocity_m_ns), dt, spacing, traces, threads))
    return source.result(op, {"velocity_m_ns": float(velocity_m_ns), "aperture_m": aperture_m,
                              "aperture_traces": traces, "sample_interval_ns": dt, "trace_spacing_m": spacing},
                         values)


def time_zero(data, time_zero_ns=None, *, shift_samples=None, sample_interval_ns=None):
    """Drop the samples before time zero; the time axis starts again at 0 (NumPy)."""
    source = _Input(data, sample_interval_ns)
    dt = source.interval("time_zero") if time_zero_ns is not None else source.dt
    shift = _samples("time_zero", shift_samples, "time_zero_ns", time_zero_ns, "shift_samples", dt)
    n = source.values.shape[-1]
    if shift >= n:
        raise RecipeError(f"step 'time_zero': time zero at sample {shift} leaves none of the {n} samples")
    values = source.values[..., shift:]
    values = values if _chunked.is_lazy(values) else np.ascontiguousarray(values)
    time = np.arange(n - shift) * dt if dt else None
    return source.result("time_zero", {"time_zero_ns": time_zero_ns, "shift_samples": shift}, values, time=time)


def background_removal(data):
    """Subtract the mean trace of the line from every trace, in float64 (NumPy)."""
    source = _Input(data)
    if _chunked.is_lazy(source.values):  # an exactly rounded sum: the same bits whatever the chunks
        values = source.values.astype(np.float64)
        return source.result("background_removal", {}, values - _chunked.exact_trace_mean(values))
    values = np.asarray(source.values, dtype=np.float64)
    mean = _chunked.exact_trace_mean(values)
    return source.result("background_removal", {}, values - mean)


def trace_interval(data, spacing_m, *, distance_m=None):
    """Interpolate traces linearly onto distances spacing_m apart, from the first trace on (NumPy)."""
    op = "trace_interval"
    source = _Input(data, distance_m=distance_m)
    if _chunked.is_lazy(source.values):
        raise RecipeError(_chunked.refusal(op, "changes the trace count"))
    spacing = float(spacing_m)
    if not (spacing > 0 and math.isfinite(spacing)):
        raise RecipeError(f"step '{op}': spacing_m must be positive, not {spacing_m}")
    distance = source.distance
    if distance is None or source.distance_units != "m" or distance.size < 2:
        raise RecipeError(f"step '{op}' needs trace distances in metres")
    order = np.argsort(distance, kind="stable")
    distance = distance[order]
    if not np.all(np.diff(distance) > 0):
        keep = np.concatenate([[True], np.diff(distance) > 0])
        order, distance = order[keep], distance[keep]
    count = int(math.floor((distance[-1] - distance[0]) / spacing + 1e-9)) + 1
    if count > 100 * source.values.shape[-2] + 1000:
        raise RecipeError(f"step '{op}': spacing {spacing} m would make {count} traces")
    target = distance[0] + np.arange(count) * spacing
    right = np.clip(np.searchsorted(distance, target, side="right"), 1, distance.size - 1)
    left = right - 1
    weight = (target - distance[left]) / (distance[right] - distance[left])
    values = np.asarray(source.values, dtype=np.float64)[..., order, :]
    w = weight[:, None]
    out = values[..., left, :] * (1.0 - w) + values[..., right, :] * w
    trace_coords = None
    if source.array is not None:
        trace_coords = {"trace": ("trace", np.arange(count)),
                        "distance": ("trace", target, source.array["distance"].attrs)}
        for name, coord in source.array.coords.items():
            if coord.dims == ("trace",) and name not in ("trace", "distance") and coord.dtype.kind == "f":
                column = np.asarray(coord, dtype=np.float64)[order]
                trace_coords[name] = ("trace", column[left] * (1.0 - weight) + column[right] * weight, coord.attrs)
    return source.result(op, {"spacing_m": spacing}, out, trace_coords=trace_coords)


STEPS = {
    "time_zero": time_zero, "background_removal": background_removal, "trace_interval": trace_interval,
    "dewow": dewow, "agc": agc, "sec_gain": sec_gain, "bandpass": bandpass,
    "spike_deconv": spike_deconv, "gapped_deconv": gapped_deconv, "kirchhoff_migration": kirchhoff_migration,
}


def load_recipe(recipe):
    """A recipe as a list of {"op", "parameters"}: from a list, JSON text, or a JSON file path."""
    if isinstance(recipe, (str, os.PathLike)):
        text = str(recipe)
        if not text.lstrip().startswith(("[", "{")):
            try:
                with open(recipe, encoding="utf-8") as handle:
                    text = handle.read()
            except OSError as error:
                raise RecipeError(f"recipe {recipe}: {error.strerror or error}") from error
        try:
            recipe = json.loads(text)
        except json.JSONDecodeError as error:
            raise RecipeError(f"recipe is not valid JSON: {error}") from error
    if isinstance(recipe, dict) and "steps" in recipe:
        recipe = recipe["steps"]
    if not isinstance(recipe, list):
        raise RecipeError("a recipe is a list of {\"op\": name, \"parameters\": {...}} steps")
    steps = []
    for number, step in enumerate(recipe, 1):
        if not isinstance(step, dict) or "op" not in step:
            raise RecipeError(f"recipe step {number}: expected {{\"op\": name, \"parameters\": {{...}}}}")
        parameters = step.get("parameters", {})
        if isinstance(parameters, str):
            parameters = json.loads(parameters)
        if not isinstance(parameters, dict):
            raise RecipeError(f"recipe step {number} ('{step['op']}'): parameters must be an object")
        steps.append({"op": step["op"], "parameters": parameters})
    return steps


def process(data, recipe, *, progress=None, **context):
    """Apply a recipe (or a history) step by step; returns the processed data.

    `context` passes sample_interval_ns= (and for migration trace_spacing_m=) for plain arrays.
    `progress`, if given, is called with each step's number, count and name before it runs.
    """
    steps = load_recipe(recipe)
    for number, step in enumerate(steps, 1):
        op, parameters = step["op"], {k: v for k, v in step["parameters"].items() if v is not None}
        if op not in STEPS:
            raise RecipeError(f"recipe step {number} ('{op}'): unknown operation "
                              f"(known: {', '.join(sorted(STEPS))})")
        if progress is not None:
            progress(number, len(steps), op)
        function = STEPS[op]
        accepted = function.__code__.co_varnames[:function.__code__.co_argcount + function.__code__.co_kwonlyargcount]
        unknown = sorted(set(parameters) - set(accepted))
        if unknown:
            raise RecipeError(f"recipe step {number} ('{op}'): unknown parameter {', '.join(unknown)}")
        extra = {k: v for k, v in context.items() if k in accepted and k not in parameters}
        try:
            data = function(data, **parameters, **extra)
        except RecipeError as error:
            raise RecipeError(f"recipe step {number} ({error})" if str(error).startswith("step") else
                              f"recipe step {number} ('{op}'): {error}") from None
        except (TypeError, ValueError, OverflowError) as error:
            raise RecipeError(f"recipe step {number} ('{op}'): {error}") from error
    return data
