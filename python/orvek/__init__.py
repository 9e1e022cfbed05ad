"""orvek: radar and magnetometry surveys as labelled arrays, processed by orvek_core's kernels."""
from . import steps
from ._io import SurveyError, open
from ._write import write
from .batch import batch
from .steps import RecipeError, history_of, process, recipe_from_history

try:
    from . import profile
except ImportError:  # the whole-profile kernels come with the native profile module
    profile = None

__all__ = ["open", "write", "process", "steps", "recipe_from_history", "history_of", "SurveyError",
           "RecipeError", "profile", "batch"]
