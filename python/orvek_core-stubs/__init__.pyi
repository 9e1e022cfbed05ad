"""ORVEK core Python module.

Reads GPR and near-surface geophysics survey files into one record (`PySurvey`),
processes radar traces and writes SEG-Y. Every call runs on the calling thread and
holds the interpreter lock from start to end; nothing is cached between calls.

Failures of the readers and the writer are raised as `OSError` (`IOError`) with one
message, never as a subclass such as `FileNotFoundError`. An operating-system failure
reads "<description> (os error <errno>)". A broken internal invariant, and the few
calls whose docstrings name it, raise `InternalFault`: it derives from `BaseException`,
not `Exception`, and is not a module attribute (the module exports exactly the names of
`__all__`).
"""

from collections.abc import Sequence
from typing import Any, Final, Never, SupportsFloat, SupportsIndex, TypeAlias, final

import numpy as np
from numpy.typing import NDArray

# Samples handed to the processing functions and to the writer: a list or tuple of
# numbers, or a one-dimensional NumPy array (float32 and float64 arrays are read in
# place, other arrays item by item). A str is refused.
_Samples: TypeAlias = Sequence[float] | NDArray[np.floating[Any]] | NDArray[np.integer[Any]]
# A number taken through the float protocol: float, int, NumPy scalars, anything with
# __float__ or __index__.
_Float: TypeAlias = SupportsFloat | SupportsIndex
# A count or window length: a non-negative int (or anything with __index__).
_Count: TypeAlias = SupportsIndex

__all__: Final = [
    "PySurvey",
    "PyProcessingStep",
    "parse_dzt",
    "parse_dt1",
    "parse_dzg",
    "parse_magnetometry",
    "parse_segy",
    "parse_mala",
    "write_segy",
    "apply_dewow",
    "apply_bandpass",
    "apply_sec_gain",
    "apply_agc",
    "apply_kirchhoff_migration",
    "apply_spike_deconv",
    "apply_gapped_deconv",
]

