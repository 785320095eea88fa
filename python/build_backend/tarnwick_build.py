"""The package's build backend (PEP 517): the standard library alone, so that pip installs the
package without a network and without setuptools or wheel in the environment.

The version is the CMake project's (tarnwick/_version.py reads it from the top CMakeLists.txt;
a source archive carries it written into that file). The wheel holds tarnwick/*.py and py.typed
as they are, except tarnwick/_version.py (the version written in) and tarnwick/_config.py: when
TARNWICK_RUNTIME is set while the wheel is built (pip install runs this), its full path is
written there, and the installed package loads the runtime from it. A TARNWICK_RUNTIME naming no
file fails the build.

Such a wheel holds a path of one machine, so it is not the wheel of the release: its version
carries a PEP 440 local label, 1.0.0+runtime.<first 8 hex digits of the path's SHA-256>, and so
does its file name. It can never be taken for (or cached as, or uploaded in place of) the clean
tarnwick-1.0.0-py3-none-any.whl, two different paths give two different names, and it still
satisfies "tarnwick==1.0.0" (a local label does not count in that comparison). Package indexes
refuse local labels, which is right for a wheel that works on one machine only.

An editable wheel (PEP 660, `pip install -e ./python`) holds no module of the package: a .pth
file imports a small finder that serves the name `tarnwick` from this source tree (and nothing
else of the folder: its tests and this backend stay out of sys.path), and the runtime path given
at install time from the finder in place of the source's tarnwick/_config.py.
"""

import base64
import hashlib
import importlib.util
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


def _toml_value(text):
    """A value of the [project] table as written there: a string, an array of strings or an
    inline table of strings (enough for pyproject.toml before Python 3.11's tomllib)."""
    text = text.strip()
    if text.startswith("["):
        return re.findall(r'"([^"]*)"', text)
    if text.startswith("{"):
        return dict(re.findall(r'([\w-]+)\s*=\s*"([^"]*)"', text))
    return text.strip('"')


def _version_module():
    """tarnwick/_version.py, run from its file (the package itself is not imported)."""
    found = importlib.util.spec_from_file_location("_tarnwick_version", ROOT / PACKAGE / "_version.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def _project(with_runtime=True):
    """pyproject.toml's [project] table, with the version filled in (the CMake project's, or the
    one written into a source archive's tarnwick/_version.py), plus a local label when a runtime
    path is written into the package."""
    text = (ROOT / "pyproject.toml").read_text(encoding="utf-8")
    try:
        import tomllib
        project = tomllib.loads(text)["project"]
    except ImportError:  # before Python 3.11: one "key = value" per line
        table = re.search(r"^\[project\]\s*$(.*?)(?=^\[|\Z)", text, re.M | re.S).group(1)
        project = {key: _toml_value(value)
                   for key, value in re.findall(r"^([\w-]+)\s*=\s*(.+?)\s*$", table, re.M)}
    module = _version_module()
    version = module.VERSION or module.project_version(ROOT.parent / "CMakeLists.txt")
    if not version:
        raise RuntimeError("no version: neither %s nor tarnwick/_version.py names one"
                           % (ROOT.parent / "CMakeLists.txt"))
    version = version.split("+")[0]
    runtime = _install_time_runtime() if with_runtime else None
    if runtime:
        version += "+runtime." + hashlib.sha256(os.fsencode(runtime)).hexdigest()[:8]
    project["version"] = version
    return project


def _license_file():
    """The licence text: beside pyproject.toml in a source archive, at the repository's root in
    the source tree."""
    for path in (ROOT / "LICENSE", ROOT.parent / "LICENSE"):
        if path.is_file():
            return path.read_bytes()
    raise RuntimeError("LICENSE not found beside %s or above it" % ROOT)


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


def _version_source(version):
    source = (ROOT / PACKAGE / "_version.py").read_text(encoding="utf-8")
    return re.sub(r"^VERSION = .*$", "VERSION = %r" % version, source, count=1, flags=re.M)


def _package_sources():
    """Archive name -> bytes of the package's files as they are in the source tree."""
    return {"%s/%s" % (PACKAGE, path.name): path.read_bytes()
            for path in sorted((ROOT / PACKAGE).iterdir())
            if path.suffix == ".py" or path.name == "py.typed"}


def _package_files(project):
    """Archive name -> bytes of the package's files in a wheel."""
    files = _package_sources()
    files["%s/_version.py" % PACKAGE] = _version_source(project["version"]).encode("utf-8")
    files["%s/_config.py" % PACKAGE] = _config_source().encode("utf-8")
    return files


def _metadata(project):
    lines = ["Metadata-Version: 2.1", "Name: %s" % project["name"],
             "Version: %s" % project["version"]]
    if project.get("description"):
        lines.append("Summary: %s" % project["description"])
    licence = project.get("license")
    if isinstance(licence, dict) and licence.get("text"):
        lines.append("License: %s" % licence["text"])
    for classifier in project.get("classifiers", []):
        lines.append("Classifier: %s" % classifier)
    if project.get("requires-python"):
        lines.append("Requires-Python: %s" % project["requires-python"])
    readme = project.get("readme")
    body = ""
    if readme:
        lines.append("Description-Content-Type: %s" % (
            "text/markdown" if readme.endswith(".md") else "text/plain"))
        body = "\n" + (ROOT / readme).read_text(encoding="utf-8")
    return ("\n".join(lines) + "\n" + body).encode("utf-8")


def _dist_info(project):
    """Archive name -> bytes of the .dist-info files other than RECORD."""
    dist_info = "%s-%s.dist-info" % (project["name"], project["version"])
    return {dist_info + "/METADATA": _metadata(project),
            dist_info + "/LICENSE": _license_file(),
            dist_info + "/WHEEL": (b"Wheel-Version: 1.0\nGenerator: tarnwick_build\n"
                                   b"Root-Is-Purelib: true\nTag: py3-none-any\n")}


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    """Writes the wheel's .dist-info folder (without RECORD) into metadata_directory; CMake's
    install rule installs the same folder beside the package."""
    files = _dist_info(_project())
    for name, data in files.items():
        path = pathlib.Path(metadata_directory) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    return next(iter(files)).split("/")[0]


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
    files.update(_dist_info(project))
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
    project = _project()
    return _write_wheel(wheel_directory, project, _package_files(project))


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
    project = _project(with_runtime=False)
    base = "%s-%s" % (project["name"], project["version"])
    members = {"PKG-INFO": _metadata(project),
               "pyproject.toml": (ROOT / "pyproject.toml").read_bytes(),
               "LICENSE": _license_file(),
               "build_backend/tarnwick_build.py": pathlib.Path(__file__).read_bytes()}
    if project.get("readme"):
        members[project["readme"]] = (ROOT / project["readme"]).read_bytes()
    members.update(_package_sources())
    # The archive has no CMakeLists.txt beside it: the version travels written in.
    members["%s/_version.py" % PACKAGE] = _version_source(project["version"]).encode("utf-8")
    sdist_name = base + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, sdist_name), "w:gz",
                      format=tarfile.PAX_FORMAT) as sdist:
        for member_name, data in members.items():
            info = tarfile.TarInfo("%s/%s" % (base, member_name))
            info.size = len(data)
            info.mode = 0o644
            sdist.addfile(info, io.BytesIO(data))
    return sdist_name
