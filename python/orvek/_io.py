"""orvek.open: any survey file the core reads, as an xarray.DataArray with physical coordinates.

Sample encodings (the rule for each format, and why):

- DZT: 8-bit samples are unsigned (uint8), 16-bit samples unsigned (uint16), 32-bit samples
  signed (int32), little-endian. The recorders write 8 and 16 bits as offset binary around the
  middle of the range (an empty trace sits at 128 or 32768) and 32 bits two's-complement; the
  GPR toolkits that read DZT (readgssi among them) decode it the same way. Channels interleave
  per scan: scan k holds channel 0's samples, then channel 1's, and so on.
- DT1: signed little-endian integers of the width the HD text gives (int16 for 16 bits, int32
  for 32, int8 for 8), as the published DT1 layout describes its data points.
- RD3: int16, RD7: int32, both signed little-endian, as the MALA layout describes them.
- SEG-Y: the format code of the binary header (1 IBM float, 2 int32, 3 int16, 5 IEEE float32,
  8 int8) in the file's byte order; IBM floats become float64 exactly.
- Magnetometry DAT: int16 little-endian (the reader's own layout), masked where it holds the
  no-data value (-32768 unless `nodata=` says otherwise) and returned as float32 with NaN there.

Values are never rescaled: an integer format stays in its integer dtype, so the array holds the
numbers the instrument wrote.

Grid convention (magnetometry): the origin (origin_easting, origin_northing) is the centre of the
cell in row 0, column 0. Columns step along the grid's x axis and rows along its y axis; with no
rotation a row runs east (columns increase easting) and rows follow one another north. The
rotation turns the grid counter-clockwise about the origin, in degrees from east. Cell (r, c) has

    easting  = origin_easting  + cell_size * (c * cos(rotation) - r * sin(rotation))
    northing = origin_northing + cell_size * (c * sin(rotation) + r * cos(rotation))

Worked example, a 2 x 3 grid, cell size 2 m, origin (100, 200), rotation 90 degrees:

    easting  = [[100, 100, 100], [ 98,  98,  98]]
    northing = [[200, 202, 204], [200, 202, 204]]

The reader has already undone the zigzag, so every row runs in the same direction.
"""
import builtins
import json
import math
import os
import pathlib
import re

import numpy as np

import orvek_core

from . import _segy
from ._deps import need

# Extension (lower case) -> (format name, companion extension or None).
FORMATS = {
    ".dzt": ("dzt", ".dzg"),
    ".dt1": ("dt1", ".hd"),
    ".rd3": ("mala_rd3", ".rad"),
    ".rd7": ("mala_rd7", ".rad"),
    ".sgy": ("segy", None),
    ".segy": ("segy", None),
    ".dat": ("magnetometry", ".grd"),
    ".nc": ("netcdf", None),
    ".zarr": ("zarr", None),
}
WGS84 = "WGS 84 (EPSG:4326)"
DEFAULT_NODATA = -32768
DZT_DTYPES = {8: "<u1", 16: "<u2", 32: "<i4"}
SIGNED_DTYPES = {8: "<i1", 16: "<i2", 32: "<i4"}
SCALAR_FIELDS = ("format", "num_traces", "samples_per_trace", "bits_per_sample", "format_code",
                 "measurement_system", "sample_interval_ns", "traces_per_second", "traces_per_meter",
                 "time_zero_ns", "time_window_ns", "channels", "header_offset", "cell_size",
                 "origin_easting", "origin_northing", "rotation_deg")


class SurveyError(OSError):
    """A survey file, its companion or its contents cannot be used; the message names the file."""


def _trace_bytes(record):
    """The record's trace bytes as a read-only uint8 array, through its buffer when it exports one.

    The buffer view costs no copy and keeps the record alive; older cores only give `trace_data`,
    a list of ints, which is copied once.
    """
    try:
        return np.frombuffer(record, dtype=np.uint8)
    except TypeError:
        return np.frombuffer(bytes(record.trace_data), dtype=np.uint8)


def find_companion(path, extension):
    """The file beside `path` with the same stem and `extension` in any letter case, or None."""
    path = pathlib.Path(path)
    folder = path.parent if str(path.parent) else pathlib.Path(".")
    exact = path.with_suffix(extension)
    if exact.exists():
        return exact
    try:
        names = os.listdir(folder)
    except OSError:
        return None
    matches = sorted(n for n in names if n.lower() == path.stem.lower() + extension)
    same_stem = [n for n in matches if n[:len(path.stem)] == path.stem]
    chosen = (same_stem or matches)[:1]
    return folder / chosen[0] if chosen else None


