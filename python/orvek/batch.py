"""Whole campaigns on dask.distributed: one task per file, on every core or on a cluster.

`batch(patterns, recipe, out)` runs one task per survey file. Each task reads its file,
applies the recipe (kernels with threads=1, since the workers already use every core), and
writes its own outputs into `out`:

- the processed file, `<name>.nc` (or `<name>.sgy`), `<name>` being the input's file name;
- a PNG quicklook, `<name>.png`, drawn from a decimated copy of the result;
- the history, `<name>.history.json`: the input's content hashes, the recipe, the processing
  history of the output and the output names.

A task returns a small summary (file, traces, seconds, status, error), so no samples travel
through the scheduler. Every output goes to a temporary name unique to the attempt and is renamed
into place when complete, the history last: Dask may run a task twice, and an interrupted run
leaves no half-written output. A later run skips every file whose outputs are complete: all of
them exist and the history records the same input content and the same recipe.

By default the tasks run on a local cluster of worker processes with one thread each (so that a
kernel holding the interpreter lock does not starve the worker's own communication); given a
scheduler address they run on that cluster, whose workers must see the same paths.
"""
import contextlib
import glob
import hashlib
import json
import logging
import math
import os
import pathlib
import sys
import tempfile
import time
import uuid

from ._deps import need

# Extensions of the files a batch processes; companions (HD, RAD, DZG, GRD) come along by name.
SURVEY_EXTENSIONS = (".dzt", ".dt1", ".rd3", ".rd7", ".sgy", ".segy", ".dat", ".nc")
OUTPUT_FORMATS = ("nc", "sgy")
HISTORY_SUFFIX = ".history.json"
CONNECT_TIMEOUT_S = 5.0
# The quicklook is 800 x 500 pixels: a radargram is decimated to about as many traces and samples
# before plotting, so its cost does not grow with the line.
QUICKLOOK_SIZE_IN = (8.0, 5.0)
QUICKLOOK_DPI = 100
QUICKLOOK_TRACES = 800
QUICKLOOK_SAMPLES = 500
COMPANIONS = {".dzt": ".dzg", ".dt1": ".hd", ".rd3": ".rad", ".rd7": ".rad", ".dat": ".grd"}


class BatchError(RuntimeError):
    """A batch cannot start: no input, no output folder, no scheduler. Raised before any work."""


# ---- what a run needs before it starts ----------------------------------------------------------------

def expand(patterns):
    """The survey files the patterns match, as absolute paths, sorted, each once.

    A pattern is a glob (`**` descends into folders) or a file name. A pattern that matches no
    survey file is an error: a typing mistake should not pass as an empty campaign.
    """
    if isinstance(patterns, (str, os.PathLike)):
        patterns = [patterns]
    files, empty = [], []
    for pattern in patterns:
        pattern = os.fspath(pattern)
        matches = glob.glob(pattern, recursive=True) if glob.has_magic(pattern) else (
            [pattern] if os.path.exists(pattern) else [])
        found = [m for m in matches if os.path.isfile(m) and os.path.splitext(m)[1].lower() in SURVEY_EXTENSIONS]
        if not found:
            empty.append(pattern)
        files.extend(os.path.abspath(m) for m in found)
    if empty:
        raise BatchError(f"no survey file matches {', '.join(repr(p) for p in empty)} "
                         f"(survey files end in {', '.join(SURVEY_EXTENSIONS)})")
    return sorted(set(files))


def output_paths(out, path, output_format="nc"):
    """The outputs of one input file: processed data, quicklook PNG, history JSON."""
    name = os.path.basename(path)
    out = pathlib.Path(out)
    return {"data": out / f"{name}.{output_format}", "quicklook": out / f"{name}.png",
            "history": out / f"{name}{HISTORY_SUFFIX}"}


def _prepare_out(out):
    out = pathlib.Path(out).absolute()
    try:
        out.mkdir(parents=True, exist_ok=True)
        handle, probe = tempfile.mkstemp(prefix=".orvek-batch-", suffix=".probe", dir=out)
        os.close(handle)
        os.unlink(probe)
    except OSError as error:
        raise BatchError(f"output folder {out} is not writable: {error.strerror or error}") from None
    return out


def _same_names(files):
    seen = {}
    for path in files:
        name = os.path.basename(path)
        if name in seen:
            raise BatchError(f"{seen[name]} and {path} would write the same outputs; "
                             "process them into different folders")
        seen[name] = path


