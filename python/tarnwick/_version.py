"""The package's version, written once: the CMake project's, project(TarnwickHTTP VERSION ...)
in the top CMakeLists.txt.

In the source tree VERSION is None and the number is read from that file. An installed copy
has it written in: the build backend (build_backend/, for pip) and CMake's install rule (for
the Debian package) both replace the None below, taking the number from the same line.
"""

import os
import re

VERSION = None

_PROJECT = re.compile(r"^\s*project\s*\(\s*TarnwickHTTP\s[^)]*?\bVERSION\s+([0-9][0-9A-Za-z.]*)",
                      re.MULTILINE | re.IGNORECASE)


def project_version(cmakelists):
    """The VERSION of project(TarnwickHTTP ...) in the CMakeLists.txt at that path, or None when
    there is no such file or line."""
    try:
        with open(cmakelists, encoding="utf-8") as source:
            found = _PROJECT.search(source.read())
    except OSError:
        return None
    return found.group(1) if found else None


def _source_tree_version():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    return project_version(os.path.join(root, "CMakeLists.txt"))


__version__ = VERSION or _source_tree_version() or "0+unknown"
