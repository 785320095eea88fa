"""The package's build backend (PEP 517): the standard library alone, so that pip installs the
package without a network and without setuptools or wheel in the environment.

The wheel holds tarnwick/*.py as they are, except tarnwick/_config.py: when TARNWICK_RUNTIME is
set while the wheel is built (pip install runs this), its full path is written there, and the
installed package loads the runtime from it. A TARNWICK_RUNTIME naming no file fails the build.

An editable wheel (PEP 660, `pip install -e ./python`) holds no module of the package: a .pth
file imports a small finder that serves the name `tarnwick` from this source tree (and nothing
else of the folder: its tests and this backend stay out of sys.path), and the runtime path given
at install time from the finder in place of the source's tarnwick/_config.py.
"""

import base64
import hashlib
import io
import os
import pathlib
import re
import tarfile
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
PACKAGE = "tarnwick"
# Fixed times, so that the same sources give the same archives.
_ZIP_TIME = (1980, 1, 1, 0, 0, 0)


def _project():
    """name, version, description and requires-python of pyproject.toml's [project] table."""
    text = (ROOT / "pyproject.toml").read_text(encoding="utf-8")
    try:
        import tomllib
        return tomllib.loads(text)["project"]
    except ImportError:  # before Python 3.11: the table holds plain "key = string" lines only
        table = re.search(r"^\[project\]\s*$(.*?)(?=^\[|\Z)", text, re.M | re.S).group(1)
        return dict(re.findall(r'^([\w-]+)\s*=\s*"([^"]*)"\s*$', table, re.M))


def _install_time_runtime():
    """The full path TARNWICK_RUNTIME names while the wheel is built, or None when it is unset."""
    runtime = os.environ.get("TARNWICK_RUNTIME")
    if not runtime:
        return None
    runtime = os.path.abspath(runtime)
    if not os.path.isfile(runtime):
        raise RuntimeError("TARNWICK_RUNTIME names no file: %s" % runtime)
    return runtime


def _config_source():
    runtime = _install_time_runtime()
    source = (ROOT / PACKAGE / "_config.py").read_text(encoding="utf-8")
    if not runtime:
        return source
    return re.sub(r"^RUNTIME = None$", "RUNTIME = %r" % runtime, source, count=1, flags=re.M)


def _package_files():
    """Archive name -> bytes of the package's modules."""
    files = {}
    for path in sorted((ROOT / PACKAGE).glob("*.py")):
        files["%s/%s" % (PACKAGE, path.name)] = path.read_bytes()
    files["%s/_config.py" % PACKAGE] = _config_source().encode("utf-8")
    return files


def _metadata(project):
    lines = ["Metadata-Version: 2.1", "Name: %s" % project["name"],
             "Version: %s" % project["version"]]
    if project.get("description"):
        lines.append("Summary: %s" % project["description"])
    if project.get("requires-python"):
        lines.append("Requires-Python: %s" % project["requires-python"])
    return ("\n".join(lines) + "\n").encode("utf-8")


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


# The finder of an editable install; %(package)r, %(source)r and %(runtime)r are filled in.
_EDITABLE_FINDER = '''"""Serves the package %(package)s from its source tree (an editable install)."""
import importlib.abc
import importlib.machinery
import importlib.util
import sys

PACKAGE = %(package)r
SOURCE = %(source)r
RUNTIME = %(runtime)r


class _ConfigLoader(importlib.abc.Loader):
    """The package's _config module with the runtime path given at install time."""

    def create_module(self, module_spec):
        return None

    def exec_module(self, module):
        module.RUNTIME = RUNTIME


class _Finder(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path=None, target=None):
        if name == PACKAGE:
            return importlib.util.spec_from_file_location(
                name, SOURCE + "/__init__.py", submodule_search_locations=[SOURCE])
        if name == PACKAGE + "._config" and RUNTIME is not None:
            return importlib.machinery.ModuleSpec(name, _ConfigLoader(), origin=SOURCE + "/_config.py")
        return None


# The .pth file imports this module once, when the interpreter starts.
sys.meta_path.insert(0, _Finder())
'''


def _write_wheel(wheel_directory, project, files):
    """Adds the dist-info files to files (archive name -> bytes) and writes the wheel."""
    name, version = project["name"], project["version"]
    dist_info = "%s-%s.dist-info" % (name, version)
    files[dist_info + "/METADATA"] = _metadata(project)
    files[dist_info + "/WHEEL"] = (
        b"Wheel-Version: 1.0\nGenerator: tarnwick_build\nRoot-Is-Purelib: true\n"
        b"Tag: py3-none-any\n")
    record = [_record_line(n, d) for n, d in files.items()] + [dist_info + "/RECORD,,"]
    files[dist_info + "/RECORD"] = ("\n".join(record) + "\n").encode("utf-8")
    wheel_name = "%s-%s-py3-none-any.whl" % (name, version)
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w",
                         zipfile.ZIP_DEFLATED) as wheel:
        for archive_name, data in files.items():
            info = zipfile.ZipInfo(archive_name, _ZIP_TIME)
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    return wheel_name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory, _project(), _package_files())


def get_requires_for_build_editable(config_settings=None):
    return []


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    """A wheel that leaves the package in this source tree: edits there take effect at once."""
    finder = "_%s_editable" % PACKAGE
    source = _EDITABLE_FINDER % {"package": PACKAGE, "source": str(ROOT / PACKAGE),
                                 "runtime": _install_time_runtime()}
    files = {finder + ".py": source.encode("utf-8"),
             finder + ".pth": ("import %s\n" % finder).encode("utf-8")}
    return _write_wheel(wheel_directory, _project(), files)


def build_sdist(sdist_directory, config_settings=None):
    """The sources (pyproject.toml, this backend, the package), from which build_wheel runs
    again."""
    project = _project()
    base = "%s-%s" % (project["name"], project["version"])
    members = {"PKG-INFO": _metadata(project),
               "pyproject.toml": (ROOT / "pyproject.toml").read_bytes(),
               "build_backend/tarnwick_build.py": pathlib.Path(__file__).read_bytes()}
    for path in sorted((ROOT / PACKAGE).glob("*.py")):
        members["%s/%s" % (PACKAGE, path.name)] = path.read_bytes()
    sdist_name = base + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, sdist_name), "w:gz",
                      format=tarfile.PAX_FORMAT) as sdist:
        for member_name, data in members.items():
            info = tarfile.TarInfo("%s/%s" % (base, member_name))
            info.size = len(data)
            info.mode = 0o644
            sdist.addfile(info, io.BytesIO(data))
    return sdist_name