@final
class PySurvey:
    """A survey record: the header values, trace geometry and raw trace bytes of one file.

    Every reader but `parse_dzg` returns one. The attributes are read-only; each read
    builds a new Python object (a new list for the sequences), so read a list attribute
    once and keep it. Only `add_step` changes a record after it is built.

    The record exports its trace bytes through the buffer protocol without a copy:
    `memoryview(record)` is a read-only, one-dimensional view of unsigned bytes (format
    "B") over exactly the bytes of `trace_data`, and `numpy.frombuffer(record,
    dtype=...)` decodes them. A view keeps the record alive; a writable request raises
    `BufferError`. DZT records export an empty buffer.

    `PySurvey(path, format)` builds an empty record (no file is read): 0 traces,
    `bits_per_sample` 16, `channels` 1, every other field zero or empty.
    """

    def __new__(cls, path: str, format: str) -> PySurvey: ...
    def __buffer__(self, flags: int, /) -> memoryview:
        """A read-only byte view of the trace data; raises BufferError for a writable request."""
    def add_step(self, name: str, parameters: str) -> None:
        """Append a processing step to the audit trail.

        Stores `name` and `parameters` verbatim, the current time as seconds since the
        Unix epoch and the software version "0.2.0". The module itself never adds
        steps: record each function you apply. Raises TypeError (nothing appended)
        when either argument is not a str.
        """
    def get_history(self) -> list[PyProcessingStep]:
        """The processing steps, oldest first, as new `PyProcessingStep` copies.

        Changing a returned step leaves the record's history unchanged.
        """
    @property
    def path(self) -> str:
        """Path of the file the record was read from (the DAT path for magnetometry)."""
    @property
    def format(self) -> str:
        """Source format: "dzt", "dt1", "mala_rd3", "mala_rd7", "segy" or "magnetometry"."""
    @property
    def num_traces(self) -> int:
        """Number of traces (DZT: scans, each holding one trace per channel; magnetometry: grid rows)."""
    @property
    def samples_per_trace(self) -> int:
        """Samples in each trace (magnetometry: grid columns)."""
    @property
    def bits_per_sample(self) -> int:
        """Width of one stored sample in bits (0 to 255)."""
    @property
    def format_code(self) -> int:
        """Data format code (SEG-Y specific: 1=IBM, 2=int32, 3=int16, 5=IEEE float, 8=int8; 0=not applicable)"""
    @property
    def measurement_system(self) -> int:
        """SEG-Y measurement system (1=meters, 2=feet; 0=not applicable)"""
    @property
    def sample_interval_ns(self) -> float:
        """Time between two samples, ns (a 32-bit value). SEG-Y stores it in whole microseconds."""
    @property
    def traces_per_second(self) -> float:
        """Trace rate in time, traces per second (DZT)."""
    @property
    def traces_per_meter(self) -> float:
        """Trace rate in distance, traces per metre (DZT; SEG-Y: from the first two X coordinates)."""
    @property
    def time_zero_ns(self) -> float:
        """Time-zero position, ns."""
    @property
    def time_window_ns(self) -> float:
        """Length of the recorded time window, ns."""
    @property
    def channels(self) -> int:
        """Number of channels, as the header gives it (DT1 without HD text: 0)."""
    @property
    def header_offset(self) -> int:
        """Byte offset of the trace area in the source file.

        DZT: the first sample (map the samples from here); SEG-Y: the first trace
        header; 0 for the other formats.
        """
    @property
    def trace_data(self) -> list[int]:
        """Raw trace data bytes (contiguous, for formats with interleaved headers like DT1).
        Empty for formats where Python memory-maps directly (DZT).

        A new list of ints (0 to 255), one per byte, on every read: 8 bytes of list per
        byte of data. `memoryview(record)` or `numpy.frombuffer(record, dtype=...)`
        gives the same bytes without a copy.
        """
    @property
    def trace_positions(self) -> list[float]:
        """Per-trace odometer positions (m), one per trace."""
    @property
    def trace_time_zeros(self) -> list[float]:
        """Per-trace time-zero offsets (ns), one per trace."""
    @property
    def trace_elevations(self) -> list[float]:
        """Per-trace elevations (m), one per trace."""
    @property
    def src_x_coords(self) -> list[float]:
        """Per-trace GPS easting coordinates (SEG-Y scaled src_x), one per trace."""
    @property
    def src_y_coords(self) -> list[float]:
        """Per-trace GPS northing coordinates (SEG-Y scaled src_y), one per trace."""
    @property
    def cell_size(self) -> float:
        """Grid metadata — cell size in meters (magnetometry / grd)."""
    @property
    def origin_easting(self) -> float:
        """Grid metadata — origin easting (magnetometry / grd)."""
    @property
    def origin_northing(self) -> float:
        """Grid metadata — origin northing (magnetometry / grd)."""
    @property
    def rotation_deg(self) -> float:
        """Grid metadata — rotation angle in degrees (magnetometry / grd)."""
    @property
    def zigzag(self) -> bool:
        """Grid metadata — whether rows alternate direction (magnetometry / grd)."""
    @property
    def history(self) -> list[PyProcessingStep]:
        """The processing history, oldest first: the same list as `get_history()`."""

@final
class PyProcessingStep:
    """A single processing step in the audit trail.

    Steps come only from `PySurvey.get_history()` and `PySurvey.history`; calling the
    class raises TypeError "No constructor defined for PyProcessingStep". A step is a
    copy: setting its attributes leaves the record unchanged. Deleting an attribute
    raises AttributeError.
    """

    def __new__(cls, *args: object, **kwargs: object) -> Never:
        """Always raises TypeError: steps are made by `PySurvey.get_history()` only."""
    @property
    def name(self) -> str:
        """Name of the processing step."""
    @name.setter
    def name(self, value: str, /) -> None: ...
    @property
    def parameters(self) -> str:
        """The step's parameters, stored verbatim."""
    @parameters.setter
    def parameters(self, value: str, /) -> None: ...
    @property
    def timestamp(self) -> float:
        """When the step was recorded: seconds since 1970-01-01 00:00:00 UTC, with fraction."""
    @timestamp.setter
    def timestamp(self, value: _Float, /) -> None: ...
    @property
    def software_version(self) -> str:
        """Version of the module that recorded the step ("0.2.0")."""
    @software_version.setter
    def software_version(self, value: str, /) -> None: ...

