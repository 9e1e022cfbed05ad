"""Writing DataArrays: SEG-Y (radar lines), NetCDF and Zarr, always atomically.

Every output goes to a temporary name in the destination folder and is renamed into place only
once it is complete, so a failure leaves no partial file and an existing output is either kept
or replaced whole. An existing output is replaced only with `overwrite=True`.
"""
import contextlib
import json
import math
import os
import pathlib
import shutil
import tempfile

import numpy as np

import orvek_core

from . import _segy
from ._deps import need

KINDS = {".sgy": "segy", ".segy": "segy", ".nc": "netcdf", ".zarr": "zarr"}


class OutputExists(FileExistsError):
    """The output exists and replacing it was not asked for."""


def kind_of(path):
    suffix = pathlib.Path(path).suffix.lower()
    if suffix not in KINDS:
        raise ValueError(f"{path}: unknown output extension '{pathlib.Path(path).suffix}' "
                         f"(expected one of {', '.join(sorted(KINDS))})")
    return KINDS[suffix]


@contextlib.contextmanager
def atomic_output(path, *, overwrite=False, folder=False):
    """Yield a temporary path beside `path`; on success rename it onto `path`.

    A folder output (Zarr) that already exists is first renamed aside, then removed once the new
    one is in place, so that at every moment one complete output exists under `path`.
    """
    path = pathlib.Path(path)
    if path.exists() and not overwrite:
        raise OutputExists(f"{path}: output exists (use --force / overwrite=True to replace it)")
    parent = path.parent if str(path.parent) else pathlib.Path(".")
    handle, temporary = tempfile.mkstemp(prefix=f".{path.name}.", suffix=".tmp", dir=parent)
    os.close(handle)
    os.unlink(temporary)
    temporary = pathlib.Path(temporary)
    try:
        yield temporary
        if folder and path.exists():
            aside = pathlib.Path(tempfile.mkdtemp(prefix=f".{path.name}.", suffix=".old", dir=parent))
            os.rmdir(aside)
            os.replace(path, aside)
            os.replace(temporary, path)
            shutil.rmtree(aside, ignore_errors=True)
        elif path.is_dir():
            raise IsADirectoryError(f"{path}: is a folder")
        else:
            os.replace(temporary, path)
    finally:
        if temporary.is_dir():
            shutil.rmtree(temporary, ignore_errors=True)
        elif temporary.exists():
            temporary.unlink()


def write(data, path, *, overwrite=False, format_code=5, description=None):
    """Write a DataArray to `path`: SEG-Y (.sgy/.segy), NetCDF (.nc) or Zarr (.zarr) by extension."""
    kind = kind_of(path)
    if kind == "segy":
        return write_segy(data, path, overwrite=overwrite, format_code=format_code, description=description)
    xr = need("xarray", "writing NetCDF and Zarr")
    need("h5netcdf" if kind == "netcdf" else "zarr", f"writing {kind}")
    array = data if isinstance(data, xr.DataArray) else xr.DataArray(np.asarray(data))
    dataset = _storable(array).to_dataset(name=array.name or "data")
    with atomic_output(path, overwrite=overwrite, folder=kind == "zarr") as temporary:
        if kind == "netcdf":
            dataset.to_netcdf(temporary, engine="h5netcdf")
        else:
            dataset.to_zarr(temporary, mode="w", consolidated=False)
    return pathlib.Path(path)


def _storable(array):
    """A copy whose attrs NetCDF and Zarr can hold: booleans and structures become JSON text."""
    def clean(attrs):
        out = {}
        for key, value in attrs.items():
            if isinstance(value, (bool, np.bool_, list, dict, tuple)) or value is None:
                value = json.dumps(value.item() if isinstance(value, np.bool_) else value)
            out[key] = value
        return out
    array = array.copy(deep=False)
    array.attrs = clean(array.attrs)
    for name in array.coords:
        array[name].attrs = clean(array[name].attrs)
    if not array.dtype.isnative:
        array = array.astype(array.dtype.newbyteorder("="))
    return array


