"""The module boundary under arbitrary Python objects.

Every argument position of every function, method and setter of orvek_core takes
hostile objects: sequences whose __len__ lies or that change while they are read,
__index__ and __float__ that raise, integers past 64 bits, NaN and infinities,
subclasses of the built-in types, NumPy scalars and arrays of every dtype, byte order
and layout, and objects that call back into the module. Each call must return or raise
an ordinary exception (InternalFault only where a routine names one), must not crash,
and must leave every argument's reference count as it found it.

The examples per test are few, to keep the suite quick; `make check-sanitize` runs the
same tests under AddressSanitizer, which turns any memory fault they touch into a
failure. Everything runs in a temporary folder: readers see small valid files there
and writers write only plain names into it.
"""
import array
import math
import os
import re
import struct
import sys
import tempfile

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import orvek_core

# ORVEK_PROPERTY_EXAMPLES=5000 searches deeper, for a run by hand.
settings.register_profile(
    "boundary",
    max_examples=int(os.environ.get("ORVEK_PROPERTY_EXAMPLES", "100")),
    deadline=None,  # the sanitized run is several times slower
    database=None,  # nothing written beside the sources
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large, HealthCheck.filter_too_much],
)
BOUNDARY = settings.get_profile("boundary")


def _internal_fault_class():
    """InternalFault, as the writer raises it for a sample list shorter than its size."""
    with tempfile.TemporaryDirectory() as folder:
        try:
            orvek_core.write_segy(os.path.join(folder, "short.sgy"), [], 1, 1, 1000.0, "", 5)
        except BaseException as fault:  # noqa: B036 - the class is what we are after
            return type(fault)
    raise AssertionError("write_segy accepted too few samples")


InternalFault = _internal_fault_class()
assert not issubclass(InternalFault, Exception)

# The routines that name an internal fault of their own on reachable input.
MAY_RAISE_INTERNAL_FAULT = {"write_segy", "apply_spike_deconv", "apply_gapped_deconv"}


# ---- hostile objects ---------------------------------------------------------------


class Boom(Exception):
    """Raised by the hostile special methods below."""


class RaisingIndex:
    def __index__(self):
        raise Boom("__index__")


class RaisingFloat:
    def __float__(self):
        raise Boom("__float__")


class RaisingBoth:
    def __index__(self):
        raise Boom("__index__")

    def __float__(self):
        raise Boom("__float__")


class IndexOf:
    """__index__ returns whatever it holds: a huge int, a negative one, not an int."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __repr__(self):
        return f"IndexOf({self.value!r})"


class FloatOf:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value

    def __repr__(self):
        return f"FloatOf({self.value!r})"


class IntSub(int):
    def __index__(self):
        raise Boom("IntSub.__index__")


class FloatSub(float):
    def __float__(self):
        raise Boom("FloatSub.__float__")


class StrSub(str):
    def __str__(self):
        raise Boom("StrSub.__str__")


class ListSub(list):
    """A list whose own protocol disagrees with its storage."""

    def __len__(self):
        return 10**6

    def __iter__(self):
        return iter([1.0, 2.0])


class TupleSub(tuple):
    pass


class LyingSequence:
    """Reports a length of `claim` (or raises it) and serves `items` by index."""

    def __init__(self, items, claim):
        self.items = list(items)
        self.claim = claim

    def __len__(self):
        if isinstance(self.claim, BaseException):
            raise type(self.claim)(*self.claim.args)  # a fresh one: no traceback kept here
        return self.claim

    def __getitem__(self, index):
        return self.items[index]  # IndexError past the end ends iteration

    def __repr__(self):
        return f"LyingSequence({self.items!r}, claim={self.claim!r})"


class ChangingSequence:
    """A sequence that shrinks or grows (up to a bound) each time an item is read."""

    def __init__(self, items, grow):
        self.items = list(items)
        self.grow = grow
        self.added = 0
        self.removed = []

    def __len__(self):
        return len(self.items)

    def __getitem__(self, index):
        value = self.items[index]
        if self.grow and self.added < 8:
            self.items.append(self.added + 0.5)  # a new float: never one an argument shares
            self.added += 1
        elif not self.grow and self.items:
            self.removed.append(self.items.pop())  # kept: an item may also be an argument
        return value

    def __repr__(self):
        return f"ChangingSequence({self.items!r}, grow={self.grow})"


# What hostile items drop from the lists that hold them during a call: kept here until the
# call's counts are compared, so that the test's own mutation is never counted against the
# module, then released.
KEPT_FOR_THE_CALL = []


class Mutator:
    """An item whose __float__ changes the list that holds it, once."""

    def __init__(self, action):
        self.action = action
        self.owner = None
        self.done = False

    def __float__(self):
        if not self.done and self.owner is not None:
            self.done = True
            owner = self.owner
            # The items it drops move to KEPT_FOR_THE_CALL: alive, and counted the same,
            # until the call's reference counts have been compared.
            if self.action == "clear":
                KEPT_FOR_THE_CALL.append(list(owner))
                owner.clear()
            elif self.action == "pop":
                KEPT_FOR_THE_CALL.append(owner.pop())
            elif self.action == "extend":
                owner.extend([3.0] * 5)
            elif self.action == "replace":
                KEPT_FOR_THE_CALL.append(list(owner))
                owner[:] = [RaisingFloat(), 1.0]
            elif self.action == "truncate-after":
                tail = owner.index(self) + 1
                KEPT_FOR_THE_CALL.append(owner[tail:])
                del owner[tail:]
        return 2.0

    def __repr__(self):
        return f"Mutator({self.action!r})"


class Reentrant:
    """__float__ and __index__ call back into the module while an argument converts:
    `poke` reads and writes the receiver of the call under test, if it has one."""

    poke = None  # set by the test that owns the receiver

    def _reenter(self):
        orvek_core.apply_dewow([1.0, 2.0, 3.0], 1)
        if Reentrant.poke is not None:
            Reentrant.poke()

    def __float__(self):
        self._reenter()
        return 1.0

    def __index__(self):
        self._reenter()
        return 1


class FakeNumpyBool:
    """A type that claims to be NumPy's boolean scalar by name and module."""

    def __init__(self, truth):
        self.truth = truth

    def __bool__(self):
        return self.truth