def _format_of(path):
    suffix = pathlib.Path(path).suffix.lower()
    if suffix not in FORMATS:
        known = ", ".join(sorted(FORMATS))
        raise SurveyError(f"{path}: unknown extension '{pathlib.Path(path).suffix}' (expected one of {known})")
    return FORMATS[suffix]


def _header_text(path, header, extension, required):
    """The companion header as text: `header` when it is text, read when it is a path, else found."""
    if header is not None and not isinstance(header, (str, os.PathLike)):
        raise TypeError(f"header must be a path or the header text, not {type(header).__name__}")
    looks_like_text = isinstance(header, str) and any(mark in header for mark in "\n=:")
    if looks_like_text and not os.path.exists(header):
        return header, None
    companion = pathlib.Path(header) if header is not None else find_companion(path, extension)
    if header is not None and not companion.exists():
        raise SurveyError(f"{path}: header file '{companion}' not found")
    if companion is None or not companion.exists():
        if required:
            raise SurveyError(f"{path}: companion header file '{pathlib.Path(path).stem}{extension}' not found "
                              f"(pass header= with its path or text)")
        return None, None
    try:
        return companion.read_text(encoding="utf-8", errors="replace"), companion
    except OSError as error:
        raise SurveyError(f"{companion}: {error.strerror or error}") from error


def _core_call(path, reader, *args):
    try:
        return reader(*args)
    except OSError as error:
        raise SurveyError(f"{path}: {error}") from error


def _attrs(record, **extra):
    attrs = {"source_path": record.path}
    for name in SCALAR_FIELDS:
        value = getattr(record, name)
        attrs[name] = value
    attrs["zigzag"] = json.dumps(bool(record.zigzag))
    attrs["history"] = json.dumps([])
    attrs.update(extra)
    return attrs


def _key_values(text, separators):
    """Key/value pairs of a header text as written, keys upper-cased; for attrs and extra fields."""
    pairs = {}
    for line in text.splitlines():
        line = line.strip()
        if not line or line[0] in "#;":
            continue
        cut = min((line.find(s) for s in separators if s in line), default=-1)
        if cut <= 0:
            continue
        pairs[line[:cut].strip().upper()] = line[cut + 1:].strip()
    return pairs


def _float_or_none(text):
    try:
        value = float(text)
    except (TypeError, ValueError):
        return None
    return value if math.isfinite(value) else None


# ---- radar lines ---------------------------------------------------------------------------------

def _radar_array(samples, record, *, distance, positions=None, attrs, channel_axis=False):
    xr = need("xarray", "orvek.open")
    n_traces, n_samples = samples.shape[-2], samples.shape[-1]
    dt = float(attrs.get("sample_interval_ns", record.sample_interval_ns))
    dims = ("channel", "trace", "time") if channel_axis else ("trace", "time")
    coords = {
        "time": ("time", np.arange(n_samples) * dt, {"units": "ns", "long_name": "two-way travel time"}),
        "trace": ("trace", np.arange(n_traces)),
        "distance": ("trace", distance[0], {"units": distance[1], "long_name": "distance along the line"}),
    }
    if channel_axis:
        coords["channel"] = ("channel", np.arange(samples.shape[0]))
    for name, (values, units) in (positions or {}).items():
        coords[name] = ("trace", values, units)
    return xr.DataArray(samples, dims=dims, coords=coords, name="amplitude", attrs=attrs)


def _distance(n_traces, *, positions=None, traces_per_meter=0.0, spacing=None):
    """Distance along the line and its unit: positions, then traces per metre, else trace index."""
    if positions is not None and len(positions) == n_traces and np.any(np.asarray(positions) != 0):
        return np.asarray(positions, dtype=np.float64), "m"
    if spacing:
        return np.arange(n_traces) * float(spacing), "m"
    if traces_per_meter and math.isfinite(traces_per_meter) and traces_per_meter > 0:
        return np.arange(n_traces) / float(traces_per_meter), "m"
    return np.arange(n_traces, dtype=np.float64), "trace"


_NMEA = re.compile(r"^\$([A-Z]{2})(GGA|RMC)$")


def _nmea_degrees(value, hemisphere):
    v = float(value)
    d = math.floor(v / 100.0)
    degrees = d + (v - d * 100.0) / 60.0
    return -degrees if hemisphere in ("S", "W") else degrees


