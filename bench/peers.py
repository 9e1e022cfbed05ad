"""Peers that more than one benchmark script measures against."""
import numpy as np
import scipy.linalg


def per_trace_spiking(traces, operator=32, pre_whitening=0.01):
    """Spiking deconvolution trace by trace, as a NumPy and SciPy user writes it: the
    autocorrelation's first `operator` lags (each divided by its count of products), the
    diagonal raised by the pre-whitening, solve_toeplitz, and the prediction subtracted."""
    n = traces.shape[1]
    lags = n - np.arange(operator)
    out = np.empty_like(traces)
    for i, x in enumerate(traces):
        r = np.correlate(x, x, "full")[n - 1:n - 1 + operator] / lags
        w = r[0] * (1 + pre_whitening)
        column = r.copy()
        column[0] = w
        rhs = np.zeros(operator)
        rhs[0] = w
        a = scipy.linalg.solve_toeplitz(column, rhs)
        a[0] = 0.0  # the first coefficient plays no part
        out[i] = x - np.convolve(x, a)[:n]
    return out
