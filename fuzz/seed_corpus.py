"""Writes the seed corpus of every fuzz target: small well-formed files of each format,
built here the way the tests build their fixtures, plus a few near misses.

    python3 fuzz/seed_corpus.py OUT_DIR     ->  OUT_DIR/<target>/<seed name>

Two-part inputs are "header text, 0xFF, data file" (see fuzz/harness.hpp).
"""
import pathlib
import struct
import sys

SEPARATOR = b"\xff"


def dzt_header(data=1024, samples=512, bits=16, channels=1, scans_per_second=64.0, scans_per_meter=20.0,
               position=1.5, range_ns=50.0):
    return struct.pack("<HhhhHffIff22xh", 0x00FF, data, samples, bits, 0, scans_per_second, scans_per_meter,
                       0xDEADBEEF, position, range_ns, channels)


def dzt_seeds():
    yield "plain", dzt_header(samples=4, bits=8).ljust(1024 + 3 * 4, b"\0")
    yield "blocks", dzt_header(data=2, samples=2, bits=32, channels=2).ljust(2048 + 64, b"\0")
    yield "negative", dzt_header(data=-5, samples=-3, bits=-8).ljust(2000, b"\0")
    yield "short", dzt_header()[:31]


GGA = b"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47"
RMC = b"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A"


def dzg_seeds():
    yield "fix", GGA + b"\n"
    yield "both", GGA + b"\r\n" + RMC + b"\r\n"
    yield "hemispheres", GGA.replace(b",N,", b",S,").replace(b",E,", b",W,") + b"\n\n" + RMC
    yield "damaged", b"$GPGGA,1,48x7,N,011,E,1,08,0.9,abc,M\n$GPRMC,,A\n" + GGA[:30]


def dt1_trace(position, sample_count):
    header = bytearray(128)
    struct.pack_into("<f", header, 4, position)
    struct.pack_into("<f", header, 12, -position)
    struct.pack_into("<f", header, 80, 0.25)
    return bytes(header) + bytes((position * 3 + i) % 251 for i in range(2 * sample_count))


def dt1_file(n_traces, sample_count, tail=b""):
    return b"".join(dt1_trace(k, sample_count) for k in range(n_traces)) + tail


def dt1_seeds():
    spaced = b"NUMBER OF TRACES = 3\nNUMBER OF PTS/TRC = 4\nTOTAL TIME WINDOW = 50\nPULLDELAY=-2.5\n"
    yield "spaced-keys", spaced + SEPARATOR + dt1_file(3, 4, b"\1\2\3")
    yield "run-together", b"NUMBEROFPTS=8\r\nBITSPERSAMPLE=16\r\nNUMBEROFCHANNELS=2\r\n" + SEPARATOR + dt1_file(2, 8)
    yield "comments", b"# survey\n; note\nSAMPLES=x\nNUMBEROFPTS=2\n" + SEPARATOR + dt1_file(4, 2)
    yield "no-hd", dt1_file(2, 8)  # the default 512 samples do not fit: no traces


def mala_seeds():
    rad = b"SAMPLES:4\nFREQUENCY:500\nTIMEWINDOW:50\nLAST TRACE:3\nCHANNELS:2\n"
    yield "rd3", b"\0" + rad + SEPARATOR + bytes(range(24))
    yield "rd7-short", b"\1" + rad.replace(b":", b"=") + SEPARATOR + bytes(range(10))
    yield "blanks", b"\0SAMPLES 2\r\nLAST TRACE 2\r\n" + SEPARATOR + bytes(8)
    yield "zero", b"\0SAMPLES=0\nLAST TRACE=5\n" + SEPARATOR


def grd_seeds():
    values = struct.pack("<12h", *range(1, 13))
    yield "zigzag", b"NR 3\nNC 4\nZIGZAG true\nDX 0.5\nXE 1000.5\nYN -20\nANGLE 12\n" + SEPARATOR + values
    yield "names", b"// grid\nROWS:2\nCOLS=6\nZIGZAG:0\nCELL_SIZE:0.25\n" + SEPARATOR + values + b"\xee" * 4
    yield "short-dat", b"GRID_ROWS 4\nGRID_COLS 4\n" + SEPARATOR + values
    yield "bad-number", b"NR 3x\nNC 4\n" + SEPARATOR + values


def segy_binary_header(endian, fmt=5, samples=3, interval_us=1000, fixed=1, extended=0, measurement=1):
    block = bytearray(400)
    for offset, value in ((16, interval_us), (20, samples), (24, fmt), (54, measurement), (302, fixed),
                          (304, extended)):
        struct.pack_into(endian + "h", block, offset, value)
    return bytes(block)


def segy_trace(endian, sample_bytes, seq, x=0, scalar=0, count=0):
    block = bytearray(240)
    struct.pack_into(endian + "i", block, 0, seq)
    struct.pack_into(endian + "hii", block, 70, scalar, x, 7 * seq)
    struct.pack_into(endian + "h", block, 114, count)
    return bytes(block) + bytes((seq + i) % 256 for i in range(sample_bytes))


def segy_file(endian=">", fmt=5, samples=3, extended=0, fixed=1, traces=2, tail=b""):
    width = {1: 4, 2: 4, 3: 2, 5: 4, 8: 1}[fmt]
    body = b"".join(segy_trace(endian, samples * width, k + 1, x=250 * k, scalar=-100, count=samples)
                    for k in range(traces))
    return (b"\x40" * 3200 + segy_binary_header(endian, fmt, samples, fixed=fixed, extended=extended)
            + b"\x40" * (3200 * extended) + body + tail)


def segy_seeds():
    yield "big-fixed", segy_file()
    yield "little-variable", segy_file("<", fmt=3, samples=5, fixed=0, traces=3, tail=b"\0" * 100)
    yield "extended", segy_file(fmt=8, extended=1)
    yield "ibm-short-tail", segy_file(fmt=1, samples=2, traces=3)[:-5]


def text_seeds():
    texts = {
        0: [b"a\nb\r\nc\r\r\n", b"\n\n"],
        1: ["\u00a0 key \u3000\t".encode(), b"  "],
        2: ["ab\u2028cd".encode(), b"a b"],
        3: ["stra\u00dfe \ufb03 \u0131\u017f".encode(), b"Last Trace"],
        4: [b"\x00+00123", b"\x20" + b"9" * 25, b"\x38255"],
        5: [b"3.4028236e38", b"1e-46", b"-0.0", b"Infinity", b"nan", b".5E+3"],
        6: [b"1.7976931348623159e308", b"4.9e-324", b"-1e-400", b"INF", b"12.", b"4807.038"],
        7: [b"4807.038,S", b"-1131.000,W", b"abc,N"],
    }
    for selector, items in texts.items():
        for i, text in enumerate(items):
            yield f"{selector}-{i}", bytes([selector]) + text


TARGETS = {
    "fuzz_dzt": dzt_seeds,
    "fuzz_dzg": dzg_seeds,
    "fuzz_dt1": dt1_seeds,
    "fuzz_mala": mala_seeds,
    "fuzz_grd": grd_seeds,
    "fuzz_segy": segy_seeds,
    "fuzz_text": text_seeds,
}


def main(out):
    for target, seeds in TARGETS.items():
        directory = pathlib.Path(out) / target
        directory.mkdir(parents=True, exist_ok=True)
        for name, data in seeds():
            (directory / f"seed-{name}").write_bytes(data)


if __name__ == "__main__":
    main(sys.argv[1])
