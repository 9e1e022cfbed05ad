"""DT1 with its HD header: signed samples, trace positions from the trace headers."""
# %% Make a DT1 line and its HD file.
import pathlib
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import orvek
import survey_files as synthetic

folder = pathlib.Path(tempfile.mkdtemp(prefix="orvek-dt1-"))
synthetic.write_dt1(folder / "line01.dt1", folder / "line01.HD", synthetic.ground())

# %% Open it: the HD text is found beside it (or pass header= with its path or text).
line = orvek.open(folder / "line01.dt1")
print(line.dims, line.dtype, "distance", float(line.distance[0]), "..", float(line.distance[-1]), "m")

# %% Process, then write SEG-Y: the 0.125 ns interval and the positions survive the round trip.
processed = orvek.steps.dewow(line, window_ns=4.0)
orvek.write(processed, folder / "line01.sgy")
back = orvek.open(folder / "line01.sgy")
print("interval", float(back.time[1] - back.time[0]), "ns; last position", float(back.distance[-1]), "m")
