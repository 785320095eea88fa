"""Where the automation runtime was when this package was installed.

None in the source tree; pip install writes the full path of libtarnwickautomation.so.1 here when
TARNWICK_RUNTIME is set at install time (the package's build backend, build_backend/).
"""

RUNTIME = None
