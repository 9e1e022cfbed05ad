"""A magnetometry grid (GRD + DAT): real coordinates, zigzag undone, no-data masked."""
# %% Make a grid as a fluxgate logger would, in zigzag rows and rotated 20 degrees.
import pathlib
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import numpy as np

import orvek
import survey_files as synthetic

folder = pathlib.Path(tempfile.mkdtemp(prefix="orvek-mag-"))
synthetic.write_magnetometry(folder / "field.dat", folder / "field.grd")

# %% Open it: cell (0, 0) is centred on the origin, rows run along the rotated x axis.
grid = orvek.open(folder / "field.dat")
print(grid.dims, "origin", float(grid.easting[0, 0]), float(grid.northing[0, 0]))
print("no-data value", grid.attrs["nodata_value"], "masked cells:", int(np.isnan(grid).sum()))

# %% Draw it in its real coordinates.
from orvek import plot

plot.save(plot.magnetometry_map(grid), folder / "field.png")
print("map written to", folder / "field.png")
