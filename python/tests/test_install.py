#!/usr/bin/env python3
"""`pip install ./python` into a fresh virtual environment, offline, and the installed package
finding the runtime: through TARNWICK_RUNTIME, through the path configured at install time,
installed from the source archive the build backend makes, and installed editable (`-e`)."""

import email.parser
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

import support

registry = None

SHOW = """
import json, os, tarnwick
with tarnwick.Dispatch("Tarnwick.HTTP.1") as http:
    port = http.Port
print(json.dumps({"file": tarnwick.__file__, "runtime": os.path.realpath(tarnwick.runtime_path()),
                  "port": port}))
"""


def setUpModule():
    global registry
    registry = support.PrivateRegistry()


def tearDownModule():
    registry.close()


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="tarnwick-venv-")
        cls.venv = os.path.join(cls.folder.name, "venv")
        subprocess.run([sys.executable, "-m", "venv", cls.venv], check=True,
                       capture_output=True, timeout=300)
        cls.python = os.path.join(cls.venv, "bin", "python")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def environment(self, runtime):
        env = support.python_environment()  # the source folder stays out of sys.path
        env.pop("TARNWICK_RUNTIME", None)
        if runtime:
            env["TARNWICK_RUNTIME"] = runtime
        return env

    def pip_install(self, what, runtime=None, editable=False):
        # --no-index: nothing may come from the network.
        return subprocess.run(
            [self.python, "-m", "pip", "install", "--no-index", "--no-cache-dir",
             "--disable-pip-version-check", "--force-reinstall"] + (["-e"] if editable else [])
            + [what],
            env=self.environment(runtime), cwd=self.folder.name, capture_output=True,
            text=True, timeout=300)

    def installed(self, runtime=None):
        """What the venv's interpreter imports and loads, run outside the source tree."""
        done = subprocess.run([self.python, "-c", SHOW], env=self.environment(runtime),
                              cwd=self.folder.name, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout)

    def assert_from_the_venv(self, shown):
        self.assertTrue(shown["file"].startswith(self.venv + os.sep), shown["file"])
        self.assertEqual(shown["runtime"], os.path.realpath(support.RUNTIME))
        self.assertEqual(shown["port"], 80, "the object was created and called")

    def test_the_installed_package_finds_the_runtime_through_tarnwick_runtime(self):
        done = self.pip_install(support.PACKAGE_DIR)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assert_from_the_venv(self.installed(runtime=support.RUNTIME))

    def test_tarnwick_runtime_at_install_time_is_written_into_the_package(self):
        done = self.pip_install(support.PACKAGE_DIR, runtime=support.RUNTIME)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assert_from_the_venv(self.installed(runtime=None))

    def test_a_runtime_path_naming_no_file_fails_the_install(self):
        missing = os.path.join(self.folder.name, "no-such-runtime.so.1")
        done = self.pip_install(support.PACKAGE_DIR, runtime=missing)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn(missing, done.stdout + done.stderr)

    def test_an_editable_install_serves_the_package_from_the_source_tree(self):
        """pip install -e: tarnwick comes from the source folder, with the runtime path given at
        install time, and nothing else of that folder (its tests, the build backend) can be
        imported."""
        done = self.pip_install(support.PACKAGE_DIR, runtime=support.RUNTIME, editable=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        shown = self.installed(runtime=None)
        self.assertEqual(shown["file"], os.path.join(support.PACKAGE_DIR, "tarnwick", "__init__.py"))
        self.assertEqual(shown["runtime"], os.path.realpath(support.RUNTIME))
        self.assertEqual(shown["port"], 80, "the object was created and called")
        for other in ("tests", "build_backend", "tarnwick_build"):
            done = subprocess.run([self.python, "-c", "import " + other],
                                  env=self.environment(None), cwd=self.folder.name,
                                  capture_output=True, text=True, timeout=60)
            self.assertNotEqual(done.returncode, 0, other + " is importable")
            self.assertIn("ModuleNotFoundError", done.stderr, other)

    def test_the_source_archive_installs(self):
        archives = os.path.join(self.folder.name, "sdist")
        os.mkdir(archives)
        build = ("import sys; sys.path.insert(0, %r); import tarnwick_build; "
                 "print(tarnwick_build.build_sdist(%r))"
                 % (os.path.join(support.PACKAGE_DIR, "build_backend"), archives))
        done = subprocess.run([sys.executable, "-c", build], capture_output=True, text=True,
                              timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        archive = os.path.join(archives, done.stdout.strip())
        self.assertTrue(archive.endswith("tarnwick-%s.tar.gz" % support.PROJECT_VERSION), archive)
        done = self.pip_install(archive)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assert_from_the_venv(self.installed(runtime=support.RUNTIME))

    def test_the_package_tests_pass_against_the_installed_package(self):
        """The calls-by-name tests, run by the venv's interpreter: tarnwick comes from the venv,
        not from the source tree (the tests' own folder holds only the tests)."""
        done = self.pip_install(support.PACKAGE_DIR)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        check = ("import sys, tarnwick; sys.exit(0 if tarnwick.__file__.startswith(%r) else 1)"
                 % (self.venv + os.sep))
        done = subprocess.run([self.python, "-c", check], env=self.environment(support.RUNTIME),
                              cwd=self.folder.name, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, "tarnwick is not imported from the venv")
        tests = os.path.dirname(os.path.abspath(__file__))
        done = subprocess.run([self.python, os.path.join(tests, "test_dispatch.py")],
                              env=self.environment(support.RUNTIME), cwd=self.folder.name,
                              capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout[-4000:] + done.stderr[-4000:])
        self.assertRegex(done.stderr, r"\nOK")

    def test_the_metadata_holds_the_licence_and_the_long_description(self):
        done = self.pip_install(support.PACKAGE_DIR)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        show = subprocess.run([self.python, "-m", "pip", "show", "--disable-pip-version-check",
                               "tarnwick"], env=self.environment(None), capture_output=True,
                              text=True, timeout=120)
        self.assertIn("\nLicense: MIT\n", show.stdout)
        self.assertIn("\nVersion: %s\n" % support.PROJECT_VERSION, show.stdout)
        code = ("import importlib.metadata as m, json; d = m.distribution('tarnwick'); "
                "print(json.dumps([d.metadata['Description-Content-Type'], d.metadata.get_payload(),"
                " d.read_text('LICENSE'), sorted(str(f) for f in d.files)]))")
        done = subprocess.run([self.python, "-c", code], env=self.environment(None),
                              cwd=self.folder.name, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        content_type, description, licence, files = json.loads(done.stdout)
        self.assertEqual(content_type, "text/markdown")
        self.assertIn("tarnwick.Dispatch(\"Tarnwick.HTTP.1\")", description)
        self.assertIn("MIT License", licence)
        self.assertIn("tarnwick/py.typed", files)

    @unittest.skipUnless(shutil.which("mypy"), "mypy is not installed (Debian: apt install mypy)")
    def test_mypy_sees_the_types_of_the_installed_package(self):
        done = self.pip_install(support.PACKAGE_DIR)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        good = ("import tarnwick\n\n"
                "class Handler:\n    def OnProgress(self, received: float, total: float) -> None:\n"
                "        pass\n\n"
                "with tarnwick.Dispatch('Tarnwick.HTTP.1') as http:\n"
                "    http.Port = 8080\n"
                "    result: int = http.GetHttpFile('127.0.0.1', '/a', 'a', '', '')\n"
                "    handler: Handler = tarnwick.WithEvents(http, Handler)\n"
                "try:\n    tarnwick.Dispatch('{00000000-0000-0000-0000-000000000000}')\n"
                "except tarnwick.AutomationError as error:\n    code: int = error.hresult\n"
                "version: str = tarnwick.__version__\n")
        rows = [("a correct script", good, 0, ["Success"]),
                ("wrong types", "import tarnwick\ntarnwick.Dispatch(42)\n"
                 "handler: int = tarnwick.WithEvents(tarnwick.Dispatch('x'), str)\n"
                 "tarnwick.no_such_function()\n", 1,
                 ['Argument 1 to "Dispatch" has incompatible type "int"; expected "str"',
                  'Incompatible types in assignment (expression has type "str", variable has '
                  'type "int")', 'Module has no attribute "no_such_function"'])]
        for what, script, status, expected in rows:
            with self.subTest(what):
                path = os.path.join(self.folder.name, "user_script.py")
                with open(path, "w") as out:
                    out.write(script)
                done = subprocess.run(
                    ["mypy", "--strict", "--no-incremental", "--python-executable", self.python,
                     path], env=self.environment(None), cwd=self.folder.name,
                    capture_output=True, text=True, timeout=300)
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                for text in expected:
                    self.assertIn(text, done.stdout)
                self.assertNotIn("missing library stubs or py.typed marker", done.stdout)


class SystemLayout(unittest.TestCase):
    """CMake's install rule for the component python3-tarnwick (the Debian package's files):
    the package in lib/python3/dist-packages, found by the system's Python with no variable."""

    @unittest.skipUnless(support.BUILD_DIR and shutil.which("cmake"),
                         "needs the CMake build the libraries come from")
    def test_the_install_rule_installs_the_whole_package_with_its_version(self):
        folder = tempfile.TemporaryDirectory(prefix="tarnwick-destdir-")
        self.addCleanup(folder.cleanup)
        done = subprocess.run(["cmake", "--install", support.BUILD_DIR,
                               "--component", "python3-tarnwick"],
                              env=dict(os.environ, DESTDIR=folder.name), capture_output=True,
                              text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        [site] = [root for root, dirs, _ in os.walk(folder.name) if "tarnwick" in dirs]
        self.assertTrue(site.endswith(os.path.join("lib", "python3", "dist-packages")), site)
        version = support.PROJECT_VERSION
        source = sorted(n for n in os.listdir(os.path.join(support.PACKAGE_DIR, "tarnwick"))
                        if n.endswith(".py") or n == "py.typed")
        self.assertEqual(sorted(os.listdir(os.path.join(site, "tarnwick"))), source)
        self.assertEqual(sorted(os.listdir(site)),
                         ["tarnwick", "tarnwick-%s.dist-info" % version])
        # The runtime as the system's loader finds it (here through LD_LIBRARY_PATH, for the
        # Debian package through its cache), no TARNWICK_RUNTIME.
        env = support.python_environment()
        env.pop("TARNWICK_RUNTIME", None)
        env.update(PYTHONPATH=site, LD_LIBRARY_PATH=os.path.dirname(support.RUNTIME))
        code = ("import importlib.metadata as m, json, os, tarnwick\n"
                "with tarnwick.Dispatch('Tarnwick.HTTP.1') as http:\n    port = http.Port\n"
                "print(json.dumps([tarnwick.__file__, tarnwick.__version__, m.version('tarnwick'),"
                " m.metadata('tarnwick')['License'], os.path.realpath(tarnwick.runtime_path()),"
                " port]))")
        done = subprocess.run([sys.executable, "-c", code], env=env, cwd=folder.name,
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(json.loads(done.stdout),
                         [os.path.join(site, "tarnwick", "__init__.py"), version, version, "MIT",
                          os.path.realpath(support.RUNTIME), 80])


class Wheels(unittest.TestCase):
    """What the build backend makes: named by the CMake project's version, and a wheel with a
    runtime path written in never under a clean wheel's name."""

    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="tarnwick-wheels-")
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def backend(self, root, hook, target, runtime=None):
        """Runs build_wheel or build_sdist of the backend in root (a copy of python/)."""
        env = support.python_environment()
        env.pop("TARNWICK_RUNTIME", None)
        if runtime:
            env["TARNWICK_RUNTIME"] = runtime
        os.makedirs(target, exist_ok=True)
        code = ("import sys; sys.path.insert(0, 'build_backend'); import tarnwick_build; "
                "print(tarnwick_build.%s(%r))" % (hook, target))
        done = subprocess.run([sys.executable, "-c", code], cwd=root, env=env,
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return os.path.join(target, done.stdout.strip())

    def project_copy(self, version):
        """The package's sources beside a CMakeLists.txt of that project version."""
        root = os.path.join(self.folder, "checkout-" + version)
        shutil.copytree(support.PACKAGE_DIR, os.path.join(root, "python"),
                        ignore=shutil.ignore_patterns("tests", "__pycache__"))
        with open(os.path.join(root, "CMakeLists.txt"), "w") as out:
            out.write("cmake_minimum_required(VERSION 3.25)\n"
                      "project(TarnwickHTTP VERSION %s LANGUAGES C CXX)\n" % version)
        shutil.copy(os.path.join(os.path.dirname(support.PACKAGE_DIR), "LICENSE"), root)
        return os.path.join(root, "python")

    @staticmethod
    def wheel_contents(path):
        with zipfile.ZipFile(path) as wheel:
            names = wheel.namelist()
            metadata = next(n for n in names if n.endswith(".dist-info/METADATA"))
            return (email.parser.Parser().parsestr(wheel.read(metadata).decode()),
                    wheel.read("tarnwick/_version.py").decode(),
                    wheel.read("tarnwick/_config.py").decode(), names)

    def test_a_version_bump_in_cmake_reaches_every_name_and_file(self):
        source = self.project_copy("7.8.9")
        wheel = self.backend(source, "build_wheel", os.path.join(self.folder, "dist"))
        self.assertEqual(os.path.basename(wheel), "tarnwick-7.8.9-py3-none-any.whl")
        metadata, version_file, config, names = self.wheel_contents(wheel)
        self.assertEqual(metadata["Version"], "7.8.9")
        self.assertEqual(metadata["License"], "MIT")
        self.assertIn("VERSION = '7.8.9'", version_file)
        self.assertIn("\nRUNTIME = None\n", config)
        self.assertIn("tarnwick-7.8.9.dist-info/LICENSE", names)
        self.assertIn("tarnwick/py.typed", names)
        # The source archive carries the version: built again without the CMakeLists.txt.
        sdist = self.backend(source, "build_sdist", os.path.join(self.folder, "sdist"))
        self.assertEqual(os.path.basename(sdist), "tarnwick-7.8.9.tar.gz")
        unpacked = os.path.join(self.folder, "unpacked")
        shutil.unpack_archive(sdist, unpacked)
        again = self.backend(os.path.join(unpacked, "tarnwick-7.8.9"), "build_wheel",
                             os.path.join(self.folder, "dist-again"))
        self.assertEqual(os.path.basename(again), "tarnwick-7.8.9-py3-none-any.whl")
        # The source tree's package says the same.
        done = subprocess.run([sys.executable, "-c", "import tarnwick; print(tarnwick.__version__)"],
                              cwd=source, env=support.python_environment(), capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(done.stdout.strip(), "7.8.9", done.stderr)

    def test_a_wheel_with_a_runtime_path_is_named_apart_from_the_clean_one(self):
        other = os.path.join(self.folder, "elsewhere", os.path.basename(support.RUNTIME))
        os.makedirs(os.path.dirname(other))
        shutil.copy(support.RUNTIME, other)
        version = support.PROJECT_VERSION
        wheels = {}
        for what, runtime in (("clean", None), ("built", support.RUNTIME), ("copy", other)):
            path = self.backend(support.PACKAGE_DIR, "build_wheel",
                                os.path.join(self.folder, what), runtime)
            metadata, version_file, config, _ = self.wheel_contents(path)
            name = os.path.basename(path)
            wheels[what] = name
            with self.subTest(what):
                if runtime is None:
                    self.assertEqual(name, "tarnwick-%s-py3-none-any.whl" % version)
                    self.assertIn("\nRUNTIME = None\n", config)
                else:
                    self.assertRegex(name, r"^tarnwick-%s\+runtime\.[0-9a-f]{8}-py3-none-any\.whl$"
                                     % version.replace(".", r"\."))
                    self.assertIn("RUNTIME = %r" % os.path.abspath(runtime), config)
                self.assertEqual(metadata["Version"], name.split("-")[1])
                self.assertIn("VERSION = %r" % metadata["Version"], version_file)
        self.assertEqual(len(set(wheels.values())), 3, wheels)


if __name__ == "__main__":
    unittest.main(verbosity=2)
