"""Makes the package importable from the checkout; the libraries are found
through GRAMCHOL_BUILD, else the checkout's build/ folder."""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
