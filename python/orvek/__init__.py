"""orvek: radar and magnetometry surveys as labelled arrays, processed by orvek_core's kernels.

Importing ``orvek`` imports NumPy (supported: ``numpy>=1.26,<3``; 1.26 exists only for
CPython 3.12); ``orvek_core`` itself stays free of it. ``orvek.profile`` runs the
processing routines over whole profiles. ``InternalFault`` is the very class that
``orvek_core`` raises for a broken internal invariant, so ``except orvek.InternalFault``
catches a fault from either module.
"""
import numpy  # noqa: F401  (every public function works on its arrays)

from . import profile, steps
from ._io import SurveyError, open
from ._profile import InternalFault
from ._write import write
from .batch import batch
from .steps import RecipeError, history_of, process, recipe_from_history

__all__ = ["open", "write", "process", "steps", "recipe_from_history", "history_of", "SurveyError",
           "RecipeError", "profile", "batch", "InternalFault"]
