"""orvek batch on a real dask.distributed cluster of worker processes on loopback.

The campaigns are a few small generated DZT lines and one damaged file; every result is
compared bit for bit with a serial run in this process.
"""
import importlib
import json
import os
import pathlib
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time

import numpy as np
import pytest

pytest.importorskip("xarray")
pytest.importorskip("matplotlib")
distributed = pytest.importorskip("distributed")

import orvek  # noqa: E402

batch_module = sys.modules["orvek.batch"]
SCRIPT = shutil.which("orvek", path=os.path.dirname(sys.executable))
RECIPE = [{"op": "time_zero", "parameters": {"time_zero_ns": 1.0}},
          {"op": "dewow", "parameters": {"window_ns": 4.0}},
          {"op": "background_removal", "parameters": {}},
          {"op": "bandpass", "parameters": {"low_mhz": 100, "high_mhz": 900}}]


def make_dzt(path, traces=40, samples=128, seed=0):
    """A single-channel 16-bit DZT line: a 1024-byte header, then offset-binary samples."""
    header = bytearray(1024)
    struct.pack_into("<Hhhhh", header, 0, 0x00FF, 1024, samples, 16, 0)
    struct.pack_into("<ff", header, 10, 64.0, 20.0)
    struct.pack_into("<ff", header, 22, 0.0, 32.0)
    struct.pack_into("<h", header, 52, 1)
    rng = np.random.default_rng(seed)
    body = (32768 + rng.normal(0, 3000, (traces, samples))).clip(0, 65535).astype("<u2")
    path.write_bytes(bytes(header) + body.tobytes())
    return path


def campaign(folder, count=4, traces=40):
    folder.mkdir(exist_ok=True)
    return [make_dzt(folder / f"line{k:02d}.dzt", traces=traces, seed=k) for k in range(count)]


def serial(path, recipe=RECIPE):
    return orvek.process(orvek.open(path), recipe, threads=1)


def assert_outputs_match_serial(out, files, recipe=RECIPE):
    for path in files:
        outputs = batch_module.output_paths(out, str(path))
        expected = serial(path, recipe)
        written = orvek.open(outputs["data"])
        assert written.dtype == expected.dtype and written.shape == expected.shape
        assert written.values.tobytes() == expected.values.tobytes(), path.name
        record = json.loads(outputs["history"].read_text())
        assert record["recipe"] == recipe and record["traces"] == expected.sizes["trace"]
        assert record["history"] == orvek.history_of(expected)
        assert outputs["quicklook"].read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def leftovers(out):
    return sorted(p.name for p in pathlib.Path(out).iterdir() if p.name.startswith("."))


@pytest.fixture(scope="module")
def cluster():
    # The cluster a run without --scheduler starts.
    with sys.modules["orvek.batch"]._local_cluster(2) as running:
        yield running


# ---- on a cluster ---------------------------------------------------------------------------------------

@pytest.mark.cluster
def test_local_workers_keep_the_allocator_adaptive_and_one_thread_per_library(cluster):
    with distributed.Client(cluster) as client:
        environs = client.run(lambda: {name: os.environ.get(name)
                                       for name in ("MALLOC_TRIM_THRESHOLD_", "OMP_NUM_THREADS")})
    assert list(environs.values()) == [{"MALLOC_TRIM_THRESHOLD_": None, "OMP_NUM_THREADS": "1"}] * 2


@pytest.mark.cluster
def test_outputs_identical_to_a_serial_run_and_a_second_run_skips_them(tmp_path, cluster):
    files = campaign(tmp_path / "in")
    out = tmp_path / "out"
    seen = []
    summaries = orvek.batch(str(tmp_path / "in" / "*.dzt"), RECIPE, out, scheduler=cluster.scheduler_address,
                            progress=seen.append)
    assert [s["file"] for s in summaries] == [str(f) for f in files]
    assert {s["status"] for s in summaries} == {"done"} and len(seen) == len(files)
    assert all(s["traces"] == 40 and s["seconds"] >= 0 for s in summaries)
    assert_outputs_match_serial(out, files)
    assert leftovers(out) == []

    stamps = {p.name: p.stat().st_mtime_ns for p in out.iterdir()}
    again = orvek.batch([str(f) for f in files], RECIPE, out, scheduler=cluster.scheduler_address, progress=False)
    assert [s["status"] for s in again] == ["skipped"] * len(files)
    assert {p.name: p.stat().st_mtime_ns for p in out.iterdir()} == stamps

    # A changed input or a changed recipe makes the outputs stale.
    make_dzt(files[1], seed=99)
    again = orvek.batch([str(f) for f in files], RECIPE, out, scheduler=cluster.scheduler_address, progress=False)
    assert [s["status"] for s in again] == ["skipped", "done", "skipped", "skipped"]
    other = RECIPE[:2]
    again = orvek.batch([str(f) for f in files], other, out, scheduler=cluster.scheduler_address, progress=False)
    assert [s["status"] for s in again] == ["done"] * len(files)
    assert_outputs_match_serial(out, files, other)


