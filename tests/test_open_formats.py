"""orvek.open: every format decoded against an independent decoder, coordinates, companions, errors.

Fixtures are written here byte by byte (DZT, DZG, DT1, RD3/RD7, GRD/DAT) or by segyio, an
independent SEG-Y library; expected samples are the arrays the fixtures were made from.
"""
import json
import struct
import warnings

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
import orvek  # noqa: E402
import orvek_core  # noqa: E402
from orvek import _io  # noqa: E402


# ---- fixture makers --------------------------------------------------------------------------------

def make_dzt(path, samples, *, bits=16, range_ns=40.0, scans_per_m=0.0):
    """samples: (traces, channels, samples_per_trace) array, written after a 1024-byte header."""
    n, channels, count = samples.shape
    header = bytearray(1024 * channels)
    struct.pack_into("<Hhhh", header, 0, 0x00FF, 1024 * channels, count, bits)
    struct.pack_into("<ff", header, 10, 64.0, scans_per_m)
    struct.pack_into("<ff", header, 22, 0.0, range_ns)
    struct.pack_into("<h", header, 52, channels)
    path.write_bytes(bytes(header) + samples.astype(_io.DZT_DTYPES[bits]).tobytes())
    return path


def make_dt1(path, samples, positions, *, hd=None, hd_name=None):
    dtype = {1: "<i1", 2: "<i2", 4: "<i4"}[samples.dtype.itemsize]
    body = b""
    for k, row in enumerate(samples):
        header = bytearray(128)
        struct.pack_into("<ff", header, 0, float(k + 1), positions[k])
        body += bytes(header) + row.astype(dtype).tobytes()
    path.write_bytes(body)
    if hd is None:
        hd = (f"NUMBER OF TRACES   = {len(samples)}\nNUMBER OF PTS/TRC  = {samples.shape[1]}\n"
              f"TOTAL TIME WINDOW  = 50\nBITSPERSAMPLE = {8 * samples.dtype.itemsize}\n")
    (path.parent / (hd_name or path.stem + ".hd")).write_text(hd)
    return path


def make_mala(path, samples, *, rad_name=None, colon=True, interval=0.05):
    path.write_bytes(samples.tobytes())
    sep = ":" if colon else "="
    rad = (f"SAMPLES{sep}{samples.shape[1]}\nTIMEWINDOW{sep}100.0\nLAST TRACE{sep}{samples.shape[0]}\n"
           f"DISTANCE INTERVAL{sep}{interval}\n")
    (path.parent / (rad_name or path.stem + ".rad")).write_text(rad)
    return path


def make_grid(folder, values, grd, *, stem="mag"):
    (folder / f"{stem}.grd").write_text(grd)
    (folder / f"{stem}.dat").write_bytes(np.asarray(values, dtype="<i2").tobytes())
    return folder / f"{stem}.dat"


# ---- DZT ---------------------------------------------------------------------------------------------

DZT_CASES = [(8, np.uint8, [0, 128, 255]), (16, np.uint16, [0, 32768, 65535]),
             (32, np.int32, [-2**31, 0, 2**31 - 1])]


@pytest.mark.parametrize("bits, dtype, extremes", DZT_CASES, ids=["8-bit", "16-bit", "32-bit"])
def test_dzt_samples_keep_their_width_and_signedness(tmp_path, bits, dtype, extremes):
    samples = np.zeros((4, 1, 6), dtype=dtype)
    samples[1, 0, :3] = extremes
    samples[2, 0] = np.arange(6)
    path = make_dzt(tmp_path / "a.dzt", samples, bits=bits, range_ns=12.0, scans_per_m=20.0)
    data = orvek.open(path)
    assert data.dims == ("trace", "time") and data.dtype == dtype
    np.testing.assert_array_equal(data.values, samples[:, 0])
    np.testing.assert_array_equal(data["time"], np.arange(6) * 2.0)
    np.testing.assert_array_equal(data["distance"], np.arange(4) / 20.0)
    assert data["distance"].attrs["units"] == "m" and data["time"].attrs["units"] == "ns"
    assert data.attrs["format"] == "dzt" and data.attrs["bits_per_sample"] == bits
    assert not data.values.flags.writeable


def test_dzt_channels_are_deinterleaved_per_scan(tmp_path):
    rng = np.random.default_rng(1)
    samples = rng.integers(0, 65535, size=(5, 3, 8)).astype(np.uint16)
    data = orvek.open(make_dzt(tmp_path / "multi.DZT", samples))
    assert data.dims == ("channel", "trace", "time") and data.shape == (3, 5, 8)
    for channel in range(3):
        np.testing.assert_array_equal(data.sel(channel=channel).values, samples[:, channel])
    np.testing.assert_array_equal(data["distance"], np.arange(5))  # no scans per metre: trace index
    assert data["distance"].attrs["units"] == "trace"