def _steps(recipe):
    from .steps import STEPS, RecipeError, load_recipe

    steps = load_recipe(recipe)
    for number, step in enumerate(steps, 1):
        if step["op"] not in STEPS:
            raise RecipeError(f"recipe step {number} ('{step['op']}'): unknown operation "
                              f"(known: {', '.join(sorted(STEPS))})")
    return steps


def _canonical(steps):
    return json.dumps(steps, sort_keys=True, separators=(",", ":"))


# ---- one task: read, process, write, summarise ----------------------------------------------------------

def _sha256(path):
    # file_digest reads through one reused buffer: no new block per megabyte.
    with open(path, "rb") as handle:
        return hashlib.file_digest(handle, "sha256").hexdigest()


def input_digests(path):
    """Content hashes of a survey file and of its companion header, by file name."""
    from ._io import find_companion

    digests = {os.path.basename(path): _sha256(path)}
    extension = COMPANIONS.get(os.path.splitext(path)[1].lower())
    companion = find_companion(path, extension) if extension else None
    if companion is not None and companion.is_file():
        digests[companion.name] = _sha256(companion)
    return digests


def read_history(paths):
    try:
        with open(paths["history"], encoding="utf-8") as handle:
            return json.load(handle)
    except (OSError, ValueError):
        return None


def is_complete(paths, digests, steps):
    """Whether every output exists and the history records the same inputs and recipe."""
    record = read_history(paths)
    return (isinstance(record, dict) and all(p.exists() for p in paths.values())
            and record.get("inputs") == digests and _canonical(record.get("recipe")) == _canonical(steps))


def _quicklook(data, path, title):
    """A radargram (or map) of a decimated copy of `data`, written atomically as PNG.

    The figure has fixed margins (a constrained layout measures every label several times, which
    took most of a small file's time) and the PNG is compressed lightly: a quicklook is looked at
    once, and encoding it at the default level cost as much as the processing.
    """
    import matplotlib.figure

    from . import plot
    from ._write import atomic_output

    if "channel" in data.dims:
        data = data.isel(channel=0)
    figure = matplotlib.figure.Figure(figsize=QUICKLOOK_SIZE_IN)
    ax = figure.add_subplot()
    if "time" in data.dims:
        every_trace = max(1, math.ceil(data.sizes["trace"] / QUICKLOOK_TRACES))
        every_sample = max(1, math.ceil(data.sizes["time"] / QUICKLOOK_SAMPLES))
        small = data.isel(trace=slice(None, None, every_trace), time=slice(None, None, every_sample))
        figure.subplots_adjust(left=0.08, right=0.98, bottom=0.1, top=0.93)
        plot.radargram(small, ax, title=title)
    else:
        figure.subplots_adjust(left=0.1, right=0.95, bottom=0.1, top=0.93)
        plot.magnetometry_map(data, ax, title=title)
    with atomic_output(path, overwrite=True) as temporary:
        figure.savefig(temporary, dpi=QUICKLOOK_DPI, format="png", pil_kwargs={"compress_level": 1})


def _write_json(record, path):
    from ._write import atomic_output

    with atomic_output(path, overwrite=True) as temporary:
        with open(temporary, "w", encoding="utf-8") as handle:
            json.dump(record, handle, indent=1, sort_keys=True)
            handle.write("\n")


def process_file(path, steps, out, output_format="nc", resume=True):
    """Read, process and write one file; returns its summary. Never raises for a bad file."""
    started = time.perf_counter()
    paths = output_paths(out, path, output_format)
    summary = {"file": path, "traces": None, "seconds": None, "status": "failed", "error": None,
               "outputs": {kind: str(p) for kind, p in paths.items()}}
    try:
        import orvek

        from ._write import write
        from .steps import history_of, process

        digests = input_digests(path)
        if resume and is_complete(paths, digests, steps):
            summary.update(status="skipped", traces=read_history(paths).get("traces"))
        else:
            # The raw line is let go as soon as the first step has run.
            result = process(orvek.open(path), steps, threads=1)
            traces = int(result.sizes["trace"]) if "trace" in result.dims else int(result.shape[0])
            write(result, paths["data"], overwrite=True)
            _quicklook(result, paths["quicklook"], os.path.basename(path))
            history = history_of(result)
            del result
            # The history goes last: its presence with matching hashes marks the outputs complete.
            _write_json({"input": path, "inputs": digests, "recipe": steps, "history": history,
                         "traces": traces, "outputs": {k: p.name for k, p in paths.items()}}, paths["history"])
            summary.update(status="done", traces=traces)
    except Exception as error:  # noqa: BLE001 - a failing file is reported, the others go on
        text = str(error).strip().splitlines()
        summary["error"] = f"{type(error).__name__}: {text[0] if text else ''}".rstrip(": ")
    summary["seconds"] = round(time.perf_counter() - started, 3)
    return summary