@pytest.mark.cluster
def test_segy_outputs_hold_the_same_samples(tmp_path, cluster):
    files = campaign(tmp_path / "in", count=2)
    summaries = orvek.batch([str(f) for f in files], RECIPE, tmp_path / "out", scheduler=cluster.scheduler_address,
                            output_format="sgy", progress=False)
    assert [s["status"] for s in summaries] == ["done", "done"]
    for path in files:
        written = orvek.open(batch_module.output_paths(tmp_path / "out", str(path), "sgy")["data"])
        expected = serial(path)
        assert expected.dtype == np.float32
        np.testing.assert_array_equal(written.values.astype(np.float32), expected.values)
        np.testing.assert_array_equal(written["time"], expected["time"])


@pytest.mark.cluster
def test_an_interrupted_run_resumes(tmp_path, cluster):
    files = campaign(tmp_path / "in", count=6)
    out = tmp_path / "out"

    def stop(summary):
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        orvek.batch([str(f) for f in files], RECIPE, out, scheduler=cluster.scheduler_address, progress=stop)
    finished = [f for f in files if batch_module.output_paths(out, str(f))["history"].exists()]
    assert 1 <= len(finished) < len(files)
    time.sleep(0.5)  # tasks already running when the run stopped may still finish

    summaries = orvek.batch([str(f) for f in files], RECIPE, out, scheduler=cluster.scheduler_address,
                            progress=False)
    statuses = [s["status"] for s in summaries]
    assert set(statuses) <= {"done", "skipped"} and statuses.count("skipped") >= len(finished)
    assert_outputs_match_serial(out, files)
    assert leftovers(out) == []


@pytest.mark.cluster
def test_a_worker_killed_mid_run_loses_and_duplicates_nothing(tmp_path):
    files = campaign(tmp_path / "in", count=8, traces=400)
    out = tmp_path / "out"
    with sys.modules["orvek.batch"]._local_cluster(2) as cluster, distributed.Client(cluster) as client:
        pids = client.run(os.getpid)
        killed = []

        def kill_one(summary):
            if not killed:
                processing = client.processing()
                address = next(a for a, keys in sorted(processing.items()) if keys)
                killed.append(address)
                os.kill(pids[address], signal.SIGKILL)

        summaries = orvek.batch([str(f) for f in files], RECIPE, out, scheduler=cluster.scheduler_address,
                                progress=kill_one)
    assert killed, "a worker was killed while it had a file in hand"
    assert [s["status"] for s in summaries] == ["done"] * len(files)
    assert_outputs_match_serial(out, files)
    names = sorted(p.name for p in out.iterdir())
    assert len(names) == 3 * len(files) and leftovers(out) == []


# ---- the command ----------------------------------------------------------------------------------------

def orvek_command(*args, cwd):
    assert SCRIPT, "the orvek console script is installed beside the interpreter"
    return subprocess.run([SCRIPT, *map(str, args)], cwd=cwd, capture_output=True, text=True, timeout=240)


