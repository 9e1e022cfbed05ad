"""orvek.write: SEG-Y with GPR intervals and exact coordinates, NetCDF and Zarr, atomic outputs."""
import json
import os
import struct

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
import orvek  # noqa: E402
import orvek_core  # noqa: E402
from orvek._write import OutputExists  # noqa: E402

segyio = pytest.importorskip("segyio")


def line(n_traces=6, n_samples=10, dt=0.09765625, **coords):
    rng = np.random.default_rng(3)
    values = rng.normal(0, 100, size=(n_traces, n_samples)).astype(np.float32)
    data = xr.DataArray(values, dims=("trace", "time"), name="amplitude",
                        coords={"time": ("time", np.arange(n_samples) * dt, {"units": "ns"}),
                                "distance": ("trace", np.arange(n_traces) * 0.05, {"units": "m"})},
                        attrs={"format": "dt1", "history": json.dumps([{"op": "dewow", "parameters": {"window_size": 4}}])})
    for name, values in coords.items():
        data = data.assign_coords({name: ("trace", np.asarray(values, dtype=np.float64))})
    return data


@pytest.mark.parametrize("dt", [0.09765625, 0.1, 2.5, 40.0, 250.0])
def test_segy_keeps_gpr_intervals(tmp_path, dt):
    data = line(dt=dt)
    orvek.write(data, tmp_path / "a.sgy")
    back = orvek.open(tmp_path / "a.sgy")
    np.testing.assert_array_equal(back["time"], data["time"])
    np.testing.assert_array_equal(back.values, data.values)
    with segyio.open(str(tmp_path / "a.sgy"), ignore_geometry=True) as f:  # still a valid file
        np.testing.assert_array_equal(f.trace.raw[:], data.values)
        word = f.bin[segyio.BinField.Interval]
        assert word == (round(dt * 1000) if dt < 32.7675 else 0)  # picoseconds when they fit
        assert all(f.header[k][segyio.TraceField.TRACE_SAMPLE_INTERVAL] == word for k in range(f.tracecount))


def test_segy_coordinates_survive_to_the_centimetre(tmp_path):
    x = 500000.37 + np.arange(6) * 0.05
    y = 5800000.01 - np.arange(6) * 0.5
    data = line(source_x=x, source_y=y)
    orvek.write(data, tmp_path / "utm.sgy")
    back = orvek.open(tmp_path / "utm.sgy")
    np.testing.assert_allclose(back["source_x"], x, rtol=0, atol=1e-9)
    np.testing.assert_allclose(back["source_y"], y, rtol=0, atol=1e-9)
    record = orvek_core.parse_segy(str(tmp_path / "utm.sgy"))  # the core applies the same scalar
    np.testing.assert_allclose(record.src_x_coords, x.astype(np.float32), rtol=1e-7)
    with segyio.open(str(tmp_path / "utm.sgy"), ignore_geometry=True) as f:
        assert f.header[0][segyio.TraceField.SourceGroupScalar] == -100
        assert f.header[0][segyio.TraceField.SourceX] == 50000037


def test_segy_latitude_longitude_as_arc_seconds(tmp_path):
    lat, lon = 52.2 + np.arange(6) * 1e-5, -1.5 - np.arange(6) * 1e-5
    orvek.write(line(latitude=lat, longitude=lon), tmp_path / "ll.sgy")
    back = orvek.open(tmp_path / "ll.sgy")
    np.testing.assert_allclose(back["latitude"], lat, atol=0.01 / 3600)
    np.testing.assert_allclose(back["longitude"], lon, atol=0.01 / 3600)
    assert back["latitude"].attrs["crs"] == "WGS 84 (EPSG:4326)"


def test_segy_without_positions_keeps_the_distance(tmp_path):
    orvek.write(line(), tmp_path / "d.sgy")
    np.testing.assert_allclose(orvek.open(tmp_path / "d.sgy")["distance"], np.arange(6) * 0.05, atol=1e-12)


def test_segy_int16_and_refusals(tmp_path):
    data = line()
    orvek.write(data, tmp_path / "i.sgy", format_code=3)
    np.testing.assert_array_equal(orvek.open(tmp_path / "i.sgy").values, np.trunc(data.values).astype(np.int16))
    cube = xr.concat([data, data], dim="channel")
    with pytest.raises(ValueError, match="select a channel"):
        orvek.write(cube, tmp_path / "c.sgy")
    with pytest.raises(ValueError, match="unknown output extension '.txt'"):
        orvek.write(data, tmp_path / "c.txt")
    assert sorted(os.listdir(tmp_path)) == ["i.sgy"]


@pytest.mark.parametrize("suffix", [".nc", ".zarr"])
def test_netcdf_and_zarr_keep_values_coordinates_and_history(tmp_path, suffix):
    data = line(latitude=np.linspace(50, 50.001, 6))
    data.attrs["zigzag"] = True  # NetCDF holds no booleans: stored as JSON text
    orvek.write(data, tmp_path / ("out" + suffix))
    back = orvek.open(tmp_path / ("out" + suffix))
    np.testing.assert_array_equal(back.values, data.values)
    np.testing.assert_array_equal(back["time"], data["time"])
    np.testing.assert_array_equal(back["latitude"], data["latitude"])
    assert json.loads(back.attrs["history"]) == json.loads(data.attrs["history"])
    assert back.attrs["zigzag"] == "true"


def test_existing_outputs_are_replaced_only_when_asked(tmp_path):
    first, second = line(), line() * 2
    for name in ("o.sgy", "o.nc", "o.zarr"):
        orvek.write(first, tmp_path / name)
        with pytest.raises(OutputExists, match="output exists"):
            orvek.write(second, tmp_path / name)
        np.testing.assert_array_equal(orvek.open(tmp_path / name).values, first.values)
        orvek.write(second, tmp_path / name, overwrite=True)
        np.testing.assert_array_equal(orvek.open(tmp_path / name).values, second.values)
    assert sorted(os.listdir(tmp_path)) == ["o.nc", "o.sgy", "o.zarr"]  # no temporary left


def test_a_failed_write_leaves_nothing_behind(tmp_path, monkeypatch):
    orvek.write(line(), tmp_path / "keep.sgy")
    before = (tmp_path / "keep.sgy").read_bytes()

    def broken(*args):
        raise OSError("disc full (os error 28)")
    monkeypatch.setattr(orvek_core, "write_segy", broken)
    with pytest.raises(OSError, match="disc full"):
        orvek.write(line() * 3, tmp_path / "keep.sgy", overwrite=True)
    assert (tmp_path / "keep.sgy").read_bytes() == before
    assert os.listdir(tmp_path) == ["keep.sgy"]


def test_grid_to_netcdf_round_trip(tmp_path):
    (tmp_path / "g.grd").write_text("ROWS=2\nCOLS=3\nXE=10\nYN=20\nROTATION=30\n")
    (tmp_path / "g.dat").write_bytes(struct.pack("<6h", 1, 2, 3, -32768, 5, 6))
    grid = orvek.open(tmp_path / "g.dat")
    orvek.write(grid, tmp_path / "g.nc")
    back = orvek.open(tmp_path / "g.nc")
    np.testing.assert_array_equal(back.values, grid.values)
    np.testing.assert_array_equal(back["easting"], grid["easting"])
    assert back.attrs["zigzag"] == "true" and back.attrs["nodata_value"] == -32768
