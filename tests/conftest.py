import os
import sys

# Tests import the in-tree build (python/zor_pux) unless an installed package is asked for.
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))