def _coordinates_for_segy(array):
    """(x, y, units word) to patch into the trace headers, or None when the line has no positions."""
    coords = array.coords
    for xn, yn in (("source_x", "source_y"), ("x", "y"), ("easting", "northing")):
        if xn in coords and yn in coords and coords[xn].dims == ("trace",):
            x, y = np.asarray(coords[xn], dtype=np.float64), np.asarray(coords[yn], dtype=np.float64)
            if np.all(np.isfinite(x)) and np.all(np.isfinite(y)):
                return x, y, 1
    if "longitude" in coords and "latitude" in coords:
        lon, lat = np.asarray(coords["longitude"], np.float64), np.asarray(coords["latitude"], np.float64)
        if np.all(np.isfinite(lon)) and np.all(np.isfinite(lat)):
            return lon * 3600.0, lat * 3600.0, _segy.ARC_SECONDS
    # Without positions the distance along the line goes into source X, as GPR lines commonly
    # carry it, and as the core reader takes X for trace_positions.
    if "distance" in coords and array["distance"].attrs.get("units") == "m":
        distance = np.asarray(coords["distance"], dtype=np.float64)
        if np.all(np.isfinite(distance)):
            return distance, np.zeros_like(distance), 1
    return None


def _uniform_spacing(array):
    if "distance" not in array.coords or array["distance"].attrs.get("units") != "m":
        return None
    distance = np.asarray(array["distance"], dtype=np.float64)
    if distance.size < 2:
        return None
    steps = np.diff(distance)
    return float(steps[0]) if np.allclose(steps, steps[0], rtol=1e-9, atol=0.0) else None


def write_segy(array, path, *, overwrite=False, format_code=5, description=None):
    """Write a radar line (dims trace, time) as big-endian SEG-Y through orvek_core.write_segy.

    Intervals below 32.7675 ns go into the interval words in picoseconds, marked in the text
    header with the exact value; coordinates are patched in as int32 hundredths with scalar -100.
    """
    if array.dims != ("trace", "time"):
        raise ValueError(f"SEG-Y holds one radar line with dims ('trace', 'time'), not {array.dims}; "
                         "select a channel or write NetCDF or Zarr")
    if format_code not in (3, 5):
        raise ValueError(f"orvek writes SEG-Y format 5 (IEEE float) or 3 (int16), not {format_code}")
    n_traces, n_samples = array.shape
    if n_samples > 32767:
        raise ValueError(f"SEG-Y can be read back with at most 32767 samples per trace, not {n_samples}")
    time = np.asarray(array["time"], dtype=np.float64)
    dt = float(time[1] - time[0]) if n_samples > 1 else float(array.attrs.get("sample_interval_ns", 0.0))
    cards = [description or f"ORVEK {array.attrs.get('format', 'survey')} line"]
    picoseconds = 0 < dt < _segy.PS_LIMIT_NS
    if math.isfinite(dt):
        cards.append(f"{_segy.INTERVAL_CARD}{dt!r}")
    if picoseconds:
        cards.append(_segy.PS_CARD)
    spacing = _uniform_spacing(array)
    if spacing is not None:
        cards.append(f"{_segy.SPACING_CARD}{spacing!r}")
    text = "".join(card[:80].ljust(80) for card in cards)
    samples = np.ascontiguousarray(array.values, dtype=np.float64).ravel()
    coordinates = _coordinates_for_segy(array)
    width = 4 if format_code == 5 else 2
    stride = _segy.TRACE_HEADER + n_samples * width
    with atomic_output(path, overwrite=overwrite) as temporary:
        orvek_core.write_segy(str(temporary), samples, n_traces, n_samples, dt if not picoseconds else 0.0,
                              text, format_code)
        if picoseconds:
            _segy.patch_interval_words(temporary, n_traces, stride, int(math.floor(dt * 1000.0 + 0.5)))
        if coordinates is not None:
            _segy.patch_coordinates(temporary, n_traces, stride, *coordinates)
    return pathlib.Path(path)
