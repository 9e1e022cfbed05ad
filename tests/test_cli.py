"""The `orvek` command as a user runs it: the installed console script in a subprocess."""
import json
import os
import pathlib
import shutil
import struct
import subprocess
import sys

import numpy as np
import pytest

pytest.importorskip("xarray")
pytest.importorskip("matplotlib")

SCRIPT = shutil.which("orvek", path=os.path.dirname(sys.executable))


def orvek(*args, cwd):
    assert SCRIPT, "the orvek console script is installed beside the interpreter"
    return subprocess.run([SCRIPT, *map(str, args)], cwd=cwd, capture_output=True, text=True, timeout=120)


def make_line(folder, name="line"):
    """A DT1 line of 6 traces of 32 samples with its HD text; returns the DT1 path."""
    rng = np.random.default_rng(5)
    body = b""
    for k in range(6):
        header = bytearray(128)
        struct.pack_into("<ff", header, 0, float(k + 1), 0.1 * k)
        body += bytes(header) + rng.integers(-2000, 2000, 32).astype("<i2").tobytes()
    (folder / f"{name}.dt1").write_bytes(body)
    (folder / f"{name}.hd").write_text("NUMBER OF PTS/TRC = 32\nTOTAL TIME WINDOW = 16\n")
    return folder / f"{name}.dt1"


@pytest.fixture
def folder(tmp_path):
    make_line(tmp_path)
    (tmp_path / "mag.grd").write_text("ROWS=2\nCOLS=3\nXE=100\nYN=200\n")
    (tmp_path / "mag.dat").write_bytes(struct.pack("<6h", 1, 2, 3, 4, 5, 6))
    (tmp_path / "recipe.json").write_text(json.dumps([{"op": "dewow", "parameters": {"window_ns": 4.0}},
                                                      {"op": "bandpass", "parameters": {"low_mhz": 50,
                                                                                        "high_mhz": 900}}]))
    return tmp_path


def test_help_on_every_command(folder):
    for command in ([], ["info"], ["convert"], ["process"], ["plot"]):
        result = orvek(*command, "--help", cwd=folder)
        assert result.returncode == 0 and "usage: orvek" in result.stdout


def test_info_prints_one_row_per_file(folder):
    result = orvek("info", "line.dt1", "mag.dat", cwd=folder)
    assert result.returncode == 0, result.stderr
    header, dt1, grid = result.stdout.splitlines()
    assert header.split() == ["file", "format", "shape", "interval_ns", "window_ns", "distance", "coordinates"]
    assert dt1.split()[:2] == ["line.dt1", "dt1"] and "0.5" in dt1 and "0..0.5 m" in dt1
    assert grid.split()[:2] == ["mag.dat", "magnetometry"] and "E 100.00..101.00" in grid


def test_convert_and_process_write_readable_outputs(folder):
    import orvek as package
    for output in ("out.sgy", "out.nc", "out.zarr"):
        result = orvek("convert", "line.dt1", output, cwd=folder)
        assert result.returncode == 0, result.stderr
        np.testing.assert_array_equal(package.open(folder / output).values, package.open(folder / "line.dt1").values)
    result = orvek("process", "line.dt1", "--recipe", "recipe.json", "-o", "p.nc", cwd=folder)
    assert result.returncode == 0, result.stderr
    processed = package.open(folder / "p.nc")
    expected = package.process(package.open(folder / "line.dt1"), folder / "recipe.json")
    np.testing.assert_array_equal(processed.values, expected.values)
    assert [s["op"] for s in json.loads(processed.attrs["history"])] == ["dewow", "bandpass"]


def test_plot_writes_png_images(folder):
    for args in (["line.dt1", "-o", "r.png", "--velocity", "0.1", "--recipe", "recipe.json"],
                 ["line.dt1", "-o", "w.png", "--wiggle"], ["mag.dat", "-o", "m.png", "--cmap", "seismic"]):
        result = orvek("plot", *args, cwd=folder)
        assert result.returncode == 0, result.stderr
        assert (folder / args[2]).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


@pytest.mark.parametrize("args, message", [
    (["info", "missing.dt1"], "missing.dt1: no such file"),
    (["info", "notes.txt"], "notes.txt: unknown extension '.txt'"),
    (["convert", "line.dt1", "out.csv"], "out.csv: unknown output extension '.csv'"),
    (["convert", "mag.dat", "mag.sgy"], "SEG-Y holds one radar line"),
    (["process", "line.dt1", "--recipe", "bad.json", "-o", "p.nc"], "recipe step 1 ('sharpen'): unknown operation"),
    (["process", "line.dt1", "-o", "p.nc"], "the following arguments are required: --recipe"),
    (["plot", "line.dt1", "-o", "p.jpg"], "plots are written as PNG"),
    (["frobnicate"], "invalid choice: 'frobnicate'"),
], ids=["missing", "extension", "output-extension", "grid-to-segy", "recipe-step", "no-recipe", "jpg", "command"])
def test_errors_are_one_line_exit_1_and_leave_no_output(folder, args, message):
    (folder / "bad.json").write_text('[{"op": "sharpen"}]')
    before = set(os.listdir(folder))
    result = orvek(*args, cwd=folder)
    assert result.returncode == 1
    assert result.stdout == "" and len(result.stderr.splitlines()) == 1, result.stderr
    assert message in result.stderr and "Traceback" not in result.stderr
    assert set(os.listdir(folder)) == before


def test_debug_shows_the_traceback(folder):
    result = orvek("--debug", "info", "missing.dt1", cwd=folder)
    assert result.returncode == 1 and "Traceback" in result.stderr and "SurveyError" in result.stderr


def test_outputs_are_replaced_only_with_force(folder):
    assert orvek("convert", "line.dt1", "o.zarr", cwd=folder).returncode == 0
    result = orvek("convert", "line.dt1", "o.zarr", "--recipe", "recipe.json", cwd=folder)
    assert result.returncode == 1 and "output exists (use --force" in result.stderr
    result = orvek("convert", "line.dt1", "o.zarr", "--recipe", "recipe.json", "--force", cwd=folder)
    assert result.returncode == 0, result.stderr
    import orvek as package
    assert json.loads(package.open(folder / "o.zarr").attrs["history"])[0]["op"] == "dewow"
    assert sorted(p.name for p in pathlib.Path(folder).iterdir() if p.name.startswith(".")) == []