def test_dzt_memory_map_is_an_explicit_option(tmp_path):
    samples = np.arange(40, dtype=np.uint16).reshape(5, 1, 8)
    path = make_dzt(tmp_path / "a.dzt", samples)
    read, mapped = orvek.open(path), orvek.open(path, mmap=True)
    def mapped_from_file(array):
        while array is not None:
            if isinstance(array, np.memmap):
                return True
            array = getattr(array, "base", None)
        return False
    assert not mapped_from_file(read.values) and mapped_from_file(mapped.values)
    np.testing.assert_array_equal(read.values, mapped.values)


def test_dzt_unsupported_width_names_the_file(tmp_path):
    path = make_dzt(tmp_path / "odd.dzt", np.zeros((2, 1, 4), np.uint16))
    raw = bytearray(path.read_bytes())
    struct.pack_into("<h", raw, 6, 12)
    path.write_bytes(bytes(raw))
    with pytest.raises(orvek.SurveyError, match=r"odd\.dzt: unsupported DZT sample width of 12 bits"):
        orvek.open(path)


# ---- DZG positions -------------------------------------------------------------------------------------

def gga(talker, lat, lon, alt=100.0, quality=1):
    def nmea(value, width):
        d = int(abs(value))
        return f"{d:0{width}d}{(abs(value) - d) * 60:07.4f}"
    return (f"${talker}GGA,120000.00,{nmea(lat, 2)},{'N' if lat >= 0 else 'S'},{nmea(lon, 3)},"
            f"{'E' if lon >= 0 else 'W'},{quality},08,0.9,{alt},M,46.9,M,,*47")


def rmc(talker, lat, lon, status="A"):
    line = gga(talker, lat, lon).split(",")
    return f"${talker}RMC,120000.00,{status},{line[2]},{line[3]},{line[4]},{line[5]},0.1,0.0,010125,,,A*00"


def test_dzg_scan_sentences_pair_with_any_talker_and_interpolate(tmp_path):
    samples = np.zeros((11, 1, 4), np.uint16)
    path = make_dzt(tmp_path / "line.dzt", samples)
    (tmp_path / "line.DZG").write_text("\n".join([
        "$GSSIS,0,0.0", gga("GN", 52.0, -1.0, 10.0), rmc("GN", 60.0, 60.0),  # the GGA of scan 0 wins
        "$GSSIS,5,0.5", rmc("GP", 52.0005, -1.001),
        "$GSSIS,7,0.7", gga("GN", 53.0, 2.0, quality=0),  # no fix: skipped
        "$GSSIS,10,1.0", gga("GP", 52.001, -1.002, 20.0), "garbage,line", ""]) + "\n")
    data = orvek.open(path)
    lat, lon = data["latitude"].values, data["longitude"].values
    np.testing.assert_allclose(lat[[0, 5, 10]], [52.0, 52.0005, 52.001], atol=1e-9)
    np.testing.assert_allclose(lon[[0, 5, 10]], [-1.0, -1.001, -1.002], atol=1e-9)
    np.testing.assert_allclose(lat[2], 52.0 + 0.0005 * 2 / 5, atol=1e-9)  # linear between fixes
    np.testing.assert_allclose(data["altitude"].values[[0, 10]], [10.0, 20.0])  # RMC has no altitude
    assert data["latitude"].attrs["crs"] == "WGS 84 (EPSG:4326)"
    assert data.attrs["gps_path"].endswith("line.DZG")


def test_dzg_fixes_outside_the_scans_are_nan_and_gp_fixes_agree_with_the_core(tmp_path):
    text = "\n".join(["$GPGGA,ignored-before-any-scan", "$GSSIS,2,0.0", gga("GP", -33.5, 151.25),
                      "$GSSIS,4,0.1", gga("GP", -33.6, 151.5)]) + "\n"
    (tmp_path / "t.dzg").write_text(text)
    fixes = _io.parse_dzg_fixes(text)
    core = orvek_core.parse_dzg(str(tmp_path / "t.dzg"))
    assert [(f[1], f[2], f[3]) for f in fixes] == [(c[1], c[2], c[3]) for c in core]
    coords = _io._gps_coordinates(fixes, 6)
    lat = coords["latitude"][0]
    assert np.isnan(lat[[0, 1, 5]]).all() and np.isfinite(lat[2:5]).all()


