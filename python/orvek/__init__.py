"""orvek: radar and magnetometry surveys as labelled arrays, processed by orvek_core's kernels."""
from ._io import SurveyError, open
from ._process import process, recipe_from_history, history_of
from ._write import write

try:
    from . import profile
except ImportError:  # the whole-profile kernels come with the native profile module
    profile = None

__all__ = ["open", "write", "process", "recipe_from_history", "history_of", "SurveyError", "profile"]