# ---- the run ----------------------------------------------------------------------------------------------

def _local_cluster(workers=None):
    """The cluster a run without a scheduler address starts: `workers` worker processes (one per
    core by default) of one thread each.

    Its workers keep glibc's own allocator settings. Dask sets MALLOC_TRIM_THRESHOLD_ (64 KiB) in
    a worker before it starts, so that long-lived workers return memory early; setting it also
    fixes glibc's mmap threshold at 128 KiB, so every buffer above that size is mapped, faulted in
    and unmapped afresh in every task. A batch task allocates its line's buffers again for each
    file: with the setting a worker took 7 times the page faults and about a sixth longer per
    file than the same work in a plain process. The line's largest arrays are mapped and returned
    to the system either way. A cluster given by address keeps its own settings.
    """
    import dask
    import distributed

    # None removes a variable from Dask's pre-spawn environment.
    with dask.config.set({"distributed.nanny.pre-spawn-environ.MALLOC_TRIM_THRESHOLD_": None}):
        return distributed.LocalCluster(n_workers=workers or os.cpu_count() or 1, threads_per_worker=1,
                                        processes=True, dashboard_address=":0", silence_logs=logging.ERROR)


@contextlib.contextmanager
def _client(scheduler, workers, connect_timeout):
    need("distributed", "orvek batch")
    import dask
    import distributed

    seconds = f"{float(connect_timeout)}s"
    with dask.config.set({"distributed.comm.timeouts.connect": seconds}):
        if scheduler is not None:
            try:
                client = distributed.Client(scheduler, timeout=seconds, set_as_default=False)
            except (OSError, TimeoutError, ValueError) as error:
                raise BatchError(f"cannot reach the scheduler at {scheduler} within {float(connect_timeout):g} s "
                                 f"({type(error).__name__})") from None
            with client:
                yield client
            return
        with _local_cluster(workers) as cluster, distributed.Client(cluster, set_as_default=False) as client:
            yield client


def _sweep(out, files, output_format):
    """Remove temporary outputs that attempts stopped half-way (a killed worker) left behind."""
    names = [p.name for f in files for p in output_paths(out, f, output_format).values()]
    for name in names:
        for stale in glob.glob(os.path.join(glob.escape(str(out)), f".{glob.escape(name)}.*.tmp")):
            with contextlib.suppress(OSError):
                if os.path.isdir(stale):
                    import shutil
                    shutil.rmtree(stale, ignore_errors=True)
                else:
                    os.unlink(stale)


def _bar(total):
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return tqdm(total=total, desc="orvek batch", unit="file", file=sys.stderr)