def test_dzt_without_its_dzg_has_no_positions_and_header_false_skips_it(tmp_path):
    path = make_dzt(tmp_path / "line.dzt", np.zeros((3, 1, 4), np.uint16))
    assert "latitude" not in orvek.open(path).coords
    (tmp_path / "line.dzg").write_text("$GSSIS,0,0\n" + gga("GP", 1.0, 2.0) + "\n")
    assert "latitude" in orvek.open(path).coords
    assert "latitude" not in orvek.open(path, header=False).coords


# ---- companions and errors ------------------------------------------------------------------------------

@pytest.mark.parametrize("hd_name", ["line.hd", "line.HD", "line.Hd"])
def test_companion_found_in_any_letter_case(tmp_path, hd_name):
    samples = np.arange(12, dtype=np.int16).reshape(3, 4)
    path = make_dt1(tmp_path / "line.DT1", samples, [0.0, 0.5, 1.0], hd_name=hd_name)
    np.testing.assert_array_equal(orvek.open(path).values, samples)


def test_header_given_as_text_or_path(tmp_path):
    samples = np.arange(12, dtype=np.int16).reshape(3, 4)
    path = make_dt1(tmp_path / "line.dt1", samples, [0.0, 0.5, 1.0], hd_name="elsewhere.txt")
    text = (tmp_path / "elsewhere.txt").read_text()
    np.testing.assert_array_equal(orvek.open(path, header=text).values, samples)
    np.testing.assert_array_equal(orvek.open(path, header=tmp_path / "elsewhere.txt").values, samples)
    with pytest.raises(orvek.SurveyError, match=r"line\.dt1: header file '.*nowhere\.hd' not found"):
        orvek.open(path, header=tmp_path / "nowhere.hd")


@pytest.mark.parametrize("name, message", [
    ("line.dt1", r"line\.dt1: companion header file 'line\.hd' not found"),
    ("line.rd3", r"line\.rd3: companion header file 'line\.rad' not found"),
    ("grid.dat", r"grid\.dat: companion grid file 'grid\.grd' not found"),
    ("line.xyz", r"line\.xyz: unknown extension '\.xyz'"),
    ("absent.dzt", r"absent\.dzt: no such file"),
])
def test_bad_inputs_name_the_file(tmp_path, name, message):
    if name != "absent.dzt":
        (tmp_path / name).write_bytes(bytes(4096))
    with pytest.raises(orvek.SurveyError, match=message):
        orvek.open(tmp_path / name)


def test_a_damaged_file_names_the_file_and_the_readers_message(tmp_path):
    (tmp_path / "short.sgy").write_bytes(bytes(100))
    with pytest.raises(orvek.SurveyError, match=r"short\.sgy: File too small for SEG-Y header"):
        orvek.open(tmp_path / "short.sgy")


# ---- DT1 and MALA --------------------------------------------------------------------------------------

@pytest.mark.parametrize("dtype", [np.int8, np.int16, np.int32])
def test_dt1_signed_samples_and_positions(tmp_path, dtype):
    info = np.iinfo(dtype)
    samples = np.array([[info.min, -1, 0, 1], [info.max, 7, -7, 3], [5, 6, 7, 8]], dtype=dtype)
    data = orvek.open(make_dt1(tmp_path / "a.dt1", samples, [10.0, 10.25, 10.5]))
    assert data.dtype == dtype
    np.testing.assert_array_equal(data.values, samples)
    np.testing.assert_array_equal(data["distance"], [10.0, 10.25, 10.5])
    np.testing.assert_array_equal(data["time"], np.arange(4) * 12.5)  # 50 ns over 4 samples


@pytest.mark.parametrize("suffix, dtype", [(".rd3", np.int16), (".RD7", np.int32)])
@pytest.mark.parametrize("colon", [True, False], ids=["colon", "equals"])
def test_mala_samples_and_trace_interval(tmp_path, suffix, dtype, colon):
    samples = (np.arange(15).reshape(5, 3) * 1000 - 7000).astype("<" + np.dtype(dtype).str[1:])
    data = orvek.open(make_mala(tmp_path / ("line" + suffix), samples, colon=colon))
    assert data.dtype == dtype
    np.testing.assert_array_equal(data.values, samples)
    np.testing.assert_allclose(data["distance"], np.arange(5) * 0.05)
    np.testing.assert_allclose(data["time"], np.arange(3) * float(np.float32(100.0) / np.float32(3)))