# ---- readers --------------------------------------------------------------------

def parse_dzt(path: str) -> PySurvey:
    """Read the header of a DZT radar file; the samples stay in the file.

    Decodes the 54-byte header and the file's length, in constant time whatever the
    size. The record's `trace_data` is empty and its buffer has length 0: map the
    samples yourself from `header_offset` onward, as `num_traces` scans of `channels`
    traces of `samples_per_trace` little-endian samples of `bits_per_sample` bits.

    Fills `num_traces`, `samples_per_trace`, `bits_per_sample`, `channels`,
    `header_offset`, `traces_per_second`, `traces_per_meter`, `time_zero_ns`,
    `time_window_ns` (the range) and `sample_interval_ns` (range / samples).

    No header value is refused: a sample count of 0 gives 0 traces and an infinite
    interval (NaN when the range is 0 too); a bit depth under 8, or a data offset at or
    past the end of the file, gives 0 traces; a partial scan at the end is not counted.

    Raises:
        OSError: the file cannot be opened or read; the path holds a NUL character;
            the file is shorter than 54 bytes ("Failed to parse DZT header: ..."
            listing the bytes that remained).
        TypeError: `path` is not a str.
    """

def parse_dt1(path: str, hd_content: str | None = None) -> PySurvey:
    """Read a DT1 radar file, laid out by the text of its HD header.

    `hd_content` is the whole HD text (read it yourself; this function opens only
    `path`). Keys, case-insensitive, `KEY=VALUE`: NUMBER OF PTS/TRC (or NUMBEROFPTS),
    BITSPERSAMPLE, NUMBEROFCHANNELS, TOTAL TIME WINDOW (or TIMEWINDOW, ns) and
    PULLDELAY (time zero, ns). Lines starting with "#" or ";" and values that do not
    convert are ignored. With a text, missing values default to 512 samples of 16 bits
    and 1 channel; with None there are no defaults, so every 128 bytes form one trace
    without samples.

    Each trace is a 128-byte header followed by its samples. `trace_data` holds the
    sample bytes of every trace back to back, headers removed, as the file stores them
    (signed little-endian integers); `trace_positions` (m), `trace_elevations` (m) and
    `trace_time_zeros` (ns) come from header bytes 4, 12 and 80. The trace count comes
    from the file length; an incomplete last trace is ignored. `sample_interval_ns` is
    the time window / samples (0.0 for 0 samples).

    Raises:
        OSError: the file cannot be opened or read; the path holds a NUL character;
            "File too small for DT1 format" (under 144 bytes); "No valid traces found
            in DT1 file" (not even one whole trace).
        TypeError: `path` is not a str, or `hd_content` is neither None nor a str.
    """

def parse_dzg(path: str) -> list[tuple[int, float, float, float]]:
    """Read the NMEA positions of a DZG GPS file.

    Returns one `(line_index, latitude_deg, longitude_deg, altitude)` tuple per
    "$GPGGA" or "$GPRMC" sentence, in file order. `line_index` counts every line of the
    file from 0, blank ones included. Latitude and longitude are decimal degrees,
    negative for "S" and "W"; altitude comes from $GPGGA (0.0 for $GPRMC). Other
    sentences, and lines with an empty or unreadable field, are skipped without notice;
    the checksum is not verified. A file without positions gives [].

    Raises:
        OSError: the file cannot be opened or read; the path holds a NUL character;
            "stream did not contain valid UTF-8".
        TypeError: `path` is not a str.
    """

