"""Typical calls of orvek_core, checked by mypy against the shipped stubs (never run).

stubtest compares names, kinds and defaults only; this file pins the types: what a
call returns, which inputs it accepts, and which it refuses (each refusal carries a
`type: ignore` with its error code, and mypy's --strict reports an ignore that is no
longer needed, so a stub that starts accepting a wrong input fails the check).
"""

from array import array
from typing import assert_type

import numpy as np
from numpy.typing import NDArray

import orvek_core as oc
from orvek_core import PyProcessingStep, PySurvey

# ---- readers and the record -----------------------------------------------------

hd = "NUMBEROFPTS=256\nBITSPERSAMPLE=16\n"
record = oc.parse_dt1("line.dt1", hd)
assert_type(record, PySurvey)
assert_type(oc.parse_dt1("line.dt1"), PySurvey)
assert_type(oc.parse_dt1(path="line.dt1", hd_content=None), PySurvey)
assert_type(oc.parse_dzt("line.dzt"), PySurvey)
assert_type(oc.parse_segy("line.sgy"), PySurvey)
assert_type(oc.parse_mala("line.rd3", "SAMPLES=512\nLAST TRACE=10\n"), PySurvey)
assert_type(oc.parse_mala("line.rd7", "", is_rd7=True), PySurvey)
assert_type(oc.parse_mala("line.rd7", "", np.bool_(True)), PySurvey)
assert_type(oc.parse_magnetometry("grid.dat", "grid.grd"), PySurvey)
assert_type(oc.PySurvey("a.dzt", "dzt"), PySurvey)
assert_type(oc.PySurvey(path="a.dzt", format="dzt"), PySurvey)

positions = oc.parse_dzg("line.dzg")
assert_type(positions, list[tuple[int, float, float, float]])
for line_index, latitude, longitude, altitude in positions:
    assert_type(line_index, int)
    assert_type(altitude, float)

assert_type(record.path, str)
assert_type(record.format, str)
assert_type(record.num_traces, int)
assert_type(record.samples_per_trace, int)
assert_type(record.bits_per_sample, int)
assert_type(record.format_code, int)
assert_type(record.measurement_system, int)
assert_type(record.sample_interval_ns, float)
assert_type(record.traces_per_second, float)
assert_type(record.traces_per_meter, float)
assert_type(record.time_zero_ns, float)
assert_type(record.time_window_ns, float)
assert_type(record.channels, int)
assert_type(record.header_offset, int)
assert_type(record.trace_data, list[int])
assert_type(record.trace_positions, list[float])
assert_type(record.trace_time_zeros, list[float])
assert_type(record.trace_elevations, list[float])
assert_type(record.src_x_coords, list[float])
assert_type(record.src_y_coords, list[float])
assert_type(record.cell_size, float)
assert_type(record.origin_easting, float)
assert_type(record.origin_northing, float)
assert_type(record.rotation_deg, float)
assert_type(record.zigzag, bool)
assert_type(repr(record), str)

# The trace bytes through the buffer protocol.
view = memoryview(record)
assert_type(view, memoryview[int])
samples = np.frombuffer(record, dtype="<i2")
assert_type(bytes(record), bytes)

# The history.
assert_type(record.add_step("dewow", '{"window_size": 20}'), None)
assert_type(record.add_step(name="bandpass", parameters=""), None)
assert_type(record.get_history(), list[PyProcessingStep])
step = record.history[0]
assert_type(step, PyProcessingStep)
assert_type(step.name, str)
assert_type(step.parameters, str)
assert_type(step.timestamp, float)
assert_type(step.software_version, str)
step.name = "renamed"
step.timestamp = 7
step.timestamp = np.float32(1.5)

# Refused: the record is read-only, paths are str only, the DZG result is no record.
record.num_traces = 3  # type: ignore[misc]
oc.parse_dzt(b"line.dzt")  # type: ignore[arg-type]
oc.parse_dt1("line.dt1", 5)  # type: ignore[arg-type]
oc.parse_mala("line.rd3", "", 1)  # type: ignore[arg-type]
oc.parse_dzg("line.dzg").num_traces  # type: ignore[attr-defined]
record.add_step("a")  # type: ignore[call-arg]
step.name = 5  # type: ignore[assignment]

# ---- processing -----------------------------------------------------------------

trace = [0.0, 1.0, 2.0, 1.0]
assert_type(oc.apply_dewow(trace, 20), list[float])
assert_type(oc.apply_dewow((1, 2, 3), window_size=2), list[float])
assert_type(oc.apply_dewow(np.zeros(4, dtype=np.float32), 2), list[float])
assert_type(oc.apply_dewow(np.arange(4), 2), list[float])
assert_type(oc.apply_dewow(array("d", trace), 2), list[float])
assert_type(oc.apply_bandpass(trace, 1000.0, 100.0, 800.0), list[float])
assert_type(oc.apply_bandpass(trace, np.float32(1000.0), 100, 800), list[float])
assert_type(oc.apply_sec_gain(trace, 1.0, 0.0), list[float])
assert_type(oc.apply_agc(trace, np.int64(8)), list[float])

flat = np.zeros(2 * 4)
assert_type(oc.apply_spike_deconv(flat, 2, 4), list[float])
assert_type(oc.apply_spike_deconv(list(flat), 2, 4, operator_length=8, pre_whitening=0.1), list[float])
assert_type(oc.apply_gapped_deconv(flat, 2, 4, 8, 2, 0.01), list[float])

profile: NDArray[np.float64] = np.zeros((3, 4))
migrated = oc.apply_kirchhoff_migration(profile)
assert_type(migrated, NDArray[np.float64])
assert_type(oc.apply_kirchhoff_migration(profile, 0.1, 0.1, 0.05, 30), NDArray[np.float64])
assert_type(oc.apply_kirchhoff_migration(profile.T, aperture_traces=10), NDArray[np.float64])

# Refused: a str is no trace, counts are integers, the migration takes float64 arrays.
oc.apply_dewow("1234", 2)  # type: ignore[arg-type]
oc.apply_dewow(trace, 2.5)  # type: ignore[arg-type]
oc.apply_kirchhoff_migration([[0.0, 1.0]])  # type: ignore[arg-type]
single: NDArray[np.float32] = np.zeros((3, 4), dtype=np.float32)
oc.apply_kirchhoff_migration(single)  # type: ignore[arg-type]
oc.apply_spike_deconv(flat, 2)  # type: ignore[call-arg]

# ---- writer ---------------------------------------------------------------------

assert_type(oc.write_segy("out.sgy", flat, 2, 4, 100.0, "line 1", 5), None)
assert_type(
    oc.write_segy(
        "out.sgy",
        list(flat),
        n_traces=2,
        n_samples=4,
        sample_interval_ns=100.0,
        description="",
        format_code=3,
        trace_x_coords=record.trace_positions,
        trace_y_coords=None,
        measurement_system=2,
    ),
    None,
)
oc.write_segy("out.sgy", flat, 2, 4, 100.0, b"line 1", 5)  # type: ignore[arg-type]

# Calling the step class always raises TypeError: nothing after it runs.
def make_step() -> None:
    PyProcessingStep()
    print("unreachable")  # type: ignore[unreachable]