def test_mala_data_shorter_than_its_header_is_refused(tmp_path):
    path = make_mala(tmp_path / "line.rd3", np.zeros((5, 3), "<i2"))
    path.write_bytes(bytes(10))
    with pytest.raises(orvek.SurveyError, match=r"line\.rd3: data file holds 10 bytes"):
        orvek.open(path)


# ---- SEG-Y against segyio ------------------------------------------------------------------------------

segyio = pytest.importorskip("segyio")
TF, BF = segyio.TraceField, segyio.BinField


def segyio_file(path, data, *, format_code, endian, interval_us=250, scalar=-100, fixed=True):
    spec = segyio.spec()
    spec.format = format_code
    spec.samples = [i * interval_us / 1000.0 for i in range(data.shape[1])]
    spec.tracecount = data.shape[0]
    spec.endian = endian
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with segyio.create(str(path), spec) as f:
            if fixed:
                f.bin.update({BF.TraceFlag: 1})
            for k in range(data.shape[0]):
                f.trace[k] = data[k]
                f.header[k] = {TF.TRACE_SEQUENCE_LINE: k + 1, TF.TRACE_SAMPLE_COUNT: data.shape[1],
                               TF.SourceGroupScalar: scalar, TF.SourceX: 500000_37 + 50 * k,
                               TF.SourceY: 5800000_01 - 25 * k}
    return path


@pytest.mark.parametrize("endian", ["big", "little"])
@pytest.mark.parametrize("format_code", [1, 2, 3, 5, 8])
@pytest.mark.parametrize("fixed", [True, False], ids=["fixed", "variable"])
def test_segy_samples_match_segyio(tmp_path, format_code, endian, fixed):
    rng = np.random.default_rng(format_code)
    data = rng.normal(0, 40, size=(4, 7)).round().astype(np.float32)
    if format_code in (1, 5):
        data = rng.normal(0, 1e3, size=(4, 7)).astype(np.float32)
    path = segyio_file(tmp_path / "t.sgy", data, format_code=format_code, endian=endian, fixed=fixed)
    ours = orvek.open(path)
    with segyio.open(str(path), ignore_geometry=True, endian=endian) as f:
        theirs = np.stack([f.trace.raw[k] for k in range(f.tracecount)])
        x = np.array([f.header[k][TF.SourceX] for k in range(f.tracecount)]) / 100.0
        y = np.array([f.header[k][TF.SourceY] for k in range(f.tracecount)]) / 100.0
    assert ours.dims == ("trace", "time") and ours.shape == theirs.shape
    np.testing.assert_array_equal(ours.values.astype(np.float64), theirs.astype(np.float64))
    if format_code == 1:
        assert ours.dtype == np.float64
    np.testing.assert_array_equal(ours["source_x"], x)  # float64 from the header bytes
    np.testing.assert_array_equal(ours["source_y"], y)
    np.testing.assert_array_equal(ours["time"], np.arange(7) * 250_000.0)
    assert ours.attrs["byte_order"] == endian
    if fixed and format_code != 1:  # decoded through the record's buffer, without a copy
        base = ours.values
        while isinstance(base, np.ndarray):
            base = base.base
        assert isinstance(base, orvek_core.PySurvey)


def ibm_reference(word):
    """One IBM float word to a Python float, by the format's definition, in exact rationals."""
    from fractions import Fraction
    sign = -1 if word >> 31 else 1
    exponent = (word >> 24) & 0x7F
    fraction = Fraction(word & 0xFFFFFF, 1 << 24)
    return float(sign * fraction * Fraction(16) ** (exponent - 64))


def test_ibm_floats_are_exact_beyond_float32_including_unnormalised():
    from orvek import _segy
    words = np.array([0x00000000, 0x41100000, 0xC276A000, 0x40000001,  # 0, 1, -118.625, smallest
                      0x7FFFFFFF, 0x00FFFFFF, 0x01000001, 0x41010000,  # largest, tiny, unnormalised
                      0x3B0F0000], dtype=np.uint32)
    decoded = _segy.ibm_to_float64(words)
    assert decoded.dtype == np.float64
    assert decoded.tolist() == [ibm_reference(int(w)) for w in words]
    assert decoded[1] == 1.0 and decoded[2] == -118.625 and decoded[7] == 1.0 / 16
    assert decoded[4] > np.finfo(np.float32).max and 0 < decoded[5] < np.finfo(np.float32).tiny