def parse_magnetometry(dat_path: str, grd_path: str) -> PySurvey:
    """Read a magnetometry grid from its DAT values and GRD text.

    GRD keys (case-insensitive; the first space, ":" or "=" separates key and value):
    ROWS/NR/GRID_ROWS, COLS/NC/GRID_COLS, CELL_SIZE/DX/DY (m, default 0.5),
    ORIGIN_EASTING/XE, ORIGIN_NORTHING/YN, ROTATION/ANGLE (degrees) and ZIGZAG ("true"
    or "1"; default true). The DAT file holds rows × columns signed 16-bit
    little-endian values, row-major; bytes after them are ignored.

    Each row becomes a trace and each column a sample. `trace_data` holds the values as
    int16 little-endian; with zigzag, every odd row (1, 3, ...) is reversed so that all
    rows run the same way. The GRD is read and checked before the DAT file is opened.

    Raises:
        OSError: a file cannot be opened or read; a path holds a NUL character; "stream
            did not contain valid UTF-8" (GRD); "invalid digit found in string" or
            "number too large to fit in target type" (rows, columns); "invalid float
            literal" (cell size, origin, rotation); "Invalid .grd file: missing
            rows/cols"; "File too small: <n> bytes, expected at least <2 × rows ×
            columns>".
        TypeError: a path is not a str.
    """

def parse_segy(path: str) -> PySurvey:
    """Read a SEG-Y file, big- or little-endian (told by the format code's bytes).

    Fills `format_code` (1, 2, 3, 5 or 8), `bits_per_sample`, `samples_per_trace`,
    `num_traces`, `measurement_system`, `header_offset` (where the first trace header
    sits), `sample_interval_ns` (the header's whole microseconds × 1000),
    `time_window_ns`, `src_x_coords`/`src_y_coords` (scaled by each trace's coordinate
    scalar) and `trace_positions` (the X coordinates, or the trace sequence numbers
    when every X is 0).

    The samples are not decoded: they keep the file's byte order and sample format (IBM
    floats for code 1). For fixed-length files (flag set, as `write_segy` writes them)
    `trace_data` is the whole trace area, each 240-byte trace header in place before
    its samples, any incomplete last trace included; for variable-length files it holds
    only the sample bytes of the traces walked.

    Raises:
        OSError: the file cannot be opened or read; the path holds a NUL character;
            "File too small for SEG-Y header (min 3600 bytes)"; "Unsupported SEG-Y
            format code: <code>"; "Trace data start exceeds file size"; "Cannot
            determine trace layout"; "No traces found in SEG-Y file".
        TypeError: `path` is not a str.
    """

def parse_mala(path: str, rad_content: str, is_rd7: bool | np.bool_ = False) -> PySurvey:
    """Read a MALA RD3 (16-bit) or RD7 (32-bit, `is_rd7=True`) radar data file.

    `rad_content` is the whole RAD text (read it yourself). Keys, case-insensitive,
    separated from their value by "=", ":" or a blank: SAMPLES, LAST TRACE (the trace
    count), CHANNELS and TIMEWINDOW (ns). A value that does not convert sets 0.

    `trace_data` holds exactly LAST TRACE × SAMPLES samples as the file stores them
    (signed little-endian integers of 16 or 32 bits): a shorter file is padded with
    zero bytes, bytes past that size are ignored. `sample_interval_ns` is the time
    window / samples.

    Raises:
        OSError: "Invalid .rad metadata: SAMPLES or LAST TRACE is zero" (checked before
            the data file is touched); the data file cannot be opened or mapped; the
            path holds a NUL character; a geometry too large to address.
        TypeError: `path` or `rad_content` is not a str; `is_rd7` is not a bool or a
            NumPy bool (1 and None are refused).
    """

# ---- writer ---------------------------------------------------------------------

