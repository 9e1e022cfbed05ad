"""The demo and the per-format examples run from start to end, as a user runs them."""
import pathlib
import subprocess
import sys

import pytest

pytest.importorskip("xarray")
pytest.importorskip("matplotlib")

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"
SCRIPTS = sorted(p.name for p in EXAMPLES.glob("open_*.py"))


@pytest.mark.parametrize("script", SCRIPTS)
def test_example_runs(script):
    result = subprocess.run([sys.executable, str(EXAMPLES / script)], capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr


def test_demo_writes_its_outputs_and_replays_its_history(tmp_path):
    result = subprocess.run([sys.executable, str(EXAMPLES / "demo.py"), "--out", str(tmp_path)],
                            capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stderr
    assert "history replayed from NetCDF gives the same bits: True" in result.stdout
    assert "largest difference between formats: 0" in result.stdout
    for name in ("line01_panels.png", "line01_raw.png", "line01_processed.png", "line01_migrated.png",
                 "field_map.png", "line01_migrated.sgy", "line01_migrated.nc"):
        assert (tmp_path / name).stat().st_size > 0
