"""SEG-Y on the orvek side: sample decoding (IBM floats included), the trace-header fields the
record does not carry, and the conventions orvek adds on writing (GPR sample intervals, exact
coordinates).

The byte order of a file is decided exactly as the core reader decides it: the format-code word
at file offset 3224 read big-endian first, then little-endian; big-endian when neither is a known
code. Every header field and every sample is then read in that order.

GPR sample intervals. The binary header's interval word holds whole microseconds, so every radar
interval (well under 500 ns) would be written as 0. When orvek writes an interval, it adds the
text-header card "ORVEK SAMPLE INTERVAL NS=<exact interval in ns>", and below 32.7675 ns it also
stores the interval in the two interval words in picoseconds, rounded, marked by the card
"ORVEK INTERVAL WORD UNIT=PS" (cards are 80 characters, upper case, as every text header is).
`read_text_interval` recognises them when the file is read back: the exact value wins, then the
picosecond word. Files without the cards keep the standard meaning, microseconds.

Coordinates. The core writer rounds coordinates to 32-bit floats and truncates them to whole
units with scalar 1. orvek patches every trace header after the core has written the file, before
the file is renamed into place: scalar -100 and the coordinates in hundredths as int32, so 0.01 m
survives at any UTM northing. Longitude and latitude are written as seconds of arc (coordinate
units word 2 at trace-header offset 88), also with scalar -100. Reading takes them from the header
bytes in float64.
"""
import re
import struct

import numpy as np

TEXT_HEADER = 3200
BINARY_HEADER = 400
TRACE_HEADER = 240
KNOWN_CODES = (1, 2, 3, 5, 8)
BYTES_PER_SAMPLE = {1: 4, 2: 4, 3: 2, 5: 4, 8: 1}
# Stored dtype of each code before the byte order is attached; code 1 is decoded by ibm_to_float64.
CODE_DTYPE = {1: "u4", 2: "i4", 3: "i2", 5: "f4", 8: "i1"}
COORDINATE_SCALAR = -100
ARC_SECONDS = 2  # SEG-Y coordinate units: 1 length, 2 seconds of arc
PS_CARD = "ORVEK INTERVAL WORD UNIT=PS"
INTERVAL_CARD = "ORVEK SAMPLE INTERVAL NS="
SPACING_CARD = "ORVEK TRACE SPACING M="
_INTERVAL_PATTERN = re.compile(r"ORVEK SAMPLE INTERVAL NS=([0-9.E+-]+)")
_SPACING_PATTERN = re.compile(r"ORVEK TRACE SPACING M=([0-9.E+-]+)")
PS_LIMIT_NS = 32.7675  # the largest interval whose picoseconds fit the signed 16-bit word


def byte_order(header):
    """'>' or '<' from the format-code word of the first 3600 bytes, as the core reader decides."""
    word = header[3224:3226]
    if struct.unpack(">h", word)[0] in KNOWN_CODES:
        return ">"
    if struct.unpack("<h", word)[0] in KNOWN_CODES:
        return "<"
    return ">"


def binary_fields(header):
    """The binary-header fields orvek needs, read in the file's byte order."""
    order = byte_order(header)
    field = lambda offset: struct.unpack_from(order + "h", header, TEXT_HEADER + offset)[0]
    return {"byte_order": order, "interval_word": field(16), "samples": field(20), "format_code": field(24),
            "measurement_system": field(54), "fixed_length": field(302) != 0, "extended": max(field(304), 0)}


def text_header(header):
    """The 3200-byte text header as text: EBCDIC (code page 037) unless it reads as ASCII."""
    raw = bytes(header[:TEXT_HEADER])
    if raw[:1] == b"C" or raw.count(b" ") > raw.count(b"\x40"):
        return raw.decode("ascii", errors="replace")
    return raw.decode("cp037", errors="replace")


