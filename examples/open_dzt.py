"""DZT with its DZG track: samples, channels, and GPS positions per trace."""
# %% Make a DZT line and its DZG track (an instrument would have written these).
import pathlib
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import numpy as np

import orvek
import survey_files as synthetic

folder = pathlib.Path(tempfile.mkdtemp(prefix="orvek-dzt-"))
synthetic.write_dzt(folder / "LINE01.DZT", synthetic.ground())
synthetic.write_dzg(folder / "LINE01.DZG")

# %% Open it. The DZG beside it is found by name, in any letter case.
line = orvek.open(folder / "LINE01.DZT")
print(line.dims, line.dtype, line.attrs["sample_encoding"])  # 16-bit DZT samples are unsigned

# %% Positions: every scan sentence is paired with its fix, and traces between fixes interpolated.
print(line.latitude.attrs["crs"], float(line.latitude[0]), float(line.longitude[0]))
print("traces without a fix around them:", int(np.isnan(line.latitude).sum()))

# %% Centre the offset-binary samples, then process with physical units.
centred = line.astype(np.float64) - 32768.0
centred.attrs = line.attrs
processed = orvek.process(centred, [{"op": "time_zero", "parameters": {"time_zero_ns": 2.0}},
                                    {"op": "dewow", "parameters": {"window_ns": 4.0}},
                                    {"op": "bandpass", "parameters": {"low_mhz": 150, "high_mhz": 900}}])
print(processed.attrs["history"])
