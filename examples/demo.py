"""A tour of orvek on one synthetic survey, in the formats the instruments write.

Run it with `make demo`. It writes the survey files to out/survey/, opens each with orvek.open,
runs one recipe, migrates, writes SEG-Y and NetCDF, draws PNGs in out/ and prints a summary.
Read it top to bottom: each step is what a user would type.
"""
import argparse
import json
import pathlib
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import orvek  # noqa: E402
from orvek import plot  # noqa: E402
from orvek.steps import kirchhoff_migration  # noqa: E402

import survey_files as synthetic  # noqa: E402

OUT = pathlib.Path(__file__).resolve().parent.parent / "out"  # ignored by git

# The recipe: a list of steps, each an operation name and its parameters in physical units.
# It is plain JSON, the same form in which every output records its history.
RECIPE = [
    {"op": "time_zero", "parameters": {"time_zero_ns": synthetic.TIME_ZERO_NS}},
    {"op": "dewow", "parameters": {"window_ns": 4.0}},
    {"op": "background_removal", "parameters": {}},
    {"op": "bandpass", "parameters": {"low_mhz": 150.0, "high_mhz": 900.0}},
    {"op": "sec_gain", "parameters": {"alpha_per_ns": 0.02}},
]


def make_survey(folder):
    """Step 1: the same ground as each instrument would have written it."""
    folder.mkdir(parents=True, exist_ok=True)
    ground = synthetic.ground()
    synthetic.write_dzt(folder / "LINE01.DZT", ground)
    synthetic.write_dzg(folder / "LINE01.DZG")
    synthetic.write_dt1(folder / "line01.dt1", folder / "line01.HD", ground)
    synthetic.write_rd3(folder / "line01.rd3", folder / "line01.rad", ground)
    synthetic.write_magnetometry(folder / "field.dat", folder / "field.grd")
    return {"DZT + DZG": folder / "LINE01.DZT", "DT1 + HD": folder / "line01.dt1",
            "RD3 + RAD": folder / "line01.rd3", "magnetometry": folder / "field.dat"}


def focus(profile, apex, traces=5, samples=16):
    """Share of the energy below the direct wave that lies in a box around a diffraction apex."""
    energy = np.asarray(profile, dtype=np.float64)[:, 48:] ** 2
    k, s = apex[0], apex[1] - 48
    return energy[k - traces:k + traces + 1, s - samples:s + samples + 1].sum() / energy.sum()


def main():
    global OUT
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=pathlib.Path, default=OUT, help="folder for the outputs (default: out/)")
    OUT = parser.parse_args().out
    OUT.mkdir(parents=True, exist_ok=True)
    files = make_survey(OUT / "survey")

    # Step 2: open every file. Companion headers (DZG, HD, RAD, GRD) are found by name.
    surveys = {label: orvek.open(path) for label, path in files.items()}
    for label, data in surveys.items():
        print(f"{label:<13} {data.attrs['format']:<13} dims {dict(data.sizes)}  dtype {data.dtype}  "
              f"{data.attrs['sample_encoding']}")
    dzt = surveys["DZT + DZG"]
    print(f"  DZT track: latitude {float(dzt.latitude.min()):.6f}..{float(dzt.latitude.max()):.6f}, "
          f"longitude {float(dzt.longitude.min()):.6f}..{float(dzt.longitude.max()):.6f} "
          f"({dzt.latitude.attrs['crs']})")

    # Step 3: one recipe for all three radar files. DZT samples are offset binary, the others
    # signed, so the DZT line is centred first; the processed lines then agree.
    raw = {label: data for label, data in surveys.items() if "time" in data.dims}
    centred = raw["DZT + DZG"].astype(np.float64) - 32768.0
    centred.attrs = raw["DZT + DZG"].attrs
    processed = {label: orvek.process(centred if label == "DZT + DZG" else data, RECIPE)
                 for label, data in raw.items()}
    spread = max(float(np.max(np.abs(processed[label].values - processed["DT1 + HD"].values)))
                 for label in processed)
    print(f"recipe of {len(RECIPE)} steps on each radar line; largest difference between formats: {spread:.3g}")

    # Step 4: migrate the DT1 line. Velocity in m/ns, aperture in metres.
    line = processed["DT1 + HD"]
    migrated = kirchhoff_migration(line, velocity_m_ns=synthetic.VELOCITY_M_NS, aperture_m=4.0)
    dt = float(line.time[1] - line.time[0])
    apex = (80, int(round(2.0 * 1.2 / synthetic.VELOCITY_M_NS / dt)))  # the shallow pipe
    print(f"migration: the pipe's energy near its apex goes from {focus(line, apex):.0%} "
          f"to {focus(migrated, apex):.0%} of the section")

    # Step 5: write SEG-Y and NetCDF. The history travels with the data; read it back and
    # replay it on the raw line, and the same bits come out.
    orvek.write(migrated, OUT / "line01_migrated.sgy", overwrite=True)
    orvek.write(migrated, OUT / "line01_migrated.nc", overwrite=True)
    orvek.write(surveys["magnetometry"], OUT / "field.nc", overwrite=True)
    back = orvek.open(OUT / "line01_migrated.nc")
    replayed = orvek.process(raw["DT1 + HD"], back.attrs["history"])
    same = np.array_equal(replayed.values, back.values)
    segy = orvek.open(OUT / "line01_migrated.sgy")
    print(f"SEG-Y read back: interval {float(segy.time[1] - segy.time[0])} ns, "
          f"distance {float(segy.distance[0]):g}..{float(segy.distance[-1]):g} m; "
          f"history replayed from NetCDF gives the same bits: {same}")

    # Step 6: pictures.
    plot.save(plot.side_by_side([raw["DT1 + HD"], line, migrated], ["raw", "processed", "migrated"],
                                velocity_m_ns=synthetic.VELOCITY_M_NS), OUT / "line01_panels.png", overwrite=True)
    plot.save(plot.radargram(raw["DT1 + HD"], title="DT1 raw"), OUT / "line01_raw.png", overwrite=True)
    plot.save(plot.radargram(line, velocity_m_ns=synthetic.VELOCITY_M_NS, title="DT1 processed"),
              OUT / "line01_processed.png", overwrite=True)
    plot.save(plot.radargram(migrated, velocity_m_ns=synthetic.VELOCITY_M_NS, cmap="seismic",
                             title="DT1 migrated"), OUT / "line01_migrated.png", overwrite=True)
    plot.save(plot.wiggle(line.isel(trace=slice(60, 100)), every=2, title="DT1 processed, traces 60-99"),
              OUT / "line01_wiggle.png", overwrite=True)
    plot.save(plot.magnetometry_map(surveys["magnetometry"], title="magnetometry (tenths of nT)"),
              OUT / "field_map.png", overwrite=True)

    print("history of the migrated line:")
    for step in json.loads(back.attrs["history"]):
        print(f"  {step['op']:<20} {json.dumps(step['parameters'])}")
    print(f"outputs in {OUT}: " + ", ".join(sorted(p.name for p in OUT.iterdir() if p.is_file())))
    if not same:
        raise SystemExit("the replayed history did not reproduce the output")


if __name__ == "__main__":
    main()
