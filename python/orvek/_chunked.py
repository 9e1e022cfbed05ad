"""Dask-backed radar lines, chunked along traces, and the chunked side of every processing step.

`orvek.open(path, chunks=...)` parses the file's header once, here, for the geometry, the
coordinates and the attrs (the same as the in-memory `orvek.open`), and builds a Dask array whose
every chunk reads its own byte range of the file when it runs. A task carries only the path and
the layout (offset, stride, encoding), never a PySurvey (which does not pickle) nor a memory map
(whose pages would travel through the scheduler). The time axis is always one chunk: a kernel
needs whole traces.

The processing steps accept such arrays and stay lazy:

- per-trace steps (dewow, agc, sec_gain, bandpass, spike_deconv, gapped_deconv, time_zero) map
  over the chunks, the kernels called with threads=1;
- kirchhoff_migration overlaps neighbouring chunks by its aperture, so every output trace sees
  the same neighbours, and the same count of them, as in memory. On an array straight from the
  file, or from it through per-trace steps only, each task reads its chunk extended by the
  aperture (clipped to the line) from the file, applies those steps and the migration, and
  keeps its own output traces: nothing travels between workers. On any other array,
  map_overlap (depth min(aperture, traces - 1), boundary 'none': no trace is invented past
  either end of the line);
- background_removal subtracts the mean trace computed from an exactly rounded sum, whose result
  does not depend on how the traces are split or ordered; `exact_trace_mean` is that mean, for
  the in-memory path too;
- trace_interval changes the trace count and is refused on chunked input.

Every result is bit-identical to the in-memory call, whatever the chunking.
"""
import math
import os

import numpy as np

from ._deps import need


def is_lazy(values):
    """Whether `values` is a Dask array (checked without importing Dask)."""
    return type(values).__module__.split(".")[0] == "dask"


def lazy_values(array):
    """The samples of a DataArray: its Dask array with whole traces per chunk, or a NumPy array."""
    data = array.data
    if not is_lazy(data):
        return array.values
    if data.numblocks[-1] != 1:
        data = data.rechunk({data.ndim - 1: -1})
    return data


# ---- exactly rounded sums over traces ---------------------------------------------------------------

def _fsum(values):
    """math.fsum, with the IEEE results where it raises: NaN for inf - inf, a signed inf on overflow."""
    try:
        return math.fsum(values)
    except ValueError:
        return math.nan
    except OverflowError:
        return math.copysign(math.inf, sum(values))


def _expansion(column):
    """Floats whose exact sum is the exact sum of `column` (math.fsum peeled until nothing is left).

    Each pass rounds the remainder once, so the parts shrink by at least 53 bits a pass and the
    loop ends, typically after one or two, when the remainder is exactly zero.
    """
    values = column.tolist()
    parts = []
    while True:
        total = _fsum(values)
        if total == 0.0 or not math.isfinite(total):
            if total != 0.0 or not parts:
                parts.append(total)
            return parts
        parts.append(total)
        values.append(-total)


_SLAB = 512  # rows at a time, to bound the scratch of the integer path


def _integer_sums(block):
    """Exact column sums of a (traces, time) float64 block, in integers where they fit.

    Every value of a column lies below 2**top; the column is summed exactly as int64 multiples
    of 2**q, q = top - 62 + (bits of the trace count), when every value is such a multiple: raw
    integer samples and float32 results always are. Returns (high, low, done): high + low is the
    exact sum of each column where `done`; the other columns (non-finite values, float64
    mantissas over a wide range of exponents) are left to math.fsum.
    """
    traces, width = block.shape
    bits = max(traces, 1).bit_length()
    peak = np.abs(block).max(axis=0) if traces else np.zeros(width)
    finite = np.isfinite(peak)
    _, top = np.frexp(np.where(finite, peak, 0.0))  # every |value| < 2**top
    quantum = top.astype(np.int64) - 62 + bits
    done = finite & (quantum >= -1022) & (top + bits <= 1023)
    total = np.zeros(width, dtype=np.int64)
    if done.any():
        scale = np.where(done, -quantum, 0)
        for start in range(0, traces, _SLAB):
            scaled = np.ldexp(np.where(done, block[start:start + _SLAB], 0.0), scale)  # exact: powers of two
            done &= (scaled == np.trunc(scaled)).all(axis=0)
            total += np.where(done, scaled, 0.0).astype(np.int64).sum(axis=0)
    rounded = total.astype(np.float64)  # correctly rounded; the remainder fits in a float
    high = np.where(done, np.ldexp(rounded, quantum), 0.0)
    low = np.where(done, np.ldexp((total - rounded.astype(np.int64)).astype(np.float64), quantum), 0.0)
    return high, low, done


