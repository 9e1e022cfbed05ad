"""The README's code runs as written: every ```python block, in a folder of the files
it names, with its results checked against what the text around it promises."""
import pathlib
import re
import struct

import numpy as np
import pytest

import orvek_core as oc

README = pathlib.Path(__file__).resolve().parent.parent / "README.md"


def python_blocks():
    """{heading of the section: [code of each ```python block in it]}."""
    blocks, heading = {}, ""
    for part in re.split(r"^(#{2,3} .*)$", README.read_text(encoding="utf-8"), flags=re.M):
        if re.match(r"#{2,3} ", part):
            heading = part.lstrip("#").strip()
            continue
        for code in re.findall(r"^```python\n(.*?)^```", part, flags=re.M | re.S):
            blocks.setdefault(heading, []).append(code)
    return blocks


def run_block(heading, index=0):
    namespace = {"__name__": "readme"}
    exec(compile(python_blocks()[heading][index], f"README.md: {heading}", "exec"), namespace)
    return namespace


# ---- the files the README names, made here ----------------------------------------

def ricker(n, centre):
    t = np.arange(n) - centre
    a = (np.pi * 0.08 * t) ** 2
    return (1.0 - 2.0 * a) * np.exp(-a)


def profile_int16(n_traces, n_samples):
    """A wavelet whose depth changes along the line, on a slow drift."""
    rows = [8000.0 * ricker(n_samples, 40 + 2 * k) + 2000.0 * np.exp(-np.arange(n_samples) / 80.0)
            for k in range(n_traces)]
    return np.rint(rows).astype("<i2")


def write_dt1(folder, samples):
    """LINE01.DT1 and its HD text as a field unit writes them."""
    n_traces, n_samples = samples.shape
    hd = ("1234\nData Collected with a GPR unit\n"
          f"NUMBER OF TRACES   = {n_traces}\nNUMBER OF PTS/TRC  = {n_samples}\n"
          "TIMEZERO AT POINT  = 20\nTOTAL TIME WINDOW  = 62.5\nSTEP SIZE USED     = 0.05\n")
    (folder / "LINE01.HD").write_text(hd, encoding="utf-8")
    traces = []
    for k, row in enumerate(samples):
        header = bytearray(128)
        struct.pack_into("<ff", header, 0, k + 1.0, 0.05 * k)  # trace number, position
        traces.append(bytes(header) + row.tobytes())
    (folder / "LINE01.DT1").write_bytes(b"".join(traces))


def write_dzt(folder, scans):
    """LINE02.DZT: scans of shape (n, channels, samples), 16-bit unsigned, little-endian."""
    n, channels, n_samples = scans.shape
    header = bytearray(1024 * channels)  # one 1024-byte header per channel
    struct.pack_into("<Hhhh", header, 0, 0x00FF, len(header), n_samples, 16)
    struct.pack_into("<ff", header, 10, 64.0, 20.0)   # scans per second, per metre
    struct.pack_into("<ff", header, 22, 0.0, 40.0)    # position, range (ns)
    struct.pack_into("<h", header, 52, channels)
    (folder / "LINE02.DZT").write_bytes(bytes(header) + scans.astype("<u2").tobytes() + b"\x07")


def ibm_words(values):
    """IBM single-precision words of exactly representable values."""
    words = []
    for v in values:
        sign = 0x80000000 if v < 0 else 0
        v, exponent = abs(v), 64
        while v >= 1.0:
            v, exponent = v / 16.0, exponent + 1
        while 0.0 < v < 1.0 / 16.0:
            v, exponent = v * 16.0, exponent - 1
        words.append(sign | (exponent << 24 if v else 0) | int(v * (1 << 24)))
    return words


def write_ibm_little_endian_segy(path, samples):
    """A fixed-length SEG-Y file in little-endian byte order with IBM floats (code 1),
    made from the writer's big-endian IEEE layout field by field."""
    n_traces, n_samples = samples.shape
    oc.write_segy(str(path), samples.ravel(), n_traces, n_samples, 1000.0, "ibm", 5)
    data = bytearray(path.read_bytes())
    for offset, fmt in ((3200 + 4, "i"), (3200 + 12, "h"), (3200 + 16, "h"), (3200 + 20, "h"),
                        (3200 + 54, "h"), (3200 + 302, "h")):
        struct.pack_into("<" + fmt, data, offset, *struct.unpack_from(">" + fmt, data, offset))
    struct.pack_into("<h", data, 3224, 1)
    struct.pack_into("<H", data, 3500, 0x0100)
    stride = 240 + 4 * n_samples
    for k in range(n_traces):
        h = 3600 + k * stride
        for offset, fmt in ((0, "i"), (70, "h"), (72, "i"), (76, "i"), (114, "h"), (116, "h")):
            struct.pack_into("<" + fmt, data, h + offset, *struct.unpack_from(">" + fmt, data, h + offset))
        struct.pack_into(f"<{n_samples}I", data, h + 240, *ibm_words(samples[k]))
    path.write_bytes(bytes(data))


# ---- the blocks ----------------------------------------------------------------------

def test_every_block_is_checked():
    assert python_blocks().keys() == {"Quick start", "DZT", "SEG-Y", "DT1, MALA and magnetometry",
                                      "orvek: surveys as labelled arrays"}


