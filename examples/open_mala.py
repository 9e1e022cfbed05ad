"""RD3 with its RAD header: int16 samples (RD7: int32), trace interval from the header."""
# %% Make an RD3 line and its RAD file.
import pathlib
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import orvek
import survey_files as synthetic

folder = pathlib.Path(tempfile.mkdtemp(prefix="orvek-rd3-"))
synthetic.write_rd3(folder / "line01.rd3", folder / "line01.rad", synthetic.ground())

# %% Open it. RAD lines written as KEY:VALUE are read as the instrument meant them.
line = orvek.open(folder / "line01.rd3")
print(line.dims, line.dtype, "trace spacing", float(line.distance[1] - line.distance[0]), "m")

# %% Write NetCDF: the history goes along as JSON text.
gained = orvek.steps.agc(orvek.steps.dewow(line, window_ns=4.0), window_ns=8.0)
orvek.write(gained, folder / "line01.nc")
print(orvek.open(folder / "line01.nc").attrs["history"])
