"""The distribution's version is written once, in pyproject.toml; everything that reports it reads it."""
import importlib.metadata
import pathlib
import tomllib

import pytest

from orvek import cli

PYPROJECT = pathlib.Path(__file__).resolve().parent.parent / "pyproject.toml"


def declared_version():
    return tomllib.loads(PYPROJECT.read_text())["project"]["version"]


def test_installed_distribution_has_the_declared_version():
    assert importlib.metadata.version("orvek_core") == declared_version()


def test_command_reports_the_declared_version(capsys):
    with pytest.raises(SystemExit) as exit_:
        cli.build_parser().parse_args(["--version"])
    assert exit_.value.code == 0
    assert capsys.readouterr().out == f"orvek {declared_version()}\n"