def read_text_interval(text, interval_word):
    """The interval in ns by orvek's cards, or None for a file without them.

    The exact value of the interval card wins; the picosecond card alone scales the word.
    """
    match = _INTERVAL_PATTERN.search(text)
    if match is not None:
        try:
            return float(match.group(1))
        except ValueError:
            pass
    if PS_CARD in text:
        return interval_word / 1000.0
    return None


def read_text_spacing(text):
    match = _SPACING_PATTERN.search(text)
    try:
        return None if match is None else float(match.group(1))
    except ValueError:
        return None


def ibm_to_float64(words):
    """IBM hexadecimal floats (as uint32 words, native order) to float64, exactly.

    value = (-1)^sign x 0.fraction x 16^(exponent - 64), with a 24-bit fraction. Every IBM value,
    unnormalised ones included, is a 24-bit integer times a power of two between 2^-280 and 2^228,
    so float64 holds it exactly; float32 would overflow or flush a part of the range.
    """
    words = np.asarray(words, dtype=np.uint32)
    sign = np.where(words >> 31, -1.0, 1.0)
    exponent = ((words >> 24) & 0x7F).astype(np.int64)
    fraction = (words & 0x00FFFFFF).astype(np.float64)
    return sign * np.ldexp(fraction, 4 * (exponent - 64) - 24)


def decode_samples(raw, code, order):
    """Samples of format `code` from uint8 array `raw` whose last axis holds whole samples.

    Integer and IEEE codes are views of `raw` (no copy), in the file's byte order; IBM floats
    become float64.
    """
    dtype = np.dtype(CODE_DTYPE[code]).newbyteorder(order)
    samples = raw.view(dtype)
    if code == 1:
        return ibm_to_float64(samples.astype(np.uint32))
    return samples


def trace_header_fields(headers, order):
    """Per-trace fields from an (n, 240) uint8 array of trace headers, in float64 where scaled."""
    headers = np.ascontiguousarray(headers)

    def column(offset, kind):
        width = np.dtype(kind).itemsize
        return headers[:, offset:offset + width].copy().view(np.dtype(kind).newbyteorder(order))[:, 0]

    scalar = column(70, "i2").astype(np.float64)

    def scaled(values):
        # Divided by |s| for a negative scalar (not multiplied by 1/|s|), as the format says.
        values = values.astype(np.float64)
        divisor = np.where(scalar < 0, -scalar, 1.0)
        return np.where(scalar > 0, values * scalar, values / divisor)

    return {"sequence": column(0, "i4").astype(np.int64), "x": scaled(column(72, "i4")),
            "y": scaled(column(76, "i4")), "units": column(88, "i2").astype(np.int64),
            "count": column(114, "i2").astype(np.int64)}


def patch_coordinates(path, n_traces, stride, x, y, units):
    """Write scalar -100, coordinate units and int32 hundredths into each trace header of `path`."""
    x = np.round(np.asarray(x, dtype=np.float64) * -COORDINATE_SCALAR)
    y = np.round(np.asarray(y, dtype=np.float64) * -COORDINATE_SCALAR)
    limit = float(np.iinfo(np.int32).max)
    if not (np.all(np.abs(x) <= limit) and np.all(np.abs(y) <= limit)):
        raise ValueError("coordinates do not fit SEG-Y's 32-bit fields in hundredths")
    with open(path, "r+b") as handle:
        for k in range(n_traces):
            handle.seek(TEXT_HEADER + BINARY_HEADER + k * stride + 70)
            handle.write(struct.pack(">hii", COORDINATE_SCALAR, int(x[k]), int(y[k])))
            handle.seek(TEXT_HEADER + BINARY_HEADER + k * stride + 88)
            handle.write(struct.pack(">h", units))


def patch_interval_words(path, n_traces, stride, word):
    """Write the interval word into the binary header and every trace header of `path`."""
    with open(path, "r+b") as handle:
        handle.seek(TEXT_HEADER + 16)
        handle.write(struct.pack(">h", word))
        for k in range(n_traces):
            handle.seek(TEXT_HEADER + BINARY_HEADER + k * stride + 116)
            handle.write(struct.pack(">h", word))
