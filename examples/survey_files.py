"""Synthetic survey files in the instruments' own formats, for the demo and the examples.

One piece of ground is modelled once: two soil layers, a pipe at 1.2 m and a second one at
2.0 m depth, seen by a 400 MHz antenna along a 12 m line. The same traces are then written as
the different instruments would write them:

- DZT (16-bit unsigned, offset binary around 32768) with a DZG track of $GSSIS scan sentences
  and $GNGGA fixes every 10 scans;
- DT1 (16-bit signed) with an HD header in the spaced-key style instruments write;
- RD3 (16-bit signed) with a RAD header in "KEY:VALUE" lines;
- a magnetometry grid (GRD text and 16-bit DAT, zigzag rows, rotated 20 degrees) over a
  dipole anomaly with a few cells never visited (no-data).
"""
import math
import struct

import numpy as np

N_TRACES = 240
N_SAMPLES = 512
RANGE_NS = 64.0  # sample interval 0.125 ns
TRACE_SPACING_M = 0.05
VELOCITY_M_NS = 0.1
TIME_ZERO_NS = 2.0  # the direct wave arrives 2 ns into the record
ORIGIN = (52.2053, 0.1218)  # latitude, longitude of the start of the line


def ricker(t_ns, centre_ghz):
    a = (np.pi * centre_ghz * t_ns) ** 2
    return (1.0 - 2.0 * a) * np.exp(-a)


def ground(seed=7):
    """The modelled traces, float64 [trace][sample], in recorder counts."""
    rng = np.random.default_rng(seed)
    t = np.arange(N_SAMPLES) * (RANGE_NS / N_SAMPLES)
    x = np.arange(N_TRACES) * TRACE_SPACING_M
    profile = np.empty((N_TRACES, N_SAMPLES))
    for k in range(N_TRACES):
        trace = 9000.0 * ricker(t - TIME_ZERO_NS, 0.4)  # direct wave
        layer = 18.0 + 4.0 * np.sin(x[k] / 3.0)  # a gently undulating interface, ns
        trace += 2500.0 * ricker(t - TIME_ZERO_NS - layer, 0.4) * np.exp(-layer / 30.0)
        for x0, depth, strength in ((4.0, 1.2, 7000.0), (8.5, 2.0, 6000.0)):
            t_pipe = 2.0 * np.hypot(x[k] - x0, depth) / VELOCITY_M_NS
            trace += strength * ricker(t - TIME_ZERO_NS - t_pipe, 0.4) * np.exp(-t_pipe / 25.0)
        trace += 2500.0 * np.exp(-t / 15.0)  # wow
        trace += rng.normal(0.0, 40.0, N_SAMPLES)
        profile[k] = trace
    return profile


def write_dzt(path, profile):
    """DZT: one 1024-byte header, then 16-bit offset-binary samples scan by scan."""
    header = bytearray(1024)
    struct.pack_into("<Hhhhh", header, 0, 0x00FF, 1024, N_SAMPLES, 16, 0)
    struct.pack_into("<ff", header, 10, 64.0, 1.0 / TRACE_SPACING_M)  # scans per second, per metre
    struct.pack_into("<ff", header, 22, TIME_ZERO_NS, RANGE_NS)  # position, range
    struct.pack_into("<h", header, 52, 1)
    samples = np.clip(np.round(profile) + 32768, 0, 65535).astype("<u2")
    path.write_bytes(bytes(header) + samples.tobytes())


def _nmea(value, width):
    degrees = int(abs(value))
    return f"{degrees:0{width}d}{(abs(value) - degrees) * 60:010.7f}"