def batch(patterns, recipe, out, *, scheduler=None, workers=None, output_format="nc", resume=True,
          progress=None, connect_timeout=CONNECT_TIMEOUT_S):
    """Process every survey file the patterns match, one dask.distributed task per file.

    patterns: globs or file names (a pattern matching no survey file is an error).
    recipe: a recipe (list of {"op", "parameters"}), its JSON text or a JSON file.
    out: the folder of the outputs (made if missing).
    scheduler: the address of a running dask.distributed scheduler ("tcp://host:8786"); by
        default a local cluster of `workers` worker processes (all cores) with one thread each.
    output_format: "nc" (NetCDF, any survey) or "sgy" (SEG-Y, single-channel radar lines).
    resume: skip files whose outputs are complete for the same input content and recipe.
    progress: True for a progress bar on stderr, False for none, a callable to be called with each
        summary as its task completes; by default a bar when stderr is a terminal.
    connect_timeout: seconds to reach the scheduler before giving up.

    Returns the summaries in the order of the files: dicts with "file", "traces", "seconds",
    "status" ("done", "skipped" or "failed"), "error" and "outputs". Raises BatchError, before any
    work, when nothing matches, the output folder is not writable or the scheduler is unreachable.
    """
    if output_format not in OUTPUT_FORMATS:
        raise BatchError(f"output format must be one of {', '.join(OUTPUT_FORMATS)}, not {output_format!r}")
    if workers is not None and (int(workers) != workers or workers < 1):
        raise BatchError(f"workers must be a positive whole number, not {workers!r}")
    if workers is not None and scheduler is not None:
        raise BatchError("give either a scheduler address or a number of local workers, not both")
    files = expand(patterns)
    _same_names(files)
    steps = _steps(recipe)
    out = _prepare_out(out)
    if progress is None:
        progress = sys.stderr.isatty()
    bar = _bar(len(files)) if progress is True else None
    summaries = [None] * len(files)
    with _client(scheduler, workers, connect_timeout) as client:
        import distributed

        run = uuid.uuid4().hex[:8]
        futures = {client.submit(process_file, path, steps, str(out), output_format, resume, pure=False,
                                 key=f"orvek-batch-{run}-{index}-{os.path.basename(path)}"): index
                   for index, path in enumerate(files)}
        try:
            for future in distributed.as_completed(futures, loop=client.loop):
                index = futures[future]
                try:
                    summary = future.result()
                except Exception as error:  # noqa: BLE001 - a worker lost for good (KilledWorker), ...
                    summary = {"file": files[index], "traces": None, "seconds": None, "status": "failed",
                               "error": f"{type(error).__name__}: {error}",
                               "outputs": {k: str(p) for k, p in output_paths(out, files[index],
                                                                              output_format).items()}}
                summaries[index] = summary
                if bar is not None:
                    bar.update()
                    bar.set_postfix_str(os.path.basename(summary["file"]))
                elif callable(progress):
                    progress(summary)
        except BaseException:
            client.cancel(list(futures))
            raise
        finally:
            if bar is not None:
                bar.close()
    _sweep(out, files, output_format)
    return summaries


# ---- the command ------------------------------------------------------------------------------------------

def table(summaries):
    """The final table: file, traces, seconds, status, and the error of each failed file."""
    columns = ("file", "traces", "seconds", "status")
    rows = [{"file": os.path.basename(s["file"]), "traces": "-" if s["traces"] is None else str(s["traces"]),
             "seconds": "-" if s["seconds"] is None else f"{s['seconds']:.2f}", "status": s["status"]}
            for s in summaries]
    widths = {c: max([len(c)] + [len(r[c]) for r in rows]) for c in columns}
    lines = ["  ".join(c.ljust(widths[c]) for c in columns).rstrip()]
    for row, summary in zip(rows, summaries):
        line = "  ".join(row[c].ljust(widths[c]) for c in columns).rstrip()
        if summary.get("error"):
            line += f"  {summary['error']}"
        lines.append(line)
    return "\n".join(lines)


class BatchFailed(RuntimeError):
    """Some files failed; the table above names them."""


def _command(args):
    summaries = batch(args.patterns, args.recipe, args.out, scheduler=args.scheduler, workers=args.workers,
                      output_format=args.format, resume=not args.no_resume)
    print(table(summaries))
    failed = sum(s["status"] == "failed" for s in summaries)
    if failed:
        raise BatchFailed(f"{failed} of {len(summaries)} files failed")


def add_command(commands, common):
    """Add `orvek batch` to the command's subparsers."""
    sub = commands.add_parser(
        "batch", help="process a whole campaign, one task per file, on local workers or a Dask cluster",
        description="Process every file the patterns match with a recipe, one dask.distributed task per file, "
                    "writing <name>.nc (or .sgy), <name>.png and <name>.history.json into OUT. Files whose "
                    "outputs are complete for the same input and recipe are skipped, so a stopped run resumes.")
    sub.add_argument("patterns", nargs="+", metavar="PATTERN", help="survey files or globs ('**' descends)")
    sub.add_argument("--recipe", required=True, help="JSON recipe: a list of {\"op\": ..., \"parameters\": {...}}")
    sub.add_argument("--out", required=True, metavar="DIR", help="output folder (made if missing)")
    where = sub.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="a running dask.distributed scheduler, "
                                                              "e.g. tcp://host:8786")
    where.add_argument("--workers", type=int, metavar="N", help="local worker processes (default: one per core)")
    sub.add_argument("--format", choices=OUTPUT_FORMATS, default="nc", help="processed file format (default nc)")
    sub.add_argument("--no-resume", action="store_true", help="process every file, even those already done")
    common(sub, header=False)
    sub.set_defaults(run=_command)
    return sub
