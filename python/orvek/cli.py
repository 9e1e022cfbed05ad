"""The `orvek` command: info, convert, process and plot survey files.

Conventions: `--help` on every command; an error is one line on stderr and exit status 1 (a
traceback only with --debug); an existing output is replaced only with --force; every output is
written to a temporary name and renamed into place; long work shows a progress bar on a terminal.
"""
import argparse
import importlib.metadata
import math
import pathlib
import sys

import numpy as np


class _Failure(Exception):
    """A usage error found by the parser: one line, exit status 1."""


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        raise _Failure(f"{self.prog}: {message}")


def _progress(total, description):
    """A tqdm bar on stderr when it is a terminal; a silent stand-in otherwise."""
    try:
        from tqdm import tqdm
    except ImportError:
        tqdm = None
    if tqdm is None or not sys.stderr.isatty():
        class Silent:
            def update(self, n=1):
                pass

            def set_postfix_str(self, text):
                pass

            def close(self):
                pass
        return Silent()
    return tqdm(total=total, desc=description, unit="step", leave=False, file=sys.stderr)


def _open(path, args):
    import orvek

    header = getattr(args, "header", None)
    return orvek.open(path, header=header)


def _apply_recipe(data, recipe):
    from .steps import load_recipe, process

    if recipe is None:
        return data
    steps = load_recipe(recipe)
    bar = _progress(len(steps), "processing")
    try:
        def advance(number, count, op):
            bar.set_postfix_str(op)
            if number > 1:
                bar.update()
        result = process(data, steps, progress=advance)
        bar.update()
        return result
    finally:
        bar.close()


def _channel(data, args):
    if "channel" in data.dims:
        channel = getattr(args, "channel", None)
        if channel is None:
            if data.sizes["channel"] == 1:
                channel = 0
            else:
                return data
        if not 0 <= channel < data.sizes["channel"]:
            raise ValueError(f"channel {channel} does not exist (the file has {data.sizes['channel']})")
        return data.isel(channel=channel, drop=True)
    return data


def _describe(path, data):
    attrs = data.attrs
    row = {"file": str(path), "format": attrs.get("format", "?"),
           "shape": " x ".join(f"{data.sizes[d]} {d}" for d in data.dims)}
    if "time" in data.dims:
        time = np.asarray(data["time"])
        dt = float(time[1] - time[0]) if time.size > 1 else float(attrs.get("sample_interval_ns", 0.0))
        row["interval_ns"] = f"{dt:.6g}"
        row["window_ns"] = f"{dt * time.size:.6g}"
        distance = np.asarray(data["distance"], dtype=np.float64)
        units = data["distance"].attrs.get("units", "m")
        row["distance"] = f"{distance.min():.6g}..{distance.max():.6g} {units}" if distance.size else "-"
    else:
        row["interval_ns"] = row["window_ns"] = "-"
        row["distance"] = f"cell {attrs.get('cell_size', 0):g} m"
    if "latitude" in data.coords:
        lat, lon = np.asarray(data["latitude"]), np.asarray(data["longitude"])
        if np.isfinite(lat).any():
            row["coordinates"] = (f"lat {np.nanmin(lat):.6f}..{np.nanmax(lat):.6f}, "
                                  f"lon {np.nanmin(lon):.6f}..{np.nanmax(lon):.6f}")
    elif "easting" in data.coords:
        e, n = np.asarray(data["easting"]), np.asarray(data["northing"])
        row["coordinates"] = f"E {e.min():.2f}..{e.max():.2f}, N {n.min():.2f}..{n.max():.2f}"
    elif "source_x" in data.coords and np.any(np.asarray(data["source_x"]) != 0):
        x, y = np.asarray(data["source_x"]), np.asarray(data["source_y"])
        row["coordinates"] = f"x {x.min():.2f}..{x.max():.2f}, y {y.min():.2f}..{y.max():.2f}"
    row.setdefault("coordinates", "-")
    return row


def _info(args):
    columns = ("file", "format", "shape", "interval_ns", "window_ns", "distance", "coordinates")
    rows = [_describe(path, _open(path, args)) for path in args.files]
    widths = {c: max(len(c), *(len(r[c]) for r in rows)) for c in columns}
    print("  ".join(c.ljust(widths[c]) for c in columns).rstrip())
    for row in rows:
        print("  ".join(row[c].ljust(widths[c]) for c in columns).rstrip())


def _convert(args):
    from ._write import kind_of, write

    kind_of(args.output)  # an unknown extension fails before any reading
    data = _channel(_open(args.input, args), args)
    data = _apply_recipe(data, args.recipe)
    write(data, args.output, overwrite=args.force, format_code=args.format_code)
    print(f"wrote {args.output}", file=sys.stderr)


def _process_command(args):
    args.format_code = 5
    _convert(args)


