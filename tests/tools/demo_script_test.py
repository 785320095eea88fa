#!/usr/bin/env python3
"""scripts/demo.sh with the tools of an existing build, without a display:

    demo_script_test.py --demo scripts/demo.sh --build BUILD_DIR

- headless: it mirrors the demo page with the command-line host, exits 0, registers nothing in
  the user's registry ($XDG_DATA_HOME and $HOME point at empty folders) and leaves nothing in
  $TMPDIR and no nginx behind;
- --serve: it serves the site until interrupted (SIGINT to its process group, as Ctrl-C sends),
  prints an export line naming a registry inside its own folder that holds the component, and
  then cleans up the same way.
"""
import argparse
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

MIRRORED = ["./index.htm", "./index_Figs/menu.htm", "./index_Figs/welcome.htm",
            "./index_Figs/welcome_Figs/back.png", "./index_Figs/welcome_Figs/dot.png",
            "./index_Figs/welcome_Figs/logo.png"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def everything_under(folder):
    found = []
    for base, dirs, files in os.walk(folder):
        found += [os.path.join(base, name) for name in dirs + files]
    return sorted(found)


class Sandbox:
    """Empty TMPDIR, XDG_DATA_HOME and HOME for one run of the script."""

    def __init__(self, root, build):
        self.tmp = os.path.join(root, "tmp")
        self.home = os.path.join(root, "home")
        self.data = os.path.join(root, "data")
        for folder in (self.tmp, self.home, self.data):
            os.mkdir(folder)
        self.port = free_port()
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "TARNWICK_REGISTRY")}
        self.env.update(TMPDIR=self.tmp, HOME=self.home, XDG_DATA_HOME=self.data,
                        TARNWICK_DEMO_BUILD=build, TARNWICK_DEMO_PORT=str(self.port))

    def left_behind(self):
        """Problems found after the script ended."""
        problems = []
        for folder in (self.tmp, self.home, self.data):
            if everything_under(folder):
                problems.append("left behind: %s" % ", ".join(everything_under(folder)))
        if accepts(self.port):
            problems.append("something still listens on port %d" % self.port)
        return problems


def headless(demo, build, root):
    box = Sandbox(root, build)
    run = subprocess.run(["bash", demo], env=box.env, stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=120)
    problems = []
    if run.returncode != 0:
        problems.append("exit status %d" % run.returncode)
    lines = run.stdout.splitlines()
    if "Result=0" not in lines:
        problems.append("the command-line host did not report Result=0")
    saved = [line for line in lines if line.startswith("./")]
    if saved != MIRRORED:
        problems.append("mirrored %s, expected %s" % (saved, MIRRORED))
    problems += box.left_behind()
    return problems, run.stdout + run.stderr


def serving(demo, build, root):
    box = Sandbox(root, build)
    proc = subprocess.Popen(["bash", demo, "--serve"], env=box.env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            start_new_session=True)
    problems = []
    output = []
    export = None
    try:
        for line in proc.stdout:
            output.append(line)
            if line.strip().startswith("export PATH="):
                export = line
                break
        if export is None:
            problems.append("no export line")
        else:
            registry = re.search(r'TARNWICK_REGISTRY="([^"]+)"', export)
            if not registry:
                problems.append("the export line names no registry")
            else:
                path = registry.group(1)
                if not path.startswith(box.tmp + os.sep):
                    problems.append("registry %s is not in the demo's own folder" % path)
                elif "Tarnwick.HTTP.1" not in open(path, errors="replace").read():
                    problems.append("registry %s does not hold Tarnwick.HTTP.1" % path)
            if not accepts(box.port):
                problems.append("nothing serves port %d" % box.port)
        os.killpg(proc.pid, signal.SIGINT)
        rest, _ = proc.communicate(timeout=30)
        output.append(rest)
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
    if proc.returncode != 130:
        problems.append("exit status %d after SIGINT, expected 130" % proc.returncode)
    # The script's own cleanup is done when it exits; nginx may take a moment to close.
    deadline = time.monotonic() + 10
    while accepts(box.port) and time.monotonic() < deadline:
        time.sleep(0.05)
    problems += box.left_behind()
    return problems, "".join(output)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--demo", required=True)
    parser.add_argument("--build", required=True)
    opts = parser.parse_args()
    failures = 0
    for name, case in (("HeadlessRunCleansUp", headless), ("ServeUntilInterrupted", serving)):
        with tempfile.TemporaryDirectory(prefix="tarnwick-demo-test-") as root:
            problems, output = case(opts.demo, opts.build, root)
        print("[%s] %s" % ("FAILED" if problems else "ok", name))
        for problem in problems:
            print("    " + problem)
        if problems:
            failures += 1
            print("    output of the script:\n" + output)
    print("%d passed, %d failed" % (2 - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