def write_segy(
    path: str,
    traces: _Samples,
    n_traces: _Count,
    n_samples: _Count,
    sample_interval_ns: _Float,
    description: str,
    format_code: SupportsIndex,
    trace_x_coords: _Samples | None = None,
    trace_y_coords: _Samples | None = None,
    measurement_system: SupportsIndex = 1,
) -> None:
    """Write equally long traces to a big-endian, fixed-length SEG-Y file.

    `traces` is trace-major: sample s of trace k is `traces[k * n_samples + s]`; values
    past `n_traces * n_samples` are ignored. `format_code` 5 writes 32-bit IEEE floats;
    any other value writes 16-bit integers (code 3), clamped to -32768..32767 and
    truncated toward zero (NaN becomes -32768). The text header is `description` in
    upper-case EBCDIC, cut at 3200 bytes; characters outside A-Z, 0-9 and " +,-./:=>"
    become spaces.

    Limits of the format: `sample_interval_ns` is stored in whole microseconds, rounded
    (half away from zero), so any interval under 500 ns is written as 0. Coordinates
    are rounded to 32-bit floats, then truncated toward zero to integers with scalar 1;
    missing ones are 0. `measurement_system` (1 metres, 2 feet) is written unchanged.
    The whole file is built in memory and written at once.

    Raises:
        OSError: the file cannot be created or written; the path holds a NUL character;
            `n_samples` above 65535 ("SEG-Y cannot hold ... samples per trace ...");
            a file too large for memory.
        InternalFault: `traces` holds fewer than `n_traces * n_samples` values ("index
            out of bounds: ..."); nothing is written and an existing file is untouched.
        TypeError: an argument of the wrong type (named in the message).
        OverflowError: a negative count, or a code outside the 16-bit range.
    """

# ---- processing -----------------------------------------------------------------

def apply_dewow(data: _Samples, window_size: _Count) -> list[float]:
    """Remove the low-frequency drift of one trace: each sample minus a window mean.

    Computed in 32-bit floats. The window of sample j is [j - h, j + h) with
    h = window_size // 2, clipped at the ends of the trace (the mean is over the
    samples inside), so an odd size acts as the even size below it. Returns a new list
    of the same length; the input is unchanged.

    Window 0 or 1 gives NaN everywhere (empty windows); window 2 gives 0.0 for the
    first sample; a window of 2 × len(data) or more subtracts the mean of the whole
    trace. An empty trace gives [].

    Raises:
        TypeError: `data` is a str, not a sequence, or holds a non-number.
        OverflowError: `window_size` is negative or beyond 64 bits.
    """

def apply_bandpass(data: _Samples, sample_rate: _Float, low_cut: _Float, high_cut: _Float) -> list[float]:
    """Band-pass filter one trace through its Fourier transform.

    Computed in 32-bit floats. `sample_rate`, `low_cut` and `high_cut` share one
    frequency unit of your choosing. Bins inside [low_cut, high_cut] pass unchanged;
    outside, a raised-cosine taper of width max(0.1 × cut, 1.0) falls to 0 (so the
    mean is removed whenever `low_cut` >= 1). Any trace length works, primes included;
    returns a new list of the same length.

    Nothing is checked: a band covering every bin returns the input up to rounding;
    `low_cut` above `high_cut` passes no bin unchanged; a zero or negative
    `sample_rate` is filtered by the same rules. An empty trace gives [].

    Raises:
        TypeError: `data` is a str, not a sequence, or holds a non-number; a frequency
            is not a number.
    """

def apply_sec_gain(data: _Samples, sample_rate: _Float, alpha: _Float) -> list[float]:
    """Spreading and exponential compensation: sample i times t·exp(alpha·t).

    Computed in 32-bit floats, with t = i / sample_rate (`sample_rate` in samples per
    unit of time, `alpha` per that unit). The first sample always becomes 0; the gain
    is not capped and may reach infinity. `sample_rate` 0 gives NaN for the first
    sample and infinities or NaN after it. Returns a new list of the same length.

    Raises:
        TypeError: `data` is a str, not a sequence, or holds a non-number;
            `sample_rate` or `alpha` is not a number.
    """

