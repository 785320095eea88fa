#!/usr/bin/env python3
"""Runs the shell examples of README.md against the demo site and compares their output.

    readme_examples_test.py --readme README.md --serve scripts/demo-site.sh \\
        --tarnwick TARNWICK --register TARNWICK_REGISTER --library libTarnwickHTTP.so \\
        --site demo/site

The examples are the block between the README's "<!-- examples:" and "<!-- end of examples -->"
lines: each indented "$ tarnwick ..." line is a command, the indented lines after it are its
expected standard output, line for line. The site is served the way scripts/demo.sh serves it
(scripts/demo-site.sh) on a free port, which stands in for the README's port 8080; the component
is registered in a registry of the test's own. Each command runs in one scratch folder, so a
relative file name lands there; a file that a command saves from the site (GetHttpFile's
destination, --out of GetHttpFileIntoVar) must hold the site file's bytes, and PostHttpFile's
reply file must hold the posted data (the demo site echoes it).
"""
import argparse
import os
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import time

BEGIN = "<!-- examples:"
END = "<!-- end of examples -->"
README_PORT = "8080"
# tarnwick's options without a value, which may stand before the member.
FLAG_OPTIONS = ("--fail", "--progress", "--quiet")


def examples(text):
    """[(line number, argv, expected stdout lines)] of the README's example block."""
    lines = text.splitlines()
    starts = [i for i, line in enumerate(lines) if line.startswith(BEGIN)]
    ends = [i for i, line in enumerate(lines) if line.startswith(END)]
    if len(starts) != 1 or len(ends) != 1 or ends[0] < starts[0]:
        raise ValueError("README.md needs exactly one example block: a line starting with %r, "
                         "then one starting with %r" % (BEGIN, END))
    found = []
    for number in range(starts[0] + 1, ends[0]):
        line = lines[number]
        if not line.strip():
            continue
        if not line.startswith("    "):
            raise ValueError("line %d: the example block holds only indented lines" % (number + 1))
        body = line[4:]
        if body.startswith("$ "):
            argv = shlex.split(body[2:])
            if not argv or argv[0] != "tarnwick":
                raise ValueError("line %d: an example command runs tarnwick" % (number + 1))
            found.append((number + 1, argv, []))
        elif not found:
            raise ValueError("line %d: output before the first command" % (number + 1))
        else:
            found[-1][2].append(body)
    if not found:
        raise ValueError("the example block holds no command")
    return found


def with_port(argv, port):
    """argv with the README's Port=8080 made the served port; the port appears nowhere else."""
    out = []
    for arg in argv:
        if arg == "Port=" + README_PORT:
            arg = "Port=%d" % port
        elif README_PORT in arg:
            raise ValueError("%r names port %s outside Port=%s" % (arg, README_PORT, README_PORT))
        out.append(arg)
    return out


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


def serve(script, work):
    """(process, port) of the demo site served by script; a port taken meanwhile is retried."""
    last = ""
    for _ in range(4):
        port = free_port()
        proc = subprocess.Popen(["bash", script, work, str(port)], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                start_new_session=True)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and proc.poll() is None and not accepts(port):
            time.sleep(0.05)
        if proc.poll() is None and accepts(port):
            return proc, port
        stop(proc)
        last = proc.stdout.read().decode(errors="replace")
        try:
            with open(os.path.join(work, "nginx", "error.log"), errors="replace") as f:
                last += f.read()
        except OSError:
            pass
        if "in use" not in last:
            break
    raise RuntimeError("the demo site did not start:\n" + last)


def stop(proc):
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def saved_file_checks(argv, site, folder):
    """[(saved file, site file it must equal or None, posted data or None)] for one command."""
    args = argv[1:]
    out_file = None
    rest = []
    i = 0
    while i < len(args):
        if args[i] in ("--set", "--get", "--out", "--progid") and i + 1 < len(args):
            if args[i] == "--out":
                out_file = args[i + 1]
            i += 2
            continue
        if args[i] in FLAG_OPTIONS:
            i += 1
            continue
        if args[i] == "--":
            i += 1
        rest = args[i:]
        break
    checks = []
    member, params = (rest[0], rest[1:]) if rest else ("", [])
    if member == "GetHttpFile" and len(params) >= 3:
        checks.append((params[2], os.path.join(site, params[1].lstrip("/")), None))
    if member == "GetHttpFileIntoVar" and out_file and len(params) >= 2:
        checks.append((out_file, os.path.join(site, params[1].lstrip("/")), None))
    if member == "PostHttpFile" and len(params) >= 4:
        checks.append((params[2], None, params[3].encode()))
    return [(os.path.join(folder, name), expected, posted) for name, expected, posted in checks]


REGISTER_BLOCK = "**Register** the component"
INSTALLED_REGISTER = "~/tarnwick/bin/tarnwick-register"
INSTALLED_LIBRARY = "~/tarnwick/lib/libTarnwickHTTP.so"