def _column_expansions(block):
    """For a (traces, time) float64 block: per time sample, floats whose exact sum is the column's."""
    block = np.asarray(block, dtype=np.float64).reshape(-1, block.shape[-1])
    high, low, done = _integer_sums(block)
    parts = [[h, lo] for h, lo in zip(high.tolist(), low.tolist())]
    for column in np.flatnonzero(~done):
        parts[column] = _expansion(np.ascontiguousarray(block[:, column]))
    return parts


def exact_trace_mean(values):
    """The mean trace over axis -2, each sample from an exactly rounded sum: order-independent.

    `values` float64 (..., traces, time), NumPy or Dask; the result has shape (..., 1, time) and
    is NumPy for NumPy input, Dask for Dask input. The sum of each column is rounded once, then
    divided by the trace count, so any split or order of the traces gives the same bits. Columns
    of integers or float32 values are summed exactly in int64; the others with math.fsum.
    """
    if is_lazy(values):
        return _lazy_trace_mean(values)
    values = np.asarray(values, dtype=np.float64)
    count = values.shape[-2]
    lead = values.shape[:-2]
    out = np.empty(lead + (1, values.shape[-1]), dtype=np.float64)
    for index in np.ndindex(lead):
        sums = [_fsum(parts) for parts in _column_expansions(values[index])]
        out[index + (0,)] = np.asarray(sums, dtype=np.float64) / count
    return out


def _lazy_trace_mean(values):
    da = need("dask.array", "chunked processing")
    import dask

    count = values.shape[-2]
    lead = values.shape[:-2]
    # One delayed expansion list per (leading index, trace chunk); then one exact fsum per column.
    lines = []
    for index in np.ndindex(lead):
        line = values[index] if lead else values
        line = line.rechunk({1: -1})
        parts = [dask.delayed(_column_expansions)(block) for block in line.to_delayed().ravel()]
        mean = dask.delayed(_combine)(parts, count)
        lines.append(da.from_delayed(mean, shape=(1, values.shape[-1]), dtype=np.float64))
    if not lead:
        return lines[0]
    return da.stack(lines).reshape(lead + (1, values.shape[-1]))


def _combine(parts, count):
    sums = [_fsum([p for chunk in parts for p in chunk[j]]) for j in range(len(parts[0]))]
    return (np.asarray(sums, dtype=np.float64) / count).reshape(1, -1)


# ---- steps over chunks ---------------------------------------------------------------------------------

def map_traces(function, values, dtype):
    """Apply a per-trace `function` (NumPy block -> NumPy block of the same trace count) to every chunk.

    On an array read straight from a file, the result remembers the reads and the steps so far:
    a later migration reads its extended chunks and applies them there, trace by trace, as here.
    """
    out = values.map_blocks(function, dtype=np.dtype(dtype))
    source = _FROM_FILE.get(values.name) if values.ndim == 2 else None
    if source is not None:
        layout, sizes, before = source
        _remember(out.name, layout, sizes, function if before is None else _Then(before, function))
    return out


class _Then:
    """`second` after `first`: the per-trace steps between a file's reads and a migration."""

    def __init__(self, first, second):
        self.first, self.second = first, second

    def __call__(self, block):
        return self.second(self.first(block))


def overlap_traces(function, values, aperture_traces, dtype):
    """Apply `function` to every chunk extended by `aperture_traces` on each side (migration).

    A chunk sees the traces within `aperture_traces` of its own, clipped to the line, and keeps
    only its own output traces. An array straight from `orvek.open(path, chunks=...)`, or from it
    through per-trace steps (map_traces) only, has each extended chunk read from the file and
    taken through those steps by its own task, so no trace travels between workers;
    any other array overlaps its chunks with map_overlap (depth min(aperture, traces - 1),
    boundary 'none': no trace is invented past either end of the line). Both give the bits of
    the in-memory call.
    """
    traces = values.shape[-2]
    depth = min(int(aperture_traces), max(traces - 1, 0))
    if depth == 0:
        return map_traces(function, values, dtype)
    source = _FROM_FILE.get(values.name) if values.ndim == 2 else None
    if source is not None and source[1] == values.chunks[0]:
        layout, sizes, before = source
        steps = function if before is None else _Then(before, function)
        return _overlap_from_file(steps, layout, sizes, traces, depth, values.shape[-1], dtype)
    axis = values.ndim - 2
    return values.map_overlap(function, depth={axis: depth}, boundary="none", dtype=np.dtype(dtype), trim=True)