FakeNumpyBool.__name__ = FakeNumpyBool.__qualname__ = "bool_"
FakeNumpyBool.__module__ = "numpy"


class FakeNumpyBoolWithoutBool:
    pass


FakeNumpyBoolWithoutBool.__name__ = FakeNumpyBoolWithoutBool.__qualname__ = "bool_"
FakeNumpyBoolWithoutBool.__module__ = "numpy"


class RaisingBool:
    def __bool__(self):
        raise Boom("__bool__")


RaisingBool.__name__ = RaisingBool.__qualname__ = "bool"
RaisingBool.__module__ = "numpy"


# ---- strategies ----------------------------------------------------------------------

BIG_INTS = [0, 1, 2, 3, 7, 8, -1, -2, 255, 256, 32767, 32768, -32768, -32769, 65535, 65536,
            2**31 - 1, 2**31, 2**32, 2**53 + 1, 10**12, 2**63 - 1, 2**63, -2**63, -2**63 - 1,
            2**64 - 1, 2**64, 2**100, -2**100, 10**400]
SPECIAL_FLOATS = [math.nan, -math.nan, math.inf, -math.inf, 0.0, -0.0, 5e-324, 1e-310, 1e308,
                  3.5e38, -3.5e38, 1.0, 0.5, 1e-45]

ints = st.one_of(st.sampled_from(BIG_INTS), st.integers(-20, 20), st.integers(-2**70, 2**70))
floats = st.one_of(st.sampled_from(SPECIAL_FLOATS), st.floats(), st.floats(-100, 100))
numbers = st.one_of(ints, floats)

# Plain names in the current (temporary) folder: no separator, so nothing lands
# elsewhere; "." and ".." are folders, which readers and writers refuse.
name_characters = st.characters(codec="utf-8", exclude_characters="/\0", exclude_categories=["Cs"])
safe_names = st.one_of(st.sampled_from(["", ".", "..", "missing", "ünïcödé", " "]),
                       st.text(name_characters, min_size=1, max_size=12))
# Texts that are not usable as plain UTF-8: NUL, unpaired surrogates.
awkward_texts = st.sampled_from(["a\0b", "\0", "\ud800", "x\udfffy", "\ud83d\ude00"])


def cap_numbers(text):
    """Header texts declare sizes: any run of more than three digits becomes 999, so
    that no record asks for more than a few megabytes of samples."""
    return re.sub(r"[0-9]{4,}", "999", text)