def write_dzg(path, every=10, bearing_deg=60.0):
    """DZG: a $GSSIS scan sentence and a $GNGGA fix every `every` scans, walking on a bearing."""
    lat0, lon0 = ORIGIN
    lines = []
    for scan in range(0, N_TRACES, every):
        metres = scan * TRACE_SPACING_M
        lat = lat0 + metres * math.cos(math.radians(bearing_deg)) / 111_320.0
        lon = lon0 + metres * math.sin(math.radians(bearing_deg)) / (111_320.0 * math.cos(math.radians(lat0)))
        lines.append(f"$GSSIS,{scan},{scan / 64.0:.3f}")
        lines.append(f"$GNGGA,1200{scan // 64:02d}.00,{_nmea(lat, 2)},N,{_nmea(lon, 3)},E,4,12,0.8,"
                     f"{14.2 + 0.01 * scan:.2f},M,45.1,M,,*5B")
    path.write_text("\r\n".join(lines) + "\r\n")


def write_dt1(path, hd_path, profile):
    """DT1: a 128-byte header per trace (position in its second word) and int16 samples."""
    samples = np.clip(np.round(profile), -32768, 32767).astype("<i2")
    with open(path, "wb") as handle:
        for k in range(N_TRACES):
            header = bytearray(128)
            struct.pack_into("<ff", header, 0, float(k + 1), k * TRACE_SPACING_M)
            handle.write(bytes(header) + samples[k].tobytes())
    hd_path.write_text(
        "1234\nData Collected with a synthetic 400 MHz system\n2026-Dec-13\n"
        f"NUMBER OF TRACES   = {N_TRACES}\nNUMBER OF PTS/TRC  = {N_SAMPLES}\n"
        f"TIMEZERO AT POINT  = {TIME_ZERO_NS / (RANGE_NS / N_SAMPLES):g}\nTOTAL TIME WINDOW  = {RANGE_NS:g}\n"
        f"STARTING POSITION  = 0\nFINAL POSITION     = {(N_TRACES - 1) * TRACE_SPACING_M:g}\n"
        f"STEP SIZE USED     = {TRACE_SPACING_M:g}\nPOSITION UNITS     = m\nNOMINAL FREQUENCY  = 400\n")


def write_rd3(path, rad_path, profile):
    """RD3: int16 samples only; the RAD header gives the geometry in KEY:VALUE lines."""
    np.clip(np.round(profile), -32768, 32767).astype("<i2").tofile(path)
    rad_path.write_text(
        f"SAMPLES:{N_SAMPLES}\nFREQUENCY:{N_SAMPLES / RANGE_NS * 1000:.4f}\nFREQUENCY STEPS:1\n"
        f"SIGNAL POSITION:{TIME_ZERO_NS:g}\nDISTANCE INTERVAL:{TRACE_SPACING_M:.6f}\nANTENNAS:400 MHz\n"
        f"TIMEWINDOW:{RANGE_NS:g}\nLAST TRACE:{N_TRACES}\n")


def write_magnetometry(dat_path, grd_path, rows=40, columns=60, cell=0.5, rotation_deg=20.0):
    """A dipole over a gentle regional gradient, logged in zigzag rows, with unvisited cells."""
    r, c = np.mgrid[0:rows, 0:columns]
    y, x = r * cell, c * cell
    field = 0.2 * x + 0.1 * y  # regional gradient, nT
    for x0, y0, depth, moment in ((12.0, 9.0, 1.0, 900.0), (22.0, 14.0, 0.7, -400.0)):
        d2 = (x - x0) ** 2 + (y - y0) ** 2 + depth ** 2
        field += moment * (2 * depth ** 2 - (x - x0) ** 2 - (y - y0) ** 2) / d2 ** 2.5
    values = np.round(field * 10.0).astype("<i2")  # tenths of nT
    values[rows - 3:, columns - 8:] = -32768  # a corner the surveyor could not walk
    logged = values.copy()
    logged[1::2] = logged[1::2, ::-1]  # zigzag: every second row walked backwards
    logged.tofile(dat_path)
    grd_path.write_text(f"# synthetic fluxgate grid\nROWS={rows}\nCOLS={columns}\nCELL_SIZE={cell}\n"
                        f"ORIGIN_EASTING=545210.0\nORIGIN_NORTHING=258730.0\nROTATION={rotation_deg}\nZIGZAG=true\n")
