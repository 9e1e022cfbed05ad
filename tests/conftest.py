"""Suite-wide configuration: the markers that keep tests out of the sanitized run.

`make check-sanitize` runs this suite against orvek_core built with AddressSanitizer and
UndefinedBehaviorSanitizer and sets ORVEK_SANITIZED=1. There a failing operator new
aborts instead of throwing, resident memory counts the sanitizer's shadow memory and
quarantine, and everything runs several times slower: the marked tests are skipped.
"""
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