def header_texts(keys):
    """Header texts built from the format's keys with arbitrary values and separators,
    and arbitrary texts; every declared number capped."""
    value = st.one_of(st.integers(-999, 999).map(str), st.sampled_from(["nan", "inf", "-0", "+7", "1e3", "", "x"]),
                      st.text(max_size=6))
    line = st.builds(lambda key, sep, v: f"{key}{sep}{v}", st.sampled_from(keys),
                     st.sampled_from(["=", ":", " ", " = ", "\t", "=="]), value)
    structured = st.lists(st.one_of(line, st.text(max_size=10)), max_size=8).map("\n".join)
    return st.one_of(structured, st.text(max_size=40)).map(cap_numbers)


HD_KEYS = ["NUMBEROFPTS", "NUMBER OF PTS/TRC", "BITSPERSAMPLE", "TIMEWINDOW", "TOTAL TIME WINDOW",
           "PULLDELAY", "NUMBEROFCHANNELS", "NUMBER OF TRACES", "#"]
RAD_KEYS = ["SAMPLES", "LAST TRACE", "CHANNELS", "TIMEWINDOW", "FREQUENCY", "DISTANCE INTERVAL", "#"]
GRD_KEYS = ["NR", "NC", "ROWS", "COLS", "ZIGZAG", "CELL", "CELLSIZE", "X0", "Y0", "ROTATION", ";"]

numpy_scalars = st.sampled_from([
    np.float16(1.5), np.float32(np.nan), np.float32(-np.inf), np.float64(2.5), np.longdouble(1e300),
    np.int8(-1), np.uint8(255), np.int16(-32768), np.int32(7), np.int64(-2**63), np.uint64(2**64 - 1),
    np.bool_(True), np.bool_(False), np.complex64(1j), np.complex128(1 + 2j), np.str_("x"),
    np.bytes_(b"x"), np.datetime64("2020-01-01"), np.timedelta64(5, "s"), np.void(b"\x01\x02"),
])

special_objects = st.one_of(
    st.sampled_from([None, True, False, Ellipsis, NotImplemented, object, int, sys, len]),
    st.builds(object), st.builds(RaisingIndex), st.builds(RaisingFloat), st.builds(RaisingBoth),
    st.builds(Reentrant), st.builds(RaisingBool),
    st.builds(IndexOf, st.one_of(ints, floats, st.just("7"), st.builds(IntSub, st.integers(-5, 5)),
                                 st.builds(lambda: True))),
    st.builds(FloatOf, st.one_of(floats, ints, st.just("1.0"), st.builds(FloatSub, floats), st.none())),
    st.builds(IntSub, ints), st.builds(FloatSub, floats), st.builds(StrSub, safe_names),
    st.builds(FakeNumpyBool, st.booleans()), st.builds(FakeNumpyBoolWithoutBool),
    st.builds(complex, floats, floats), st.binary(max_size=16), st.binary(max_size=16).map(bytearray),
    st.dictionaries(st.text(max_size=3), floats, max_size=3), st.frozensets(ints, max_size=3),
    numpy_scalars,
)

scalars = st.one_of(ints, floats, special_objects)


# Mutators hold the list that holds them: kept alive here until the test ends, so that
# a mutator dropping out of its list does not take one of the list's references along.
KEPT_ALIVE = []


@st.composite
def mutating_lists(draw):
    """An exact list or list subclass holding an item that changes it while it is read."""
    items = draw(st.lists(st.one_of(floats, ints), max_size=6))
    mutator = Mutator(draw(st.sampled_from(["clear", "pop", "extend", "replace", "truncate-after"])))
    items.insert(draw(st.integers(0, len(items))), mutator)
    holder = draw(st.sampled_from([list, ListSub]))(items)
    mutator.owner = holder
    KEPT_ALIVE.append(mutator)
    return holder


def strided(a):
    return a[..., ::2] if a.ndim else a


def reversed_last(a):
    return a[..., ::-1] if a.ndim else a


def misaligned(a):
    """The same values at an odd address (not possible for object arrays)."""
    if a.dtype.hasobject or a.dtype.itemsize == 0:
        return a
    raw = np.zeros(a.nbytes + 1, np.uint8)
    moved = np.ndarray(a.shape, a.dtype, buffer=raw, offset=1)
    moved[...] = a
    return moved


def read_only(a):
    a = a.copy()
    a.flags.writeable = False
    return a


