#!/usr/bin/env python3
"""Runs the examples of README.md against the demo site: the shell examples, compared line for
line, and the Python and C++ examples.

    readme_examples_test.py --readme README.md --serve scripts/demo-site.sh \\
        --tarnwick TARNWICK --register TARNWICK_REGISTER --library libTarnwickHTTP.so \\
        --site demo/site --python-package python --runtime libtarnwickautomation.so.1 \\
        --source . --cxx c++ [--cxxflags FLAGS] [--python-preload LIBASAN]

The examples are the block between the README's "<!-- examples:" and "<!-- end of examples -->"
lines: each indented "$ tarnwick ..." line is a command, the indented lines after it are its
expected standard output, line for line. The site is served the way scripts/demo.sh serves it
(scripts/demo-site.sh) on a free port, which stands in for the README's port 8080; the component
is registered in a registry of the test's own. Each command runs in one scratch folder, so a
relative file name lands there; a file that a command saves from the site (GetHttpFile's
destination, --out of GetHttpFileIntoVar) must hold the site file's bytes, and PostHttpFile's
reply file must hold the posted data (the demo site echoes it).

The Python example is the indented block after the line starting with "<!-- python example"; it
runs with the package of --python-package and the runtime of --runtime, must raise nothing, and
its `data` must be the bytes of the site file it asks for. The C++ example is the indented block
after "<!-- c++ example"; it must initialise the thread (CoInitialize) before it creates the
object, it is compiled against the source tree's headers and the runtime, must exit 0, and the
file it downloads must hold the site file's bytes. In both, the README's port 8080 stands for the
served port.
"""
import argparse
import json
import os
import re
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


def block_after(text, marker):
    """(line number, code) of the indented block after the one line starting with marker."""
    lines = text.splitlines()
    starts = [i for i, line in enumerate(lines) if line.startswith(marker)]
    if len(starts) != 1:
        raise ValueError("README.md needs exactly one line starting with %r" % marker)
    code = []
    for line in lines[starts[0] + 1:]:
        if line.strip() and not line.startswith("    "):
            break
        code.append(line[4:])
    while code and not code[-1].strip():
        code.pop()
    while code and not code[0].strip():
        code.pop(0)
    if not code:
        raise ValueError("no indented block after %r" % marker)
    return starts[0] + 1, "\n".join(code) + "\n"


# Runs the README's Python example, then reports what its `data` is.
PYTHON_HARNESS = r"""
import json, sys
code = sys.stdin.read()
scope = {}
try:
    exec(compile(code, "README.md python example", "exec"), scope)
except BaseException as error:
    print(json.dumps({"raised": "%s: %s" % (type(error).__name__, error)}))
    sys.exit(0)
data = scope.get("data")
print(json.dumps({"type": type(data).__name__,
                  "hex": data.hex() if isinstance(data, (bytes, bytearray)) else repr(data)}))
"""