def register_block(text):
    """The commands of the README's block that registers the component: the indented lines of
    the first code block after the line that starts with REGISTER_BLOCK."""
    lines = text.splitlines()
    starts = [i for i, line in enumerate(lines) if line.startswith(REGISTER_BLOCK)]
    if len(starts) != 1:
        raise ValueError("README.md needs one line starting with %r" % REGISTER_BLOCK)
    commands = []
    for line in lines[starts[0] + 1:]:
        if line.startswith("    "):
            commands.append(line[4:])
        elif commands:
            break
    return commands


def check_register_block(text, opts, work):
    """Runs the README's two registering commands as they stand (with this build's tool and
    library for the installed ones) and checks that they registered the component in a private
    folder, one that the registry trusts. A list of problems."""
    commands = register_block(text)
    if len(commands) != 2:
        return ["the register block has %d commands, not the promised two: %r" % (
            len(commands), commands)]
    if "mktemp -d" not in commands[0]:
        # Not run: it would write wherever the README says, outside the test's folder.
        return ["the register block's registry is not in a private folder (mktemp -d): %r" %
                commands[0]]
    script = "\n".join(commands).replace(INSTALLED_REGISTER, shlex.quote(opts.register)).replace(
        INSTALLED_LIBRARY, shlex.quote(opts.library))
    if opts.register not in script or opts.library not in script:
        return ["the register block does not run %s on %s: %r" % (
            INSTALLED_REGISTER, INSTALLED_LIBRARY, commands)]
    temp = os.path.join(work, "register-block")
    os.mkdir(temp)
    env = dict(os.environ, TMPDIR=temp)
    env.pop("TARNWICK_REGISTRY", None)
    run = subprocess.run(["bash", "-e", "-c", script + '\necho "$TARNWICK_REGISTRY"'], env=env,
                         capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        return ["the register block failed (%d): %s" % (run.returncode, run.stderr)]
    registry = run.stdout.splitlines()[-1] if run.stdout.splitlines() else ""
    problems = []
    if not registry.startswith(temp + os.sep):
        problems.append("the registry %r is not in the folder mktemp made" % registry)
    elif not os.path.isfile(registry) or "Tarnwick.HTTP" not in read(registry).decode():
        problems.append("the component is not registered in %s" % registry)
    elif os.stat(os.path.dirname(registry)).st_mode & 0o022:
        problems.append("the registry's folder is writable by group or others")
    return problems


def main():
    parser = argparse.ArgumentParser()
    for name in ("readme", "serve", "tarnwick", "register", "library", "site"):
        parser.add_argument("--" + name, required=True)
    opts = parser.parse_args()

    with open(opts.readme, encoding="utf-8") as f:
        text = f.read()
    cases = examples(text)
    failures = []
    with tempfile.TemporaryDirectory(prefix="tarnwick-readme-") as work:
        env = dict(os.environ, TARNWICK_REGISTRY=os.path.join(work, "registry.reg"))
        problems = check_register_block(text, opts, work)
        print("[%s] README.md register block" % ("FAILED" if problems else "ok"))
        for problem in problems:
            print("    " + problem)
        if problems:
            failures.append("README.md register block")
        registered = subprocess.run([opts.register, opts.library], env=env, capture_output=True,
                                    text=True, timeout=60)
        if registered.returncode != 0:
            print("tarnwick-register failed:", registered.stderr, file=sys.stderr)
            return 1
        folder = os.path.join(work, "examples")
        os.mkdir(folder)
        server, port = serve(opts.serve, os.path.join(work, "demo"))
        try:
            for number, argv, expected in cases:
                name = "README.md:%d %s" % (number, shlex.join(argv))
                run = subprocess.run([opts.tarnwick] + with_port(argv, port)[1:], cwd=folder,
                                     env=env, capture_output=True, text=True, timeout=60)
                got = run.stdout.splitlines()
                problems = []
                if run.returncode != 0:
                    problems.append("exit status %d, stderr: %s" % (run.returncode, run.stderr))
                if got != expected:
                    problems.append("output\n      %s\n    expected\n      %s" % (
                        "\n      ".join(got), "\n      ".join(expected)))
                for path, original, posted in saved_file_checks(argv, opts.site, folder):
                    if not os.path.isfile(path):
                        problems.append("%s was not saved" % path)
                    elif original is not None and not os.path.isfile(original):
                        problems.append("the demo site has no %s" % original)
                    elif original is not None and read(path) != read(original):
                        problems.append("%s differs from %s" % (path, original))
                    elif posted is not None and posted not in read(path):
                        problems.append("%s does not hold the posted %r" % (path, posted))
                status = "FAILED" if problems else "ok"
                print("[%s] %s" % (status, name))
                for problem in problems:
                    print("    " + problem)
                if problems:
                    failures.append(name)
        finally:
            stop(server)
    print("%d passed, %d failed" % (len(cases) + 1 - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