def swapped(a):
    if a.dtype.hasobject or a.dtype.fields is not None:
        return a
    return a.astype(a.dtype.newbyteorder("S"))


LAYOUTS = [lambda a: a, np.ascontiguousarray, np.asfortranarray, strided, reversed_last, misaligned,
           read_only, swapped, lambda a: a.T]

dtypes = st.one_of(
    hnp.boolean_dtypes(),
    hnp.integer_dtypes(endianness="?"), hnp.unsigned_integer_dtypes(endianness="?"),
    hnp.floating_dtypes(endianness="?", sizes=(16, 32, 64, 128)),
    hnp.complex_number_dtypes(endianness="?"),
    hnp.datetime64_dtypes(endianness="?"), hnp.timedelta64_dtypes(endianness="?"),
    hnp.byte_string_dtypes(max_len=3), hnp.unicode_string_dtypes(max_len=3),
    st.just(np.dtype([("a", "<f8"), ("b", ">i2")])),
)


@st.composite
def numpy_arrays(draw, max_side=5, max_dims=3):
    dtype = draw(dtypes)
    shape = draw(hnp.array_shapes(min_dims=0, max_dims=max_dims, min_side=0, max_side=max_side))
    if dtype.fields is not None:
        a = np.zeros(shape, dtype)
    else:
        a = draw(hnp.arrays(dtype, shape))
    return draw(st.sampled_from(LAYOUTS))(a)


@st.composite
def float64_profiles(draw):
    """2-D float64 arrays, the migration's input, in every layout and byte order."""
    shape = draw(st.tuples(st.integers(0, 6), st.integers(0, 6)))
    a = draw(hnp.arrays(np.float64, shape, elements=st.one_of(floats, st.floats(-1e3, 1e3))))
    return draw(st.sampled_from(LAYOUTS))(a)


@st.composite
def object_arrays(draw):
    items = draw(st.lists(scalars, max_size=5))
    a = np.empty(len(items), dtype=object)
    for i, item in enumerate(items):
        a[i] = item
    return a


buffers = st.one_of(
    st.lists(floats, max_size=8).map(lambda v: array.array("d", v)),
    st.lists(st.floats(width=32), max_size=8).map(lambda v: array.array("f", v)),
    st.lists(st.integers(-100, 100), max_size=8).map(lambda v: array.array("i", v)),
    st.lists(floats, max_size=8).map(lambda v: memoryview(array.array("d", v))),
    st.lists(floats, min_size=6, max_size=6).map(lambda v: memoryview(array.array("d", v)).cast("B").cast("d", [2, 3])),
    st.lists(floats, max_size=8).map(lambda v: memoryview(np.array(v, np.float64))[::2]),
    st.lists(floats, max_size=8).map(lambda v: memoryview(np.array(v, np.float64))[::-1]),
    st.lists(floats, max_size=8).map(lambda v: memoryview(np.array(v, ">f8"))),
    st.lists(floats, max_size=8).map(lambda v: memoryview(struct.pack(f"<{len(v)}d", *v)).cast("d")),
)

sequences = st.one_of(
    st.lists(floats, max_size=12), st.lists(st.one_of(floats, ints), max_size=8).map(tuple),
    st.lists(scalars, max_size=6), st.lists(scalars, max_size=6).map(tuple),
    st.lists(floats, max_size=6).map(ListSub), st.lists(floats, max_size=6).map(TupleSub),
    st.builds(LyingSequence, st.lists(st.one_of(floats, scalars), max_size=6),
              st.one_of(st.sampled_from([0, 10**6, 2**40, 2**62, 2**63 - 1, -1, "3", 2.0, None]),
                        st.builds(Boom), st.builds(MemoryError), st.builds(OverflowError))),
    st.builds(ChangingSequence, st.lists(floats, max_size=6), st.booleans()),
    mutating_lists(), numpy_arrays(), object_arrays(), buffers,
    st.lists(st.lists(floats, max_size=3), max_size=3), st.text(max_size=4), st.builds(range, st.integers(0, 5)),
)


def hostile(texts):
    """Any object at all, with `texts` standing for the plain strings of the position."""
    return st.one_of(scalars, sequences, texts, awkward_texts, st.builds(StrSub, texts))


ANY_TEXT = st.text(max_size=20)

