"""PySurvey's trace bytes through the buffer protocol: a read-only view, no copy."""
import ctypes
import gc
import struct

import numpy as np
import pytest

import orvek_core
from test_dt1 import make_dt1
from test_magnetometry import make_grid
from test_mala import make_data

HD = "NUMBER OF PTS/TRC=6\nNUMBER OF TRACES=3\n"
RAD = "SAMPLES=4\nLAST TRACE=3\n"
GRD = "ROWS=2\nCOLS=3\n"

PYBUF_WRITABLE, PYBUF_FORMAT, PYBUF_ND = 0x1, 0x4, 0x8
get_buffer = ctypes.pythonapi.PyObject_GetBuffer
get_buffer.argtypes = [ctypes.py_object, ctypes.c_void_p, ctypes.c_int]


def dzt(tmp_path):
    header = bytearray(1024)
    struct.pack_into("<hhhh", header, 0, 0x00FF, 1024, 8, 16)
    path = tmp_path / "line.dzt"
    path.write_bytes(bytes(header) + bytes(range(64)))
    return orvek_core.parse_dzt(str(path))


def segy(tmp_path):
    path = str(tmp_path / "line.sgy")
    orvek_core.write_segy(path, [float(i) for i in range(12)], 3, 4, 1000.0, "buffer", 5)
    return orvek_core.parse_segy(path)


READERS = {
    "dt1": lambda tmp_path: orvek_core.parse_dt1(make_dt1(tmp_path / "a.dt1", 3, 12), HD),
    "rd3": lambda tmp_path: orvek_core.parse_mala(make_data(tmp_path, 24), RAD),
    "rd7": lambda tmp_path: orvek_core.parse_mala(make_data(tmp_path, 40, "a.rd7"), RAD, True),
    "magnetometry": lambda tmp_path: orvek_core.parse_magnetometry(*make_grid(tmp_path, GRD, range(6))),
    "segy": segy,   # fixed-length file: the 240-byte trace headers stay in place
    "dzt": dzt,     # samples stay in the file: an empty buffer
}


@pytest.mark.parametrize("read", READERS.values(), ids=READERS.keys())
def test_view_holds_exactly_trace_data(tmp_path, read):
    record = read(tmp_path)
    view = memoryview(record)
    assert (view.format, view.ndim, view.itemsize, view.readonly) == ("B", 1, 1, True)
    assert view.c_contiguous and view.shape == (len(record.trace_data),)
    assert view.tolist() == record.trace_data
    assert np.frombuffer(record, dtype=np.uint8).tolist() == record.trace_data


def test_segy_samples_decode_between_trace_headers(tmp_path):
    record = segy(tmp_path)
    rows = np.frombuffer(record, dtype=np.uint8).reshape(3, 240 + 4 * 4)
    samples = rows[:, 240:].copy().view(">f4")
    assert samples.tolist() == [[0, 1, 2, 3], [4, 5, 6, 7], [8, 9, 10, 11]]


def test_no_copy_and_every_view_shares_one_buffer(tmp_path):
    record = READERS["rd7"](tmp_path)
    arrays = [np.frombuffer(record, dtype=np.uint8) for _ in range(100)]
    views = [memoryview(record) for _ in range(100)]
    address = arrays[0].__array_interface__["data"][0]
    assert all(a.__array_interface__["data"][0] == address for a in arrays)
    assert all(v.tobytes() == views[0].tobytes() for v in views)
    for v in views:
        v.release()


def test_view_keeps_the_record_alive(tmp_path):
    record = READERS["dt1"](tmp_path)
    expected = bytes(record.trace_data)
    view = memoryview(record)
    samples = np.frombuffer(record, dtype="<i2")
    del record
    gc.collect()
    np.zeros(1 << 20)  # reuse freed memory, if any was wrongly freed
    assert view.tobytes() == expected
    assert samples.tobytes() == expected
    assert view.obj.num_traces == 3


def test_nothing_writes_through_a_view(tmp_path):
    record = READERS["rd3"](tmp_path)
    before = record.trace_data
    with pytest.raises(TypeError):
        memoryview(record)[0] = 1
    with pytest.raises(ValueError, match="read-only"):
        np.frombuffer(record, dtype=np.uint8)[0] = 1
    assert record.trace_data == before


@pytest.mark.parametrize("flags", [PYBUF_WRITABLE, PYBUF_WRITABLE | PYBUF_FORMAT | PYBUF_ND],
                         ids=["writable", "writable-format-nd"])
def test_writable_request_raises_buffer_error(tmp_path, flags):
    record = READERS["rd3"](tmp_path)
    view = (ctypes.c_byte * 256)()  # room for a Py_buffer
    with pytest.raises(BufferError, match="read-only"):
        get_buffer(record, view, flags)
    # The failed request leaves nothing behind: the record still exports and reads.
    assert memoryview(record).tobytes() == bytes(record.trace_data)


def test_history_and_getters_while_views_are_alive(tmp_path):
    record = READERS["segy"](tmp_path)
    views = [memoryview(record) for _ in range(3)]
    record.add_step("dewow", '{"window_size": 5}')
    record.add_step("agc", "{}")
    assert [step.name for step in record.get_history()] == ["dewow", "agc"]
    assert record.num_traces == 3 and len(record.trace_data) == len(views[0])
    assert all(v.tobytes() == bytes(record.trace_data) for v in views)