def parse_dzg_fixes(text):
    """(scan, latitude, longitude, altitude) of every fix of a DZG text paired with its scan number.

    A DZG file interleaves scan-number sentences ($GSSIS,<scan>,<time>) with the receiver's NMEA
    sentences. Each GGA or RMC fix, from any talker ($GP, $GN, $GL, ...), belongs to the scan of the
    nearest scan-number line above it; the first usable fix of a scan wins, a GGA before an RMC.
    Fixes marked invalid (GGA quality 0, RMC status V) and malformed lines are skipped.
    """
    fixes = {}
    scan = None
    for line in text.splitlines():
        fields = line.strip().split("*")[0].split(",")
        head = fields[0]
        if head == "$GSSIS":
            try:
                scan = int(fields[1])
            except (IndexError, ValueError):
                scan = None
            continue
        match = _NMEA.match(head)
        if match is None or scan is None:
            continue
        try:
            if match.group(2) == "GGA":
                if len(fields) < 10 or fields[6] in ("", "0"):
                    continue
                fix = (_nmea_degrees(fields[2], fields[3]), _nmea_degrees(fields[4], fields[5]), float(fields[9]), 0)
            else:
                if len(fields) < 7 or fields[2] != "A":
                    continue
                fix = (_nmea_degrees(fields[3], fields[4]), _nmea_degrees(fields[5], fields[6]), float("nan"), 1)
        except ValueError:
            continue
        if scan not in fixes or fixes[scan][3] > fix[3]:
            fixes[scan] = fix
    return [(s, lat, lon, alt) for s, (lat, lon, alt, _) in sorted(fixes.items())]


def _gps_coordinates(fixes, n_traces):
    """Latitude, longitude and altitude per trace, interpolated between fixes; NaN outside them."""
    if not fixes:
        return {}
    scans = np.array([f[0] for f in fixes], dtype=np.float64)
    trace = np.arange(n_traces, dtype=np.float64)
    outside = (trace < scans[0]) | (trace > scans[-1])
    result = {}
    for index, name, units in ((1, "latitude", "degrees_north"), (2, "longitude", "degrees_east"),
                               (3, "altitude", "m")):
        values = np.array([f[index] for f in fixes], dtype=np.float64)
        known = np.isfinite(values)
        if not known.any():
            continue
        column = np.interp(trace, scans[known], values[known])
        column[outside] = np.nan
        meta = {"units": units}
        if name != "altitude":
            meta["crs"] = WGS84
        result[name] = (column, meta)
    return result


def _open_dzt(path, header, mmap):
    record = _core_call(path, orvek_core.parse_dzt, str(path))
    bits = record.bits_per_sample
    if bits not in DZT_DTYPES:
        raise SurveyError(f"{path}: unsupported DZT sample width of {bits} bits (expected 8, 16 or 32)")
    n, channels, samples = record.num_traces, max(record.channels, 1), record.samples_per_trace
    if n == 0 or samples == 0:
        raise SurveyError(f"{path}: the DZT file holds no complete scan")
    dtype = np.dtype(DZT_DTYPES[bits])
    count = n * channels * samples
    if mmap:
        data = np.memmap(path, dtype=dtype, mode="r", offset=record.header_offset, shape=(count,))
    else:
        data = np.fromfile(path, dtype=dtype, count=count, offset=record.header_offset)
        data.flags.writeable = False
    data = data.reshape(n, channels, samples)
    positions, gps_path = {}, None
    if header is not False:
        text, gps_path = _header_text(path, header, ".dzg", required=header is not None)
        if text is not None:
            positions = _gps_coordinates(parse_dzg_fixes(text), n)
    attrs = _attrs(record, sample_encoding=f"{dtype.str} ({'unsigned' if dtype.kind == 'u' else 'signed'})")
    if gps_path is not None:
        attrs["gps_path"] = str(gps_path)
    distance = _distance(n, traces_per_meter=record.traces_per_meter)
    if channels == 1:
        return _radar_array(data[:, 0, :], record, distance=distance, positions=positions, attrs=attrs)
    return _radar_array(data.transpose(1, 0, 2), record, distance=distance, positions=positions, attrs=attrs,
                        channel_axis=True)


# HD files as instruments write them spell their keys with spaces ("NUMBER OF PTS/TRC"); the
# core reads the compact keys, so the text is handed over with those lines rewritten.
_HD_ALIASES = {"NUMBEROFPTS/TRC": "NUMBEROFPTS", "NUMBEROFPOINTS/TRACE": "NUMBEROFPTS",
               "TOTALTIMEWINDOW": "TIMEWINDOW", "BITSPERDATAWORD": "BITSPERSAMPLE"}