def test_trace_bytes_view_the_record_or_fall_back_to_trace_data(tmp_path):
    path = make_grid(tmp_path, [1, 2, 3, 4, 5, 6], "ROWS=2\nCOLS=3\n")
    record = orvek_core.parse_magnetometry(str(path), str(tmp_path / "mag.grd"))
    view = _io._trace_bytes(record)
    assert view.base is record and not view.flags.writeable
    assert view.tolist() == record.trace_data

    class Record:  # a core without the buffer export
        trace_data = [1, 2, 255]
    assert _io._trace_bytes(Record()).tolist() == [1, 2, 255]


# ---- magnetometry ----------------------------------------------------------------------------------------

def test_grid_convention_worked_example(tmp_path):
    """The 2 x 3 example of the documentation: cell 2 m, origin (100, 200), rotated 90 degrees."""
    path = make_grid(tmp_path, [1, 2, 3, 4, 5, 6],
                     "ROWS=2\nCOLS=3\nCELL_SIZE=2\nXE=100\nYN=200\nROTATION=90\nZIGZAG=false\n")
    grid = orvek.open(path)
    assert grid.dims == ("row", "column")
    np.testing.assert_array_equal(grid["easting"], [[100, 100, 100], [98, 98, 98]])
    np.testing.assert_array_equal(grid["northing"], [[200, 202, 204], [200, 202, 204]])
    np.testing.assert_array_equal(grid.values, [[1, 2, 3], [4, 5, 6]])
    easting, northing = _io.grid_coordinates(2, 3, 2.0, 100.0, 200.0, 0.0)
    np.testing.assert_array_equal(easting, [[100, 102, 104], [100, 102, 104]])  # rows run east
    np.testing.assert_array_equal(northing, [[200, 200, 200], [202, 202, 202]])
    e30, n30 = _io.grid_coordinates(2, 3, 2.0, 0.0, 0.0, 30.0)
    np.testing.assert_allclose([e30[0, 1], n30[0, 1], e30[1, 0], n30[1, 0]],
                               [2 * np.cos(np.pi / 6), 1.0, -1.0, 2 * np.cos(np.pi / 6)])


def test_grid_zigzag_undone_and_nodata_masked(tmp_path):
    path = make_grid(tmp_path, [1, 2, 3, -32768, 5, 6], "ROWS=2\nCOLS=3\n")
    grid = orvek.open(path)
    np.testing.assert_array_equal(grid.values, [[1, 2, 3], [6, 5, np.nan]])
    assert grid.attrs["nodata_value"] == -32768 and json.loads(grid.attrs["zigzag"]) is True
    kept = orvek.open(path, nodata=None)
    assert kept.values[1, 2] == -32768
    np.testing.assert_array_equal(grid["x"], [0.0, 0.5, 1.0])  # default cell size 0.5 m


def test_a_missing_extra_is_one_line_naming_what_to_install(tmp_path, monkeypatch):
    import sys
    path = make_dzt(tmp_path / "a.dzt", np.zeros((2, 1, 4), np.uint16))
    monkeypatch.setitem(sys.modules, "xarray", None)
    with pytest.raises(ImportError) as caught:
        orvek.open(path)
    message = str(caught.value)
    assert "\n" not in message and "'xarray' package" in message and "pip install 'orvek_core[xarray]'" in message


def test_segy_traces_of_different_lengths_are_padded_with_nan(tmp_path):
    def trace(samples, seq):
        header = bytearray(240)
        struct.pack_into(">i", header, 0, seq)
        struct.pack_into(">h", header, 114, len(samples))
        return bytes(header) + np.asarray(samples, ">i2").tobytes()
    binary = bytearray(400)
    struct.pack_into(">hhh", binary, 16, 250, 3, 0)  # interval, samples, (unused)
    struct.pack_into(">h", binary, 24, 3)  # int16, variable-length traces (flag 0)
    (tmp_path / "v.sgy").write_bytes(bytes(3200) + bytes(binary) + trace([1, -2, 3], 1) + trace([4, 5], 2)
                                     + trace([-6, 7, 8, 9], 3))
    data = orvek.open(tmp_path / "v.sgy")
    np.testing.assert_array_equal(data.values, [[1, -2, 3, np.nan], [4, 5, np.nan, np.nan], [-6, 7, 8, 9]])
    np.testing.assert_array_equal(data["sequence"], [1, 2, 3])


def test_importing_orvek_loads_no_extra():
    import subprocess
    import sys
    code = ("import sys, orvek; print(sorted(m for m in ('xarray', 'matplotlib', 'h5netcdf', 'zarr', 'tqdm') "
            "if m in sys.modules))")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert result.stdout.strip() == "[]"