def python_example(readme, opts, env, folder, port):
    """The problems of the README's Python example run against the site, [] when none."""
    number, code = block_after(readme, "<!-- python example")
    paths = re.findall(r'GetHttpFileIntoVar\([^,]+,\s*"([^"]+)"', code)
    if len(paths) != 1:
        return ["line %d: the Python example calls GetHttpFileIntoVar once with a path" % number]
    site_file = os.path.join(opts.site, paths[0].lstrip("/"))
    if not os.path.isfile(site_file):
        return ["line %d: the demo site serves no %s" % (number, paths[0])]
    if README_PORT not in code:
        return ["line %d: the Python example sets no Port %s" % (number, README_PORT)]
    run_env = dict(env, TARNWICK_RUNTIME=opts.runtime, PYTHONDONTWRITEBYTECODE="1",
                   PYTHONPATH=os.pathsep.join(filter(None, [opts.python_package,
                                                            env.get("PYTHONPATH")])))
    if opts.python_preload:
        # An interpreter that is not instrumented loads a sanitizer build's runtime first.
        run_env.update(LD_PRELOAD=opts.python_preload, ASAN_OPTIONS="detect_leaks=0")
    run = subprocess.run([sys.executable, "-c", PYTHON_HARNESS],
                         input=code.replace(README_PORT, str(port)), cwd=folder, env=run_env,
                         capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        return ["the Python example did not run: %s" % run.stderr]
    got = json.loads(run.stdout.strip().splitlines()[-1])
    if "raised" in got:
        return ["the Python example raised %s" % got["raised"]]
    if got["type"] != "bytes":
        return ["the Python example's data is %s %s, not bytes" % (got["type"], got["hex"])]
    if bytes.fromhex(got["hex"]) != read(site_file):
        return ["the Python example's data is not the bytes of %s" % site_file]
    return []


def cxx_example(readme, opts, env, folder, port):
    """The problems of the README's C++ example built and run against the site, [] when none."""
    number, code = block_after(readme, "<!-- c++ example")
    init, create = code.find("CoInitialize("), code.find("TarnwickCreateObject(")
    if create < 0:
        return ["line %d: the C++ example creates no object with TarnwickCreateObject" % number]
    if init < 0 or init > create:
        return ["line %d: the C++ example calls TarnwickCreateObject before CoInitialize" % number]
    saved = re.findall(r'GetHttpFile\(\s*Bstr\("[^"]*"\)\.Get\(\),\s*Bstr\("([^"]+)"\)\.Get\(\),'
                       r'\s*Bstr\("([^"]+)"\)', code)
    if len(saved) != 1:
        return ["line %d: the C++ example downloads one file with GetHttpFile" % number]
    source_path, destination = saved[0]
    build = os.path.join(folder, "cxx")
    os.makedirs(build, exist_ok=True)
    with open(os.path.join(build, "example.cpp"), "w", encoding="utf-8") as f:
        f.write(code.replace(README_PORT, str(port)))
    program = os.path.join(build, "example")
    runtime_dir = os.path.dirname(os.path.abspath(opts.runtime))
    compiled = subprocess.run(
        [opts.cxx, "-std=c++20"] + shlex.split(opts.cxxflags) +
        ["-I" + opts.source, os.path.join(build, "example.cpp"), "-o", program, opts.runtime,
         "-Wl,-rpath," + runtime_dir], capture_output=True, text=True, timeout=300)
    if compiled.returncode != 0:
        return ["the C++ example does not compile:\n" + compiled.stderr]
    run = subprocess.run([program], cwd=folder, env=env, capture_output=True, text=True,
                         timeout=60)
    if run.returncode != 0:
        return ["the C++ example exited %d: %s%s" % (run.returncode, run.stdout, run.stderr)]
    path = os.path.join(folder, destination)
    if not os.path.isfile(path) or read(path) != read(os.path.join(opts.site,
                                                                    source_path.lstrip("/"))):
        return ["the C++ example's %s is not the site's %s" % (destination, source_path)]
    return []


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
    for name in ("readme", "serve", "tarnwick", "register", "library", "site", "python-package",
                 "runtime", "source", "cxx"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--cxxflags", default="")
    parser.add_argument("--python-preload", default="")
    opts = parser.parse_args()

    with open(opts.readme, encoding="utf-8") as f:
        readme = f.read()
    cases = examples(readme)
    failures = []
    with tempfile.TemporaryDirectory(prefix="tarnwick-readme-") as work:
        env = dict(os.environ, TARNWICK_REGISTRY=os.path.join(work, "registry.reg"))
        problems = check_register_block(readme, opts, work)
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
            for name, check in (("README.md Python example", python_example),
                                ("README.md C++ example", cxx_example)):
                folder = os.path.join(work, name.split()[1].lower().replace("+", "x"))
                os.mkdir(folder)
                problems = check(readme, opts, env, folder, port)
                print("[%s] %s" % ("FAILED" if problems else "ok", name))
                for problem in problems:
                    print("    " + problem)
                if problems:
                    failures.append(name)
        finally:
            stop(server)
    total = len(cases) + 3
    print("%d passed, %d failed" % (total - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