def _normalise_hd(text):
    lines = []
    for line in text.splitlines():
        if "=" in line:
            key, value = line.split("=", 1)
            compact = key.strip().upper().replace(" ", "")
            if compact in _HD_ALIASES:
                line = f"{_HD_ALIASES[compact]}={value.strip()}"
            elif compact in _HD_ALIASES.values():
                line = f"{compact}={value.strip()}"
        lines.append(line)
    return "\n".join(lines) + "\n"


def _open_dt1(path, header):
    text, hd_path = _header_text(path, header, ".hd", required=True)
    record = _core_call(path, orvek_core.parse_dt1, str(path), _normalise_hd(text))
    bits = record.bits_per_sample
    if bits not in SIGNED_DTYPES:
        raise SurveyError(f"{path}: unsupported DT1 sample width of {bits} bits (expected 8, 16 or 32)")
    n, samples = record.num_traces, record.samples_per_trace
    data = _trace_bytes(record)[:n * samples * bits // 8].view(SIGNED_DTYPES[bits]).reshape(n, samples)
    fields = _key_values(text, "=")
    attrs = _attrs(record, sample_encoding=f"{SIGNED_DTYPES[bits]} (signed)", header_text=text)
    if hd_path is not None:
        attrs["header_path"] = str(hd_path)
    positions = np.array(record.trace_positions, dtype=np.float64)
    distance = _distance(n, positions=positions, spacing=_float_or_none(fields.get("STEP SIZE USED")))
    extra = {"elevation": (np.array(record.trace_elevations, dtype=np.float64), {"units": "m"}),
             "trace_time_zero": (np.array(record.trace_time_zeros, dtype=np.float64), {"units": "ns"})}
    return _radar_array(data, record, distance=distance, positions=extra, attrs=attrs)


def _normalise_rad(text):
    """RAD files as instruments write them use "KEY:VALUE"; the core reads "KEY=VALUE"."""
    lines = []
    for line in text.splitlines():
        stripped = line.strip()
        if ":" in stripped and "=" not in stripped:
            key, value = stripped.split(":", 1)
            line = f"{key.strip()}={value.strip()}"
        lines.append(line)
    return "\n".join(lines) + "\n"


def _open_mala(path, header, is_rd7):
    text, rad_path = _header_text(path, header, ".rad", required=True)
    record = _core_call(path, orvek_core.parse_mala, str(path), _normalise_rad(text), is_rd7)
    size = os.path.getsize(path)
    n, samples, width = record.num_traces, record.samples_per_trace, record.bits_per_sample // 8
    if size < n * samples * width:
        raise SurveyError(f"{path}: data file holds {size} bytes but its header describes "
                          f"{n} traces of {samples} samples ({n * samples * width} bytes)")
    dtype = SIGNED_DTYPES[record.bits_per_sample]
    data = _trace_bytes(record)[:n * samples * width].view(dtype).reshape(n, samples)
    fields = _key_values(text, "=:")
    attrs = _attrs(record, sample_encoding=f"{dtype} (signed)", header_text=text)
    if rad_path is not None:
        attrs["header_path"] = str(rad_path)
    distance = _distance(n, spacing=_float_or_none(fields.get("DISTANCE INTERVAL")))
    return _radar_array(data, record, distance=distance, attrs=attrs)


def _open_segy(path, mmap):
    record = _core_call(path, orvek_core.parse_segy, str(path))
    with builtins.open(path, "rb") as handle:
        head = handle.read(3600)
    fields = _segy.binary_fields(head)
    order, code = fields["byte_order"], record.format_code
    width = _segy.BYTES_PER_SAMPLE[code]
    n, samples = record.num_traces, record.samples_per_trace
    text = _segy.text_header(head)
    if fields["fixed_length"]:
        stride = _segy.TRACE_HEADER + samples * width
        if mmap:
            raw = np.memmap(path, dtype=np.uint8, mode="r", offset=record.header_offset, shape=(n * stride,))
        else:
            raw = _trace_bytes(record)[:n * stride]
        raw = raw.reshape(n, stride)
        headers = raw[:, :_segy.TRACE_HEADER]
        data = _segy.decode_samples(raw[:, _segy.TRACE_HEADER:], code, order)
    else:
        headers, data = _walk_variable(path, record, order, code)
    trace_fields = _segy.trace_header_fields(headers, order)
    dt = _segy.read_text_interval(text, fields["interval_word"])
    interval_unit = "ps (orvek card)" if _segy.PS_CARD in text else "us"
    if dt is None:
        dt = float(record.sample_interval_ns)
    spacing = _segy.read_text_spacing(text)
    attrs = _attrs(record, sample_encoding=f"SEG-Y format {code}, {'big' if order == '>' else 'little'}-endian",
                   byte_order="big" if order == ">" else "little", interval_word_unit=interval_unit,
                   text_header=text)
    attrs["sample_interval_ns"] = dt
    x, y = trace_fields["x"], trace_fields["y"]
    positions = {}
    if np.all(trace_fields["units"] == _segy.ARC_SECONDS) and np.any((x != 0) | (y != 0)):
        positions["longitude"] = (x / 3600.0, {"units": "degrees_east", "crs": WGS84})
        positions["latitude"] = (y / 3600.0, {"units": "degrees_north", "crs": WGS84})
        along = None
    else:
        positions["source_x"] = (x, {"units": "m" if record.measurement_system != 2 else "ft"})
        positions["source_y"] = (y, {"units": "m" if record.measurement_system != 2 else "ft"})
        if np.any(x != 0) and not np.any(y != 0):
            along = x  # a position along the line, as the core reader takes it
        elif np.any(x != 0):
            along = np.concatenate([[0.0], np.cumsum(np.hypot(np.diff(x), np.diff(y)))])
        else:
            along = None
    positions["sequence"] = (trace_fields["sequence"], {})
    distance = _distance(n, positions=along, spacing=spacing)
    return _radar_array(data, record, distance=distance, positions=positions, attrs=attrs)


def _walk_variable(path, record, order, code):
    """Trace headers and samples of a variable-length SEG-Y file.

    Traces of one length give a view of the file's bytes, decoded like a fixed-length file;
    traces of different lengths are decoded one by one into float64, the short ones padded with NaN.
    """
    width = _segy.BYTES_PER_SAMPLE[code]
    raw = np.fromfile(path, dtype=np.uint8)
    start, n = record.header_offset, record.num_traces
    headers = np.empty((n, _segy.TRACE_HEADER), dtype=np.uint8)
    counts, offsets, h = [], [], start
    for k in range(n):
        headers[k] = raw[h:h + _segy.TRACE_HEADER]
        count = int(np.frombuffer(raw[h + 114:h + 116].tobytes(), dtype=order + "i2")[0])
        counts.append(count)
        offsets.append(h + _segy.TRACE_HEADER)
        h += _segy.TRACE_HEADER + count * width
    longest = max(counts)
    if all(c == longest for c in counts):
        body = np.stack([raw[o:o + longest * width] for o in offsets])
        return headers, _segy.decode_samples(body, code, order)
    samples = np.full((n, longest), np.nan)
    for k, (offset, count) in enumerate(zip(offsets, counts)):
        samples[k, :count] = _segy.decode_samples(raw[offset:offset + count * width], code, order)
    return headers, samples


# ---- magnetometry ----------------------------------------------------------------------------------

def _rotation(rotation_deg):
    """cos and sin of a rotation in degrees, exact at multiples of 90 degrees."""
    quarter = float(rotation_deg) / 90.0
    if quarter == round(quarter):
        return [(1.0, 0.0), (0.0, 1.0), (-1.0, 0.0), (0.0, -1.0)][int(round(quarter)) % 4]
    angle = math.radians(rotation_deg)
    return math.cos(angle), math.sin(angle)


def grid_coordinates(rows, columns, cell_size, origin_easting, origin_northing, rotation_deg):
    """Easting and northing of every cell centre, (rows, columns) each, by the grid convention."""
    cos, sin = _rotation(rotation_deg)
    r = np.arange(rows, dtype=np.float64)[:, None]
    c = np.arange(columns, dtype=np.float64)[None, :]
    easting = origin_easting + cell_size * (c * cos - r * sin)
    northing = origin_northing + cell_size * (c * sin + r * cos)
    return easting, northing


def _open_magnetometry(path, header, nodata):
    xr = need("xarray", "orvek.open")
    grd = pathlib.Path(header) if header is not None else find_companion(path, ".grd")
    if header is not None and not grd.exists():
        raise SurveyError(f"{path}: grid file '{grd}' not found")
    if grd is None or not grd.exists():
        raise SurveyError(f"{path}: companion grid file '{pathlib.Path(path).stem}.grd' not found (pass header=)")
    record = _core_call(path, orvek_core.parse_magnetometry, str(path), str(grd))
    rows, columns = record.num_traces, record.samples_per_trace
    stored = _trace_bytes(record)[:rows * columns * 2].view("<i2").reshape(rows, columns)
    values = stored.astype(np.float32)
    if nodata is not None:
        values[stored == nodata] = np.nan
    cell = float(record.cell_size)
    easting, northing = grid_coordinates(rows, columns, cell, record.origin_easting, record.origin_northing,
                                         record.rotation_deg)
    attrs = _attrs(record, grid_path=str(grd), sample_encoding="<i2 (signed)",
                   nodata_value=DEFAULT_NODATA if nodata is None else int(nodata),
                   nodata_masked=json.dumps(nodata is not None),
                   grid_convention="origin at the centre of cell (0, 0); columns along x (east when "
                                   "unrotated), rows along y (north); rotation counter-clockwise from east")
    coords = {
        "row": ("row", np.arange(rows)), "column": ("column", np.arange(columns)),
        "y": ("row", np.arange(rows) * cell, {"units": "m", "long_name": "grid y from the origin"}),
        "x": ("column", np.arange(columns) * cell, {"units": "m", "long_name": "grid x from the origin"}),
        "easting": (("row", "column"), easting, {"units": "m"}),
        "northing": (("row", "column"), northing, {"units": "m"}),
    }
    return xr.DataArray(values, dims=("row", "column"), coords=coords, name="magnetic", attrs=attrs)


# ---- the entry point --------------------------------------------------------------------------------

def open(path, *, header=None, mmap=False, nodata=DEFAULT_NODATA, chunks=None):  # noqa: A001 - orvek.open
    """Open any survey file as an xarray.DataArray.

    path: a DZT, DT1, RD3, RD7, SEG-Y (.sgy/.segy) or magnetometry DAT file, or a NetCDF (.nc) or
        Zarr (.zarr) file that orvek wrote.
    header: the companion header, as a path or as its text: HD for DT1, RAD for RD3/RD7, GRD (path)
        for DAT, DZG (path; False to skip GPS) for DZT. By default the file beside `path` with the
        same stem and the usual extension, in any letter case, is used.
    mmap: map the samples from the file instead of reading them (DZT and fixed-length SEG-Y).
        Off by default: a mapped file that another process truncates kills the interpreter.
    nodata: the grid value masked as missing in magnetometry grids (None keeps every value).
    chunks: for radar lines, a Dask-backed array chunked along traces (a trace count, "auto",
        {"trace": n} or a tuple of sizes); each chunk reads its own bytes of the file when computed.

    Radar lines have dims ("trace", "time") or ("channel", "trace", "time"), with `time` in ns and
    `distance` along the line; grids have dims ("row", "column") with easting and northing.
    Failures to read raise SurveyError (an OSError) naming the file.
    """
    path = os.fspath(path)
    if chunks is not None:
        from ._chunked import open_chunked
        return open_chunked(path, header=header, nodata=nodata, chunks=chunks)
    kind, _ = _format_of(path)
    if kind in ("netcdf", "zarr"):
        return _open_dataset(path, kind)
    if not os.path.exists(path):
        raise SurveyError(f"{path}: no such file")
    if kind == "dzt":
        return _open_dzt(path, header, mmap)
    if kind == "dt1":
        return _open_dt1(path, header)
    if kind in ("mala_rd3", "mala_rd7"):
        return _open_mala(path, header, kind == "mala_rd7")
    if kind == "segy":
        return _open_segy(path, mmap)
    return _open_magnetometry(path, header, nodata)


def _open_dataset(path, kind):
    xr = need("xarray", "orvek.open")
    if kind == "netcdf":
        need("h5netcdf", "reading NetCDF")
    else:
        need("zarr", "reading Zarr")
    if not os.path.exists(path):
        raise SurveyError(f"{path}: no such file")
    try:
        if kind == "netcdf":
            dataset = xr.open_dataset(path, engine="h5netcdf")
            dataset.load()
            dataset.close()
        else:
            dataset = xr.open_zarr(path, consolidated=False).load()
    except Exception as error:  # the engines raise many kinds for a damaged file
        raise SurveyError(f"{path}: cannot read as {kind}: {error}") from error
    names = list(dataset.data_vars)
    if len(names) != 1:
        raise SurveyError(f"{path}: expected one data variable, found {len(names)}")
    array = dataset[names[0]]
    array.attrs = dict(dataset.attrs, **array.attrs)
    return array
