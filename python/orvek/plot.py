"""Plots with matplotlib: radargrams, wiggle traces, magnetometry maps, panels side by side.

Every function draws into a given Axes, or makes a new Figure (without pyplot, so no window
and no global state) and returns the Axes. `save` writes a figure atomically.
"""
import numpy as np

from ._deps import need

COLOUR_MAPS = {"grey": "gray", "gray": "gray", "seismic": "seismic"}


def _axes(ax, size=(8.0, 5.0)):
    if ax is not None:
        return ax
    figure_module = need("matplotlib.figure", "plotting")
    figure = figure_module.Figure(figsize=size, layout="constrained")
    return figure.add_subplot()


def _centre(array):
    """The value a trace swings around: 0, or mid-range for offset-binary (unsigned) samples."""
    dtype = np.asarray(array.values).dtype
    return float(2 ** (8 * dtype.itemsize - 1)) if dtype.kind == "u" else 0.0


def _line(array, channel):
    if "channel" in array.dims:
        return array.isel(channel=channel)
    return array


def radargram(array, ax=None, *, velocity_m_ns=None, cmap="grey", clip=99.0, channel=0, title=None):
    """Distance across, time (ns) down; a depth axis on the right for `velocity_m_ns`.

    The colour scale is symmetric about the trace's centre value and clipped at the `clip`
    percentile of the absolute amplitudes.
    """
    ax = _axes(ax)
    array = _line(array, channel)
    values = np.asarray(array.transpose("time", "trace").values, dtype=np.float64) - _centre(array)
    finite = np.abs(values[np.isfinite(values)])
    limit = float(np.percentile(finite, clip)) if finite.size else 1.0
    limit = limit if limit > 0 else 1.0
    distance = np.asarray(array["distance"], dtype=np.float64)
    time = np.asarray(array["time"], dtype=np.float64)
    # Each pixel is centred on its trace and sample.
    dx = (distance[-1] - distance[0]) / (distance.size - 1) / 2 if distance.size > 1 else 0.5
    dt = (time[-1] - time[0]) / (time.size - 1) / 2 if time.size > 1 else 0.5
    # Resampled as samples, then coloured: the same pixels for nearest-neighbour interpolation,
    # without the four-channel float copy of the whole image that colouring first would make.
    image = ax.imshow(values, cmap=COLOUR_MAPS.get(cmap, cmap), vmin=-limit, vmax=limit, aspect="auto",
                      interpolation="nearest", interpolation_stage="data",
                      extent=(distance[0] - dx, distance[-1] + dx, time[-1] + dt, time[0] - dt))
    units = array["distance"].attrs.get("units", "m")
    ax.set_xlabel("distance (m)" if units == "m" else "trace")
    ax.set_ylabel("time (ns)")
    if velocity_m_ns:
        v = float(velocity_m_ns)
        depth = ax.secondary_yaxis("right", functions=(lambda t: t * v / 2.0, lambda d: d * 2.0 / v))
        depth.set_ylabel(f"depth (m) at {v:g} m/ns")
    if title:
        ax.set_title(title)
    centre = _centre(array)
    ax.figure.colorbar(image, ax=ax, shrink=0.8, label=f"amplitude - {centre:g}" if centre else "amplitude")
    return ax


def wiggle(array, ax=None, *, every=1, scale=1.0, channel=0, title=None, fill=True):
    """One line per trace (every `every`-th), deflected sideways, positive lobes filled."""
    ax = _axes(ax)
    array = _line(array, channel)
    values = np.asarray(array.values, dtype=np.float64) - _centre(array)
    distance = np.asarray(array["distance"], dtype=np.float64)
    time = np.asarray(array["time"], dtype=np.float64)
    indices = np.arange(0, values.shape[0], max(int(every), 1))
    step = float(np.median(np.diff(distance[indices]))) if indices.size > 1 else 1.0
    peak = float(np.nanmax(np.abs(values[indices]))) if values.size else 1.0
    gain = scale * abs(step) / (peak if peak > 0 else 1.0)
    for k in indices:
        x = distance[k] + gain * values[k]
        ax.plot(x, time, color="black", linewidth=0.5)
        if fill:
            ax.fill_betweenx(time, distance[k], x, where=x > distance[k], color="black", linewidth=0)
    ax.set_ylim(time[-1], time[0])
    ax.set_xlabel("distance (m)" if array["distance"].attrs.get("units", "m") == "m" else "trace")
    ax.set_ylabel("time (ns)")
    if title:
        ax.set_title(title)
    return ax


def magnetometry_map(array, ax=None, *, cmap="grey", clip=98.0, title=None):
    """The grid in its real coordinates (easting, northing of the cell centres), equal scales."""
    ax = _axes(ax, size=(7.0, 6.0))
    values = np.asarray(array.values, dtype=np.float64)
    finite = values[np.isfinite(values)]
    centre = float(np.median(finite)) if finite.size else 0.0
    spread = float(np.percentile(np.abs(finite - centre), clip)) if finite.size else 1.0
    spread = spread if spread > 0 else 1.0
    mesh = ax.pcolormesh(np.asarray(array["easting"]), np.asarray(array["northing"]), np.ma.masked_invalid(values),
                         cmap=COLOUR_MAPS.get(cmap, cmap), vmin=centre - spread, vmax=centre + spread,
                         shading="nearest")
    ax.set_aspect("equal")
    ax.set_xlabel("easting (m)")
    ax.set_ylabel("northing (m)")
    ax.ticklabel_format(useOffset=False, style="plain")
    ax.figure.colorbar(mesh, ax=ax, shrink=0.8, label=array.attrs.get("units", "value"))
    if title:
        ax.set_title(title)
    return ax


def side_by_side(arrays, titles=None, *, velocity_m_ns=None, cmap="grey", clip=99.0):
    """Radargrams in a row (raw, processed, migrated, ...) on one figure; returns the figure."""
    figure_module = need("matplotlib.figure", "plotting")
    figure = figure_module.Figure(figsize=(5.0 * len(arrays), 5.0), layout="constrained")
    axes = figure.subplots(1, len(arrays), squeeze=False)[0]
    for k, (array, ax) in enumerate(zip(arrays, axes)):
        radargram(array, ax, velocity_m_ns=velocity_m_ns, cmap=cmap, clip=clip,
                  title=titles[k] if titles else None)
    return figure


def save(figure, path, *, overwrite=False, dpi=120):
    """Write `figure` (or the figure of an Axes) as PNG to `path`, atomically."""
    from ._write import atomic_output

    figure = getattr(figure, "figure", figure)
    with atomic_output(path, overwrite=overwrite) as temporary:
        figure.savefig(temporary, dpi=dpi, format="png")
    return path