def test_orvek_labelled_arrays(tmp_path, monkeypatch):
    pytest.importorskip("xarray")
    pytest.importorskip("matplotlib")
    import sys
    sys.path.insert(0, str(README.parent / "examples"))
    try:
        import survey_files
    finally:
        sys.path.pop(0)
    survey_files.write_dzt(tmp_path / "LINE01.DZT", survey_files.ground())
    survey_files.write_dzg(tmp_path / "LINE01.DZG")
    monkeypatch.chdir(tmp_path)
    ns = run_block("orvek: surveys as labelled arrays")
    import orvek

    line, out = ns["line"], ns["out"]
    assert line.dims == ("trace", "time") and "latitude" in line.coords
    assert [step["op"] for step in orvek.history_of(out)] == ["dewow", "bandpass"]
    assert np.array_equal(ns["replayed"].values, out.values)
    assert (tmp_path / "line01.sgy").stat().st_size > 3600 and (tmp_path / "line01.png").exists()


def test_quick_start(tmp_path, monkeypatch):
    samples = profile_int16(12, 250)
    write_dt1(tmp_path, samples)
    monkeypatch.chdir(tmp_path)
    ns = run_block("Quick start")

    record, back = ns["record"], ns["back"]
    assert (record.num_traces, record.samples_per_trace, record.sample_interval_ns) == (12, 250, 0.25)
    assert np.array_equal(ns["traces"], samples)
    # The pipeline is the functions applied one trace at a time, and it was recorded.
    expected = [oc.apply_bandpass(oc.apply_dewow(row, 20), 4000.0, 100.0, 800.0) for row in samples]
    assert np.array_equal(ns["processed"], expected)
    assert [step.name for step in record.history] == ["dewow", "bandpass"]
    # What comes back from SEG-Y: the same samples as 32-bit floats, the interval lost.
    assert repr(back) == "PySurvey(format=segy, traces=12, samples=250, bits=32)"
    assert back.sample_interval_ns == 0.0
    assert np.array_equal(ns["samples"], np.asarray(expected, dtype=np.float32))


@pytest.mark.parametrize("channels", [1, 2])
def test_dzt_memory_map(tmp_path, monkeypatch, channels):
    rng = np.random.default_rng(3)
    scans = rng.integers(0, 1 << 16, size=(5, channels, 64))
    write_dzt(tmp_path, scans)
    monkeypatch.chdir(tmp_path)
    ns = run_block("DZT")
    assert ns["record"].channels == channels
    assert len(memoryview(ns["record"])) == 0
    assert np.array_equal(ns["scans"], scans)
    assert np.array_equal(ns["first_channel"], scans[:, 0, :].astype(np.int32) - 32768)


@pytest.mark.parametrize("writer", ["write_segy", "little-endian IBM"])
def test_segy_decoding(tmp_path, monkeypatch, writer):
    samples = np.array([[1.0, -2.5, 100.0, 0.0], [-118.625, 0.5, 3.0, -0.25], [7.0, 8.0, 9.0, 10.0]])
    path = tmp_path / "LINE03.sgy"
    if writer == "write_segy":
        oc.write_segy(str(path), samples.ravel(), 3, 4, 1000.0, "decode", 5,
                      trace_x_coords=[10.0, 20.0, 30.0])
    else:
        write_ibm_little_endian_segy(path, samples)
    with open(path, "ab") as tail:          # an incomplete last trace stays in trace_data
        tail.write(bytes(100))
    monkeypatch.chdir(tmp_path)
    ns = run_block("SEG-Y")
    assert ns["order"] == (">" if writer == "write_segy" else "<")
    assert np.array_equal(ns["samples"], samples)
    assert ns["headers"].shape == (3,)
    assert [int.from_bytes(h.tobytes()[:4], "big" if writer == "write_segy" else "little")
            for h in ns["headers"]] == [1, 2, 3]


def test_other_formats(tmp_path, monkeypatch):
    samples = profile_int16(3, 20)
    write_dt1(tmp_path, samples)
    rd3 = np.arange(2 * 8, dtype="<i2") - 8
    (tmp_path / "LINE05.rd3").write_bytes(rd3.tobytes())
    (tmp_path / "LINE05.rad").write_text("SAMPLES:8\nLAST TRACE:2\n", encoding="utf-8")
    grid = np.arange(12, dtype="<i2") - 6
    (tmp_path / "GRID.dat").write_bytes(grid.tobytes())
    (tmp_path / "GRID.grd").write_text("ROWS=3\nCOLS=4\n", encoding="utf-8")
    monkeypatch.chdir(tmp_path)
    ns = run_block("DT1, MALA and magnetometry")
    assert np.array_equal(ns["dt1"], samples)
    assert np.array_equal(ns["rd3"], rd3.reshape(2, 8))
    # Zigzag rows come turned round: row 1 runs the same way as rows 0 and 2.
    assert np.array_equal(ns["grid"], [[-6, -5, -4, -3], [1, 0, -1, -2], [2, 3, 4, 5]])


def test_api_table_matches_the_module():
    """One row per function, in the module's order, with its exact signature."""
    rows = re.findall(r"^\| `(\w+)` \| `(\(.*?\))` \|", README.read_text(encoding="utf-8"), flags=re.M)
    functions = [name for name in oc.__all__ if not name.startswith("Py")]
    assert rows == [(name, getattr(oc, name).__text_signature__) for name in functions]


def test_attribute_list_matches_the_record():
    text = " ".join(README.read_text(encoding="utf-8").split())
    listed = re.search(r"Its 26 read-only attributes are (.*?); each read", text).group(1)
    names = re.findall(r"`(\w+)`", listed)
    in_class = [name for name, member in vars(oc.PySurvey).items()
                if not name.startswith("_") and not callable(member)]
    assert names == in_class and len(names) == 26
