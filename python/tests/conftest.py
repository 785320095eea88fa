"""pytest: the package is imported from this source tree (ctest sets PYTHONPATH instead; a test
that runs the modules against an installed copy runs them without pytest)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
