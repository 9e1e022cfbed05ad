"""The optional libraries behind orvek's labelled arrays, loaded on first use.

NumPy is all `import orvek` needs. xarray, matplotlib, h5netcdf, zarr and tqdm come with the
"xarray" extra; a call that needs one that is missing fails with one line saying what to install.
"""
import importlib

EXTRA_HINT = "pip install 'orvek_core[xarray]'"


class MissingExtra(ImportError):
    """A library of the "xarray" extra is not installed."""


def need(module, purpose):
    """Import `module` or raise MissingExtra naming it and the extra that brings it."""
    try:
        return importlib.import_module(module)
    except ImportError as error:
        top = module.split(".")[0]
        raise MissingExtra(f"{purpose} needs the '{top}' package; install it with: {EXTRA_HINT}") from error
