"""SEG-Y from anywhere: formats 1 (IBM float), 2, 3, 5 and 8 in either byte order."""
# %% Write a SEG-Y file with orvek, then open it as any SEG-Y file is opened.
import pathlib
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import orvek
import survey_files as synthetic

folder = pathlib.Path(tempfile.mkdtemp(prefix="orvek-segy-"))
synthetic.write_dt1(folder / "line01.dt1", folder / "line01.hd", synthetic.ground())
orvek.write(orvek.open(folder / "line01.dt1"), folder / "line01.sgy")

# %% Samples come without their trace headers; source coordinates are float64 from the headers.
line = orvek.open(folder / "line01.sgy")
print(line.dims, line.dtype, line.attrs["sample_encoding"])
print("source x", line.source_x.values[:3], "interval word unit:", line.attrs["interval_word_unit"])