# Per kind of parameter: (hostile objects, valid values). Valid values keep the other
# arguments of a call good, so that a hostile one reaches as far as it can.
KINDS = {
    "read_path": (hostile(safe_names), None),  # valid value: the fixture's file
    "write_path": (hostile(safe_names.map(lambda n: "w" + n)), st.just("out.sgy")),
    "text": (hostile(ANY_TEXT), st.text(max_size=20)),
    "hd_text": (hostile(header_texts(HD_KEYS)), st.none() | header_texts(HD_KEYS)),
    "rad_text": (hostile(header_texts(RAD_KEYS)), header_texts(RAD_KEYS)),
    "float": (hostile(ANY_TEXT), floats),
    "size": (hostile(ANY_TEXT), st.integers(0, 40)),
    "small_int": (hostile(ANY_TEXT), st.sampled_from([0, 1, 2, 3, 5, 8, -1])),
    "bool": (hostile(ANY_TEXT), st.sampled_from([True, False, np.bool_(True)])),
    "samples": (hostile(ANY_TEXT), st.lists(st.floats(-1e3, 1e3), min_size=0, max_size=40)),
    "coords": (hostile(ANY_TEXT), st.none() | st.lists(st.floats(-1e3, 1e3), max_size=4)),
    "profile": (st.one_of(float64_profiles(), hostile(ANY_TEXT)), float64_profiles()),
}


# ---- the files the readers read --------------------------------------------------------


def dt1_trace(k, samples):
    header = bytearray(128)
    struct.pack_into("<ff", header, 0, float(k), k + 0.5)
    return bytes(header) + bytes((k * 7 + i) % 256 for i in range(samples * 2))


FIXTURE_FILES = {
    "a.dzt": struct.pack("<HhhhHffIff22xh", 0x00FF, 1024, 8, 16, 0, 64.0, 20.0, 0, 1.5, 50.0, 1).ljust(1024 + 64, b"\1"),
    "a.dt1": b"".join(dt1_trace(k, 8) for k in range(3)),
    "a.dzg": b"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\n",
    "a.rd3": bytes(range(48)),
    "a.rd7": bytes(range(96)),
    "g.grd": b"ROWS=3\nCOLS=4\n",
    "g.dat": struct.pack("<12h", *range(12)),
}

READ_PATHS = {
    "parse_dzt": ["a.dzt"], "parse_dt1": ["a.dt1"], "parse_dzg": ["a.dzg"], "parse_segy": ["a.sgy"],
    "parse_mala": ["a.rd3", "a.rd7"], "parse_magnetometry": ["g.dat", "g.grd"],
}


@pytest.fixture(scope="module")
def workdir(tmp_path_factory):
    """A temporary folder holding one small valid file per reader, as the current
    folder for the module's tests."""
    folder = tmp_path_factory.mktemp("boundary")
    for name, content in FIXTURE_FILES.items():
        (folder / name).write_bytes(content)
    orvek_core.write_segy(str(folder / "a.sgy"), [float(i) for i in range(12)], 3, 4, 1000.0, "line", 5)
    previous = os.getcwd()
    os.chdir(folder)
    yield folder
    os.chdir(previous)


# ---- the signatures ----------------------------------------------------------------------

SIGNATURES = {
    "parse_dzt": [("path", "read_path")],
    "parse_dt1": [("path", "read_path"), ("hd_content", "hd_text")],
    "parse_dzg": [("path", "read_path")],
    "parse_magnetometry": [("dat_path", "read_path"), ("grd_path", "read_path")],
    "parse_segy": [("path", "read_path")],
    "parse_mala": [("path", "read_path"), ("rad_content", "rad_text"), ("is_rd7", "bool")],
    "write_segy": [("path", "write_path"), ("traces", "samples"), ("n_traces", "size"), ("n_samples", "size"),
                   ("sample_interval_ns", "float"), ("description", "text"), ("format_code", "small_int"),
                   ("trace_x_coords", "coords"), ("trace_y_coords", "coords"), ("measurement_system", "small_int")],
    "apply_dewow": [("data", "samples"), ("window_size", "size")],
    "apply_bandpass": [("data", "samples"), ("sample_rate", "float"), ("low_cut", "float"), ("high_cut", "float")],
    "apply_sec_gain": [("data", "samples"), ("sample_rate", "float"), ("alpha", "float")],
    "apply_agc": [("data", "samples"), ("window_size", "size")],
    "apply_kirchhoff_migration": [("data", "profile"), ("velocity_m_ns", "float"), ("sample_interval_ns", "float"),
                                  ("trace_spacing_m", "float"), ("aperture_traces", "size")],
    "apply_spike_deconv": [("data", "samples"), ("n_traces", "size"), ("n_samples", "size"),
                           ("operator_length", "size"), ("pre_whitening", "float")],
    "apply_gapped_deconv": [("data", "samples"), ("n_traces", "size"), ("n_samples", "size"),
                            ("operator_length", "size"), ("gap", "size"), ("pre_whitening", "float")],
}
REQUIRED = {"parse_dt1": 1, "parse_mala": 2, "write_segy": 7, "apply_kirchhoff_migration": 1,
            "apply_spike_deconv": 3, "apply_gapped_deconv": 3}
