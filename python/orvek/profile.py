"""Whole profiles at once: the processing routines of ``orvek_core`` over a 2-D array.

A profile holds one trace per row (axis 0 the traces, axis 1 the samples); a 1-D array
is one trace. Row ``i`` of every result is bit for bit what the per-trace function of
``orvek_core`` returns for row ``i``, whatever the number of threads:

- filters (``dewow``, ``agc``, ``sec_gain``, ``bandpass``) return float32 and equal
  ``numpy.float32(apply_dewow(P[i], ...))`` and so on;
- deconvolution returns float64 and equals ``apply_spike_deconv(P.ravel(), T, N, ...)``
  reshaped; migration returns float64 and equals ``apply_kirchhoff_migration(P)``.

Inputs may have any strides and byte order and are never modified. Each element is
taken as a 64-bit float first (as the per-trace functions take a Python number), then
rounded to 32 bits where the routine computes in 32 bits. Accepted element types:
float16/32/64 and the signed and unsigned integers of 8 to 64 bits. bool, complex,
object, strings and extended precision are refused with TypeError.

Every function takes the keyword-only arguments ``threads`` (None: every CPU this
process may run on; otherwise an int of at least 1) and ``out`` (a writable C-contiguous
array of the result's shape and dtype that shares no memory with ``data``; the result is
written there and returned). The kernels release the global interpreter lock; Ctrl-C
stops them.
"""
import operator
import os

import numpy

from orvek import _profile

__all__ = ["dewow", "agc", "sec_gain", "bandpass", "spike_deconv", "gapped_deconv", "kirchhoff_migration"]

# dtype.kind of the element types with a sample value, and the float sizes among them
# (extended precision, itemsize 12 or 16, has none that this library rounds like Python).
_INTEGER_KINDS = frozenset("iu")
_FLOAT_SIZES = frozenset((2, 4, 8))


def _profile_array(data):
    array = data if isinstance(data, numpy.ndarray) else numpy.asarray(data)
    dtype = array.dtype
    accepted = dtype.kind in _INTEGER_KINDS or (dtype.kind == "f" and dtype.itemsize in _FLOAT_SIZES)
    if not accepted or dtype.fields is not None or dtype.subdtype is not None:
        raise TypeError(f"a profile holds real numbers (float16/32/64 or integers), not {dtype}")
    if array.ndim not in (1, 2):
        raise ValueError(f"a profile has 1 dimension (one trace) or 2 (traces, samples), not {array.ndim}")
    return array


def _thread_count(threads):
    if threads is None:
        try:
            return max(1, len(os.sched_getaffinity(0)))
        except (AttributeError, OSError):
            return max(1, os.cpu_count() or 1)
    if isinstance(threads, bool):
        raise TypeError("threads must be an int or None, not bool")
    count = operator.index(threads)
    if count < 1:
        raise ValueError(f"threads must be at least 1, not {count}")
    return count


def _result(array, dtype, out):
    if out is None:
        return numpy.empty(array.shape, dtype=dtype)
    if not isinstance(out, numpy.ndarray):
        raise TypeError(f"out must be a numpy.ndarray, not {type(out).__name__}")
    if out.dtype != numpy.dtype(dtype) or not out.dtype.isnative:
        raise ValueError(f"out must hold native {numpy.dtype(dtype)}, not {out.dtype}")
    if out.shape != array.shape:
        raise ValueError(f"out must have the shape {array.shape}, not {out.shape}")
    if not out.flags.c_contiguous or not out.flags.writeable:
        raise ValueError("out must be writable and C-contiguous")
    if numpy.may_share_memory(out, array):
        raise ValueError("out may share memory with data")
    return out


def _run(kernel, data, dtype, threads, out, *parameters):
    array = _profile_array(data)
    count = _thread_count(threads)
    result = _result(array, dtype, out)
    kernel(array, result, count, *parameters)
    return result


def dewow(data, window_size, *, threads=None, out=None):
    """Dewow every trace: ``apply_dewow`` of each row, as a float32 array."""
    return _run(_profile.dewow, data, numpy.float32, threads, out, window_size)


def agc(data, window_size, *, threads=None, out=None):
    """Automatic gain control of every trace: ``apply_agc`` of each row, as a float32 array."""
    return _run(_profile.agc, data, numpy.float32, threads, out, window_size)


def sec_gain(data, sample_rate, alpha, *, threads=None, out=None):
    """SEC gain of every trace: ``apply_sec_gain`` of each row, as a float32 array."""
    return _run(_profile.sec_gain, data, numpy.float32, threads, out, sample_rate, alpha)


def bandpass(data, sample_rate, low_cut, high_cut, *, threads=None, out=None):
    """Bandpass every trace: ``apply_bandpass`` of each row, as a float32 array."""
    return _run(_profile.bandpass, data, numpy.float32, threads, out, sample_rate, low_cut, high_cut)


def spike_deconv(data, operator_length=32, pre_whitening=0.01, *, threads=None, out=None):
    """Spiking deconvolution of every trace, as ``apply_spike_deconv``; a float64 array.

    ``operator_length`` 0 on a non-empty profile raises ValueError.
    """
    return _run(_profile.deconvolution, data, numpy.float64, threads, out, operator_length, 1, pre_whitening)


def gapped_deconv(data, operator_length=32, gap=1, pre_whitening=0.01, *, threads=None, out=None):
    """Predictive deconvolution of every trace, as ``apply_gapped_deconv``; a float64 array.

    ``operator_length`` 0 on a non-empty profile raises ValueError.
    """
    return _run(_profile.deconvolution, data, numpy.float64, threads, out, operator_length, gap, pre_whitening)


def kirchhoff_migration(data, velocity_m_ns=0.1, sample_interval_ns=0.1, trace_spacing_m=0.05, aperture_traces=30,
                        *, threads=None, out=None):
    """Kirchhoff migration of the profile, as ``apply_kirchhoff_migration``; a float64 array.

    The output traces are split across the threads. A 1-D array is a profile of one trace.
    """
    return _run(_profile.kirchhoff_migration, data, numpy.float64, threads, out, velocity_m_ns, sample_interval_ns,
                trace_spacing_m, aperture_traces)
