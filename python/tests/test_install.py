#!/usr/bin/env python3
"""`pip install ./python` into a fresh virtual environment, offline, and the installed package
finding the runtime: through TARNWICK_RUNTIME, through the path configured at install time,
installed from the source archive the build backend makes, and installed editable (`-e`)."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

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
        self.assertTrue(archive.endswith("tarnwick-1.0.0.tar.gz"), archive)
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