assert list(SIGNATURES) == orvek_core.__all__[2:]


def valid_value(draw, function, index, kind):
    if kind == "read_path":
        return draw(st.sampled_from(READ_PATHS[function][index:index + 1] or READ_PATHS[function]))
    return draw(KINDS[kind][1])


# ---- the property --------------------------------------------------------------------------

# Hostile arguments make the interpreter and NumPy warn on their way to an outcome
# (an __index__ returning a bool, a complex element read as a float): expected here.
pytestmark = [pytest.mark.filterwarnings("ignore::DeprecationWarning"),
              pytest.mark.filterwarnings("ignore:Casting complex values to real")]

IMMORTAL = 2**30  # CPython 3.12+ gives immortal objects a reference count near 2**32


def counted(objects):
    """The arguments whose reference counts can be compared: mortal ones, once each."""
    seen, result = set(), []
    for o in objects:
        if id(o) not in seen and sys.getrefcount(o) < IMMORTAL:
            seen.add(id(o))
            result.append(o)
    return result


def touch(value):
    """Reads every attribute of a result, the way a caller would."""
    if isinstance(value, orvek_core.PySurvey):
        repr(value)
        value.get_history()
        for name in dir(value):
            if not name.startswith("_"):
                getattr(value, name)
    elif isinstance(value, list):
        for item in value[:4]:
            touch(item)


def call_and_check(function, args, kwargs, may_fault, *, unwatched=()):
    """Calls `function`; it must return or raise an ordinary exception (or InternalFault
    when `may_fault`), and leave the reference counts of its arguments unchanged.
    Returns the outcome: the result, or the type of the exception raised."""
    KEPT_FOR_THE_CALL.clear()  # what an item kept while the example was being drawn
    watched = [o for o in counted(list(args) + list(kwargs.values())) if not any(o is u for u in unwatched)]
    before = [sys.getrefcount(o) for o in watched]
    outcome = None
    try:
        outcome = function(*args, **kwargs)
    except SystemError as error:  # a result and an exception at once, or neither
        raise AssertionError(f"SystemError from the module: {error}") from None
    except InternalFault as fault:
        assert may_fault, f"InternalFault from {getattr(function, '__name__', function)}: {fault}"
        outcome = InternalFault
    except Exception as error:  # noqa: BLE001 - any ordinary exception is a defined outcome
        outcome = type(error)
    # The exception and its traceback (whose frames may hold arguments) are gone here.
    after = [sys.getrefcount(o) for o in watched]
    KEPT_FOR_THE_CALL.clear()
    changed = [(o, b, a) for o, b, a in zip(watched, before, after) if a != b]
    assert not changed, f"reference counts changed: {changed!r}"
    return outcome


@st.composite
def function_calls(draw, function):
    """One call of `function`: some positions hostile, the others valid, each given by
    position or by keyword; optional parameters sometimes left out."""
    parameters = SIGNATURES[function]
    required = REQUIRED.get(function, len(parameters))
    hostile_positions = draw(st.sets(st.integers(0, len(parameters) - 1), min_size=1,
                                     max_size=min(3, len(parameters))))
    count = draw(st.integers(required, len(parameters)))
    count = max(count, max(hostile_positions) + 1)
    values = []
    for index, (name, kind) in enumerate(parameters[:count]):
        if index in hostile_positions:
            values.append(draw(KINDS[kind][0]))
        else:
            values.append(valid_value(draw, function, index, kind))
    by_position = draw(st.integers(0, count))
    args = values[:by_position]
    kwargs = {name: value for (name, _), value in zip(parameters[by_position:count], values[by_position:])}
    return args, kwargs