def _overlap_from_file(function, layout, sizes, traces, depth, samples, dtype):
    da = need("dask.array", "chunked processing")
    import dask

    blocks, start = [], 0
    for size in sizes:
        low, high = max(start - depth, 0), min(start + size + depth, traces)
        task = dask.delayed(_apply_extended, pure=False)(function, layout, low, high, start - low, size)
        blocks.append(da.from_delayed(task, shape=(size, samples), dtype=np.dtype(dtype)))
        start += size
    return da.concatenate(blocks, axis=0) if len(blocks) > 1 else blocks[0]


def _apply_extended(function, layout, low, high, skip, size):
    """`function` over traces [low, high) read from the file; the `size` output traces from `skip`."""
    out = function(read_traces(layout, low, high))
    return np.ascontiguousarray(out[skip:skip + size])


def refusal(op, reason):
    """The message of a step refused on a chunked array."""
    return (f"step '{op}' {reason}, so it is not applied to a chunked array (it could not give the "
            "in-memory bits); load the array first (data.load())")


# ---- opening with chunks -------------------------------------------------------------------------------

def _trace_chunks(chunks, traces):
    """Trace-axis chunk sizes from an int, a dict with "trace", "auto" or a tuple of sizes."""
    if isinstance(chunks, dict):
        chunks = chunks.get("trace", -1)
    if chunks in (-1, None):
        return (traces,)
    if isinstance(chunks, str):
        if chunks != "auto":
            raise ValueError(f"chunks must be a number of traces, a dict with 'trace', 'auto' or sizes, not {chunks!r}")
        chunks = max(1, min(traces, 4096))
    if isinstance(chunks, (tuple, list)):
        sizes = tuple(int(c) for c in chunks)
        if sum(sizes) != traces or any(c <= 0 for c in sizes):
            raise ValueError(f"chunk sizes {sizes} do not add up to the {traces} traces")
        return sizes
    size = int(chunks)
    if size <= 0:
        raise ValueError(f"chunks must be a positive number of traces, not {chunks!r}")
    return tuple(min(size, traces - start) for start in range(0, traces, size)) or (0,)


def read_traces(layout, start, stop):
    """Samples of traces [start, stop) of the file described by `layout`, decoded as in memory."""
    from . import _segy

    kind = layout["kind"]
    path = layout["path"]
    count = stop - start
    if kind == "dzt":
        channels, samples, dtype = layout["channels"], layout["samples"], np.dtype(layout["dtype"])
        per_trace = channels * samples
        data = np.fromfile(path, dtype=dtype, count=count * per_trace,
                           offset=layout["offset"] + start * per_trace * dtype.itemsize)
        _check(data.size, count * per_trace, path)
        data = data.reshape(count, channels, samples)
        return data[:, 0, :] if not layout["channel_axis"] else data.transpose(1, 0, 2)
    stride, skip, width = layout["stride"], layout["skip"], layout["width"]
    raw = np.fromfile(path, dtype=np.uint8, count=count * stride, offset=layout["offset"] + start * stride)
    _check(raw.size, count * stride, path)
    body = raw.reshape(count, stride)[:, skip:skip + layout["samples"] * width]
    if kind == "segy":
        decoded = _segy.decode_samples(body, layout["format_code"], layout["byte_order"])
        return decoded.astype(decoded.dtype.newbyteorder("="), copy=False)
    return np.ascontiguousarray(body).view(layout["dtype"]).reshape(count, layout["samples"])


def _check(got, wanted, path):
    if got != wanted:
        raise OSError(f"{path}: the file is shorter than when it was opened ({got} of {wanted} values)")


def _layout(path, array):
    """Where the samples of `array` (opened in memory from `path`) lie in the file, and their encoding."""
    from . import _io, _segy

    attrs = array.attrs
    fmt = attrs.get("format")
    samples = int(array.sizes["time"])
    dtype = np.dtype(array.dtype)
    if fmt == "dzt":
        return {"kind": "dzt", "path": path, "offset": int(attrs["header_offset"]), "samples": samples,
                "channels": int(array.sizes.get("channel", 1)), "dtype": dtype.str,
                "channel_axis": "channel" in array.dims}
    if fmt == "dt1":
        width = dtype.itemsize
        return {"kind": "raw", "path": path, "offset": 0, "stride": 128 + samples * width, "skip": 128,
                "width": width, "samples": samples, "dtype": dtype.str}
    if fmt in ("mala_rd3", "mala_rd7"):
        width = dtype.itemsize
        return {"kind": "raw", "path": path, "offset": 0, "stride": samples * width, "skip": 0, "width": width,
                "samples": samples, "dtype": dtype.str}
    if fmt == "segy":
        with open(path, "rb") as handle:
            fields = _segy.binary_fields(handle.read(3600))
        if not fields["fixed_length"]:
            raise ValueError(f"{path}: chunked reading needs SEG-Y traces of one fixed length; "
                             "open it without chunks=")
        code = int(attrs["format_code"])
        width = _segy.BYTES_PER_SAMPLE[code]
        return {"kind": "segy", "path": path, "offset": int(attrs["header_offset"]),
                "stride": _segy.TRACE_HEADER + samples * width, "skip": _segy.TRACE_HEADER, "width": width,
                "samples": samples, "format_code": code, "byte_order": fields["byte_order"]}
    raise _io.SurveyError(f"{path}: chunks= applies to radar lines (DZT, DT1, RD3, RD7, SEG-Y, NetCDF, Zarr), "
                          f"not {fmt or 'this format'}")