@pytest.mark.cluster
def test_command_reports_a_damaged_file_and_completes_the_good_ones(tmp_path):
    files = campaign(tmp_path / "in", count=3)
    (tmp_path / "in" / "broken.dzt").write_bytes(b"\x00\xff" * 40)
    (tmp_path / "recipe.json").write_text(json.dumps(RECIPE))
    result = orvek_command("batch", "in/*.dzt", "--recipe", "recipe.json", "--out", "out", "--workers", "2",
                           cwd=tmp_path)
    assert result.returncode == 1
    assert result.stderr.strip().splitlines()[-1] == "orvek: error: 1 of 4 files failed"
    rows = {line.split()[0]: line for line in result.stdout.splitlines()[1:]}
    assert result.stdout.splitlines()[0].split() == ["file", "traces", "seconds", "status"]
    assert "failed" in rows["broken.dzt"] and "broken.dzt" in rows["broken.dzt"].split("failed", 1)[1]
    assert all(rows[f.name].split()[1:4:2] == ["40", "done"] for f in files)
    assert_outputs_match_serial(tmp_path / "out", files)
    assert not any(p.name.startswith("broken") for p in (tmp_path / "out").iterdir())

    result = orvek_command("batch", "in/line*.dzt", "--recipe", "recipe.json", "--out", "out", "--workers", "1",
                           cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert [line.split()[-1] for line in result.stdout.splitlines()[1:]] == ["skipped"] * 3


def closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@pytest.mark.parametrize("case, message", [
    ("nothing", "no survey file matches 'in/*.sgy'"),
    ("unwritable", "output folder"),
    ("scheduler", "cannot reach the scheduler at tcp://127.0.0.1:"),
    ("recipe", "unknown operation"),
])
def test_command_refuses_before_any_work(tmp_path, case, message):
    campaign(tmp_path / "in", count=1)
    recipe = [{"op": "no_such_step"}] if case == "recipe" else RECIPE
    (tmp_path / "recipe.json").write_text(json.dumps(recipe))
    (tmp_path / "taken").write_text("a file where the output folder should be")
    args = ["batch", "in/*.sgy" if case == "nothing" else "in/*.dzt", "--recipe", "recipe.json",
            "--out", "taken/out" if case == "unwritable" else "out"]
    if case == "scheduler":
        args += ["--scheduler", f"tcp://127.0.0.1:{closed_port()}"]
    started = time.monotonic()
    result = orvek_command(*args, cwd=tmp_path)
    assert result.returncode == 1 and result.stdout == ""
    assert len(result.stderr.strip().splitlines()) == 1 and message in result.stderr
    assert "Traceback" not in result.stderr
    if case == "scheduler":
        assert time.monotonic() - started < 30  # distributed alone would wait 30 s per attempt
    assert not (tmp_path / "out").exists() or not any((tmp_path / "out").iterdir())


def test_inputs_with_the_same_name_in_two_folders_are_refused(tmp_path):
    a = make_dzt((tmp_path / "a").mkdir() or tmp_path / "a" / "line.dzt")
    b = make_dzt((tmp_path / "b").mkdir() or tmp_path / "b" / "line.dzt")
    with pytest.raises(batch_module.BatchError, match="would write the same outputs"):
        orvek.batch([str(a), str(b)], RECIPE, tmp_path / "out")


def test_quicklooks_are_decimated_to_the_picture_and_draw_maps_too(tmp_path, monkeypatch):
    """A long line is thinned to about the quicklook's pixels before plotting; a grid is drawn whole."""
    from matplotlib.image import imread

    xr = pytest.importorskip("xarray")
    plot = importlib.import_module("orvek.plot")
    drawn = []
    radargram = plot.radargram

    def recording(array, *args, **kwargs):
        drawn.append(array.shape)
        return radargram(array, *args, **kwargs)
    monkeypatch.setattr(plot, "radargram", recording)
    line = orvek.open(make_dzt(tmp_path / "long.dzt", traces=3 * batch_module.QUICKLOOK_TRACES + 1, samples=1024))
    grid = xr.DataArray(np.arange(12.0).reshape(3, 4), dims=("row", "column"),
                        coords={"easting": ("column", np.arange(4.0)), "northing": ("row", np.arange(3.0))})
    for name, data in (("line", line), ("grid", grid)):
        batch_module._quicklook(data, tmp_path / f"{name}.png", name)
        width, height = (round(s * batch_module.QUICKLOOK_DPI) for s in batch_module.QUICKLOOK_SIZE_IN)
        assert imread(tmp_path / f"{name}.png").shape[:2] == (height, width)
    traces, samples = drawn[0]
    assert traces <= batch_module.QUICKLOOK_TRACES and samples <= batch_module.QUICKLOOK_SAMPLES
    assert traces >= batch_module.QUICKLOOK_TRACES // 2 and samples >= batch_module.QUICKLOOK_SAMPLES // 2
    assert leftovers(tmp_path) == []