def _plot(args):
    from . import plot
    from ._write import atomic_output

    if pathlib.Path(args.output).suffix.lower() != ".png":
        raise ValueError(f"{args.output}: plots are written as PNG (.png)")
    if pathlib.Path(args.output).exists() and not args.force:
        raise FileExistsError(f"{args.output}: output exists (use --force to replace it)")
    data = _apply_recipe(_channel(_open(args.input, args), args), args.recipe)
    if "channel" in data.dims:
        data = data.isel(channel=0)
    title = pathlib.Path(args.input).name
    if "time" not in data.dims:
        ax = plot.magnetometry_map(data, cmap=args.cmap, title=title)
    elif args.wiggle:
        ax = plot.wiggle(data, every=max(1, math.ceil(data.sizes["trace"] / 100)), title=title)
    else:
        ax = plot.radargram(data, velocity_m_ns=args.velocity, cmap=args.cmap, clip=args.clip, title=title)
    with atomic_output(args.output, overwrite=args.force) as temporary:
        ax.figure.savefig(temporary, dpi=args.dpi, format="png")
    print(f"wrote {args.output}", file=sys.stderr)


def build_parser():
    parser = _Parser(prog="orvek", description="Read, convert, process and plot GPR and magnetometry surveys.")
    parser.add_argument("--debug", action="store_true", help="show a traceback on errors")
    parser.add_argument("--version", action="version", version=f"orvek {importlib.metadata.version('orvek_core')}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    commands.required = True

    def common(sub, header=True):
        sub.add_argument("--debug", action="store_true", default=argparse.SUPPRESS,
                         help="show a traceback on errors")
        if header:
            sub.add_argument("--header", help="companion header file (HD, RAD, GRD or DZG) if not found beside it")

    info = commands.add_parser("info", help="format, geometry, timing and coordinates, one row per file",
                               description="Print format, geometry, timing and coordinates, one row per file.")
    info.add_argument("files", nargs="+", metavar="FILE")
    common(info)
    info.set_defaults(run=_info)

    def outputs(sub):
        sub.add_argument("--recipe", help="JSON recipe: a list of {\"op\": ..., \"parameters\": {...}}")
        sub.add_argument("--channel", type=int, help="channel of a multi-channel DZT file")
        sub.add_argument("--force", action="store_true", help="replace an existing output")

    convert = commands.add_parser("convert", help="convert to SEG-Y, NetCDF or Zarr (by the output's extension)",
                                  description="Convert any survey to SEG-Y (.sgy), NetCDF (.nc) or Zarr (.zarr), "
                                              "optionally through a recipe.")
    convert.add_argument("input", metavar="IN")
    convert.add_argument("output", metavar="OUT")
    convert.add_argument("--format-code", type=int, choices=(3, 5), default=5,
                         help="SEG-Y sample format: 5 IEEE float (default) or 3 int16")
    outputs(convert)
    common(convert)
    convert.set_defaults(run=_convert)

    process = commands.add_parser("process", help="apply a recipe and write the result",
                                  description="Apply a recipe to a survey and write the result "
                                              "(SEG-Y, NetCDF or Zarr by the output's extension).")
    process.add_argument("input", metavar="IN")
    process.add_argument("-o", "--output", required=True, metavar="OUT")
    outputs(process)
    process.set_defaults(run=_process_command)
    common(process)
    for action in process._actions:
        if action.dest == "recipe":
            action.required = True

    plot = commands.add_parser("plot", help="draw a radargram, wiggle plot or magnetometry map as PNG",
                               description="Draw a radargram (or wiggle plot), or a magnetometry map, as PNG.")
    plot.add_argument("input", metavar="IN")
    plot.add_argument("-o", "--output", required=True, metavar="OUT.png")
    plot.add_argument("--velocity", type=float, help="add a depth axis for this velocity (m/ns)")
    plot.add_argument("--cmap", default="grey", help="grey (default), seismic, or any matplotlib colour map")
    plot.add_argument("--clip", type=float, default=99.0, help="clip at this percentile of |amplitude|")
    plot.add_argument("--wiggle", action="store_true", help="wiggle traces instead of an image")
    plot.add_argument("--dpi", type=int, default=120)
    outputs(plot)
    common(plot)
    plot.set_defaults(run=_plot)
    from .batch import add_command as add_batch_command
    add_batch_command(commands, common)
    return parser


def main(argv=None):
    parser = build_parser()
    argv = sys.argv[1:] if argv is None else list(argv)
    debug = "--debug" in argv
    try:
        args = parser.parse_args(argv)
        args.run(args)
    except SystemExit:
        raise
    except KeyboardInterrupt:
        print("orvek: interrupted", file=sys.stderr)
        return 130
    except BaseException as error:  # noqa: BLE001 - the command's one line per failure
        if debug:
            raise
        message = str(error).strip().splitlines()[0] if str(error).strip() else type(error).__name__
        if not isinstance(error, _Failure):
            message = f"orvek: error: {message}"
        print(message, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