# Dask arrays read straight from a file, then maybe through per-trace steps, by graph name (a
# token of their tasks): name -> (layout, chunk sizes, the per-trace steps as one function or
# None). A step that needs overlapping chunks reads them extended from the file instead and
# applies the steps there. Bounded: the oldest entries go first; a forgotten array only takes
# the general path.
_FROM_FILE = {}
_FROM_FILE_LIMIT = 256


def _remember(name, layout, sizes, steps):
    _FROM_FILE.pop(name, None)
    _FROM_FILE[name] = (layout, tuple(sizes), steps)
    while len(_FROM_FILE) > _FROM_FILE_LIMIT:
        del _FROM_FILE[next(iter(_FROM_FILE))]


def open_chunked(path, *, header=None, nodata=None, chunks="auto"):
    """`orvek.open(path, chunks=...)`: the same DataArray, its samples a Dask array read per chunk."""
    from . import _io

    xr = need("xarray", "orvek.open")
    da = need("dask.array", "orvek.open with chunks=")
    import dask

    path = os.fspath(path)
    kind, _ = _io._format_of(path)
    if kind in ("netcdf", "zarr"):
        return _open_dataset_chunked(path, kind, chunks)
    if kind == "magnetometry":
        raise _io.SurveyError(f"{path}: chunks= applies to radar lines, not magnetometry grids")
    # One parse for the geometry, coordinates and attrs; mapped, so DZT and SEG-Y samples stay on disk.
    meta = _io.open(path, header=header, mmap=True)
    layout = _layout(os.path.abspath(path), meta)
    traces = int(meta.sizes["trace"])
    sizes = _trace_chunks(chunks, traces)
    dtype = meta.dtype.newbyteorder("=")  # chunks are joined in native byte order
    shape_of = (lambda n: (meta.sizes["channel"], n, meta.sizes["time"])) if "channel" in meta.dims else (
        lambda n: (n, meta.sizes["time"]))
    blocks, start = [], 0
    for size in sizes:
        task = dask.delayed(read_traces, pure=True)(layout, start, start + size,
                                                    dask_key_name=f"orvek-read-{dask.base.tokenize(layout, start)}")
        blocks.append(da.from_delayed(task, shape=shape_of(size), dtype=dtype))
        start += size
    data = da.concatenate(blocks, axis=meta.dims.index("trace")) if len(blocks) > 1 else blocks[0]
    if data.ndim == 2:
        _remember(data.name, layout, sizes, None)
    coords = {name: coord.variable.copy(deep=True) for name, coord in meta.coords.items()}
    result = xr.DataArray(data, dims=meta.dims, coords=coords, name=meta.name, attrs=dict(meta.attrs))
    del meta
    return result


def _open_dataset_chunked(path, kind, chunks):
    from . import _io

    xr = need("xarray", "orvek.open")
    need("h5netcdf" if kind == "netcdf" else "zarr", f"reading {kind}")
    if not os.path.exists(path):
        raise _io.SurveyError(f"{path}: no such file")
    try:
        if kind == "netcdf":
            dataset = xr.open_dataset(path, engine="h5netcdf", chunks={})
        else:
            dataset = xr.open_zarr(path, consolidated=False)
    except Exception as error:  # the engines raise many kinds for a damaged file
        raise _io.SurveyError(f"{path}: cannot read as {kind}: {error}") from error
    names = list(dataset.data_vars)
    if len(names) != 1:
        raise _io.SurveyError(f"{path}: expected one data variable, found {len(names)}")
    array = dataset[names[0]]
    array.attrs = dict(dataset.attrs, **array.attrs)
    if "trace" in array.dims:
        want = {"trace": _trace_chunks(chunks, array.sizes["trace"])}
        if "time" in array.dims:
            want["time"] = -1
        array = array.chunk(want)
    for name in list(array.coords):
        array[name] = array[name].load()
    return array