def apply_agc(data: _Samples, window_size: _Count) -> list[float]:
    """Automatic gain control: each sample divided by the RMS of its window.

    Computed in 32-bit floats over the window of `apply_dewow` ([j - h, j + h),
    h = window_size // 2, clipped at the ends). The RMS is floored at 1e-10, so a
    silent trace stays 0 and window 0 or 1 divides every sample by 1e-10 (large values
    become infinite). Returns a new list of the same length.

    Raises:
        TypeError: `data` is a str, not a sequence, or holds a non-number.
        OverflowError: `window_size` is negative or beyond 64 bits.
    """

def apply_kirchhoff_migration(
    data: NDArray[np.float64],
    velocity_m_ns: _Float = 0.1,
    sample_interval_ns: _Float = 0.1,
    trace_spacing_m: _Float = 0.05,
    aperture_traces: _Count = 30,
) -> NDArray[np.float64]:
    """Kirchhoff time migration of a profile at constant velocity.

    `data` is a 2-D float64 array, traces on axis 0 and samples on axis 1, read in
    place whatever its layout (C, Fortran, sliced, negative strides). Each output
    sample averages the input along its diffraction hyperbola over the traces within
    `aperture_traces` on either side, with linear interpolation between samples,
    velocity in m/ns, interval in ns, spacing in m. Returns a new C-ordered float64
    array of the same shape; the input is unchanged.

    Sample 0 is always 0; a velocity of 0 or a negative interval gives all zeros;
    contributions that reach the last sample or beyond are dropped and the average
    is over the contributions used. An empty profile returns an empty array.

    Raises:
        TypeError: `data` is not a 2-D float64 NumPy array (lists are refused); a
            parameter is not a number.
        OverflowError: `aperture_traces` is negative or beyond 64 bits.
    """

def apply_spike_deconv(
    data: _Samples,
    n_traces: _Count,
    n_samples: _Count,
    operator_length: _Count = 32,
    pre_whitening: _Float = 0.01,
) -> list[float]:
    """Spiking (Wiener) deconvolution of each trace of a flat trace matrix.

    Computed in 64-bit floats. `data` is trace-major (sample s of trace k at
    `k * n_samples + s`); values past `n_traces * n_samples` are ignored. The filter
    length is min(`operator_length`, `n_samples`); `pre_whitening` scales the zero lag
    by (1 + pre_whitening). Returns a new flat list of `n_traces * n_samples` floats.

    A trace of (near) zero energy comes back as zeros; a trace whose system is
    singular comes back unchanged; operator length 1 returns the input. `n_traces` 0
    returns [].

    Raises:
        InternalFault: `data` is shorter than `n_traces * n_samples` ("range end
            index ... out of range for slice of length ..."); `n_traces` >= 1 with
            `n_samples` or `operator_length` 0 ("index out of bounds: the len is 0 but
            the index is 0").
        TypeError: `data` is not a sequence of numbers; an argument is of the wrong type.
        OverflowError: a count is negative or beyond 64 bits.
    """

def apply_gapped_deconv(
    data: _Samples,
    n_traces: _Count,
    n_samples: _Count,
    operator_length: _Count = 32,
    gap: _Count = 1,
    pre_whitening: _Float = 0.01,
) -> list[float]:
    """Predictive (gapped) deconvolution of each trace of a flat trace matrix.

    As `apply_spike_deconv`, with a prediction distance of `gap` samples. `gap` 0 or 1
    returns exactly what `apply_spike_deconv` returns; for `gap` >= 2 the first `gap`
    samples of each trace are copied unchanged, a trace of (near) zero energy or with
    a singular system is copied unchanged, and `gap` >= min(`operator_length`,
    `n_samples`) returns the input unchanged. `n_traces` 0 returns [].

    Raises:
        InternalFault: `data` is shorter than `n_traces * n_samples`; `n_traces` >= 1
            with `n_samples` or `operator_length` 0.
        TypeError: `data` is not a sequence of numbers; an argument is of the wrong type.
        OverflowError: a count is negative or beyond 64 bits.
    """