@pytest.mark.parametrize("function", list(SIGNATURES))
@BOUNDARY
@given(data=st.data())
def test_functions_take_any_argument(workdir, function, data):
    args, kwargs = data.draw(function_calls(function), label="call")
    outcome = call_and_check(getattr(orvek_core, function), args, kwargs,
                             may_fault=function in MAY_RAISE_INTERNAL_FAULT)
    if not isinstance(outcome, type):
        touch(outcome)
    KEPT_ALIVE.clear()


@BOUNDARY
@given(extra=st.lists(hostile(ANY_TEXT), max_size=3), keyword=st.one_of(st.none(), hostile(ANY_TEXT)))
def test_binding_errors_keep_arguments(workdir, extra, keyword):
    """Too many arguments, unknown keywords and duplicates fail without keeping any."""
    for function in SIGNATURES:
        fn = getattr(orvek_core, function)
        args = list(extra) + [None] * len(SIGNATURES[function])
        call_and_check(fn, args, {}, may_fault=False)
        if keyword is not None:
            call_and_check(fn, [], {"unknown": keyword}, may_fault=False)
            name = SIGNATURES[function][0][0]
            call_and_check(fn, [keyword], {name: keyword}, may_fault=False)


# ---- the two classes ------------------------------------------------------------------------

survey_texts = hostile(ANY_TEXT)


@BOUNDARY
@given(path=survey_texts, format=survey_texts, by_keyword=st.booleans())
def test_survey_constructor_takes_any_argument(path, format, by_keyword):
    if by_keyword:
        outcome = call_and_check(orvek_core.PySurvey, [], {"path": path, "format": format}, may_fault=False)
    else:
        outcome = call_and_check(orvek_core.PySurvey, [path, format], {}, may_fault=False)
    if isinstance(outcome, orvek_core.PySurvey):
        touch(outcome)


@BOUNDARY
@given(receiver=st.one_of(st.none(), hostile(ANY_TEXT)), name=survey_texts, parameters=survey_texts,
       extra=st.lists(hostile(ANY_TEXT), max_size=2))
def test_survey_methods_take_any_argument(receiver, name, parameters, extra):
    survey = orvek_core.PySurvey("p", "dzt")
    survey.add_step("first", "{}")
    # A hostile argument that reads and extends the record while it converts.
    Reentrant.poke = lambda: (survey.history, survey.get_history(), repr(survey), survey.add_step("poke", ""))
    try:
        call_and_check(orvek_core.PySurvey.add_step, [survey, name, parameters], {}, may_fault=False)
        call_and_check(survey.add_step, [], {"name": name, "parameters": parameters}, may_fault=False)
        call_and_check(survey.add_step, [name, parameters, *extra], {}, may_fault=False)
        call_and_check(survey.get_history, list(extra), {}, may_fault=False)
        call_and_check(orvek_core.PySurvey.add_step, [receiver, name, parameters], {}, may_fault=False)
        call_and_check(orvek_core.PySurvey.get_history, [receiver], {}, may_fault=False)
        call_and_check(orvek_core.PySurvey.__repr__, [receiver], {}, may_fault=False)
    finally:
        Reentrant.poke = None
    touch(survey)
    assert survey.history[0].name == "first"


STEP_FIELDS = ["name", "parameters", "timestamp", "software_version"]


@BOUNDARY
@given(field=st.sampled_from(STEP_FIELDS), value=hostile(ANY_TEXT), delete=st.booleans(),
       extra=st.lists(hostile(ANY_TEXT), max_size=2))
def test_step_setters_take_any_value(field, value, delete, extra):
    survey = orvek_core.PySurvey("p", "dzt")
    survey.add_step("dewow", "{}")
    step = survey.get_history()[0]
    Reentrant.poke = lambda: [getattr(step, f) for f in STEP_FIELDS] + [setattr(step, "name", "poked")]
    try:
        # An attribute name is the interpreter's to hold (its type attribute cache keeps one),
        # so only the receiver and the value are counted.
        call_and_check(setattr, [step, field, value], {}, may_fault=False, unwatched=[field])
        if delete:
            assert call_and_check(delattr, [step, field], {}, may_fault=False, unwatched=[field]) is AttributeError
        call_and_check(orvek_core.PyProcessingStep, list(extra), {}, may_fault=False)
    finally:
        Reentrant.poke = None
    for f in STEP_FIELDS:
        getattr(step, f)
    assert survey.history[0].name == "dewow"  # the record keeps its own copy
