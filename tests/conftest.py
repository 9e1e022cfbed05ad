"""Suite-wide configuration: the markers that keep tests out of the sanitized run, and the
helpers that several test files share.

`make check-sanitize` runs this suite against orvek_core built with AddressSanitizer and
UndefinedBehaviorSanitizer and sets ORVEK_SANITIZED=1. There a failing operator new
aborts instead of throwing, resident memory counts the sanitizer's shadow memory and
quarantine, and everything runs several times slower: the marked tests are skipped.
"""
import contextlib
import os

import pytest

SANITIZED = os.environ.get("ORVEK_SANITIZED") == "1"

SKIPPED_WHEN_SANITIZED = {
    "exhausts_memory": "exhausts memory: a failing operator new aborts under AddressSanitizer",
    "measures_rss": "measures resident memory, which the sanitizers' shadow memory distorts",
    "cluster": "starts Dask clusters: too slow under the sanitizers",
    "slow": "benchmark-sized: too slow under the sanitizers",
}


def pytest_collection_modifyitems(config, items):
    if not SANITIZED:
        return
    for item in items:
        for marker, reason in SKIPPED_WHEN_SANITIZED.items():
            if item.get_closest_marker(marker) is not None:
                item.add_marker(pytest.mark.skip(reason=f"sanitized run: {reason}"))
                break


# ---- helpers shared by the test files ------------------------------------------------
# Imported as `from conftest import ...`: pytest puts this folder on the import path.

@contextlib.contextmanager
def raises_os_error(message):
    """The block fails with exactly OSError (no subclass such as FileNotFoundError) whose only
    argument is `message`: every failure of a reader or of the writer reaches Python so."""
    with pytest.raises(OSError) as info:
        yield info
    assert type(info.value) is OSError
    assert info.value.args == (message,)


def unreadable_paths(suffix):
    """Parametrizes (make_path, message) with the paths every file reader refuses: a missing
    file, a folder, a name holding NUL; make_path takes the test's tmp_path."""
    return pytest.mark.parametrize("make_path, message", [
        (lambda folder: str(folder / f"missing{suffix}"), "No such file or directory (os error 2)"),
        (lambda folder: str(folder), "Is a directory (os error 21)"),
        (lambda folder: str(folder / f"a\0{suffix}"), "file name contained an unexpected NUL byte"),
    ], ids=["missing", "directory", "nul"])


# The list attributes of a record that a grid reader leaves empty.
EMPTY_LISTS = (
    "trace_positions", "trace_time_zeros", "trace_elevations", "src_x_coords", "src_y_coords", "history"
)
