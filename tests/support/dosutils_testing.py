"""What every Python suite needs to run the programs: where the build is, a
work directory, both builds as a fixture, a mount namespace of the test's own
(for a normal user in a user namespace; the skip, with the reason, where there
can be none) and the work directory of a run in one, and a real
pseudo-terminal console.

tests/conftest.py puts this directory on sys.path and hands its fixtures to
every suite."""

import fcntl
import os
import pty
import re
import select
import subprocess
import termios
import time
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("DOSUTILS_BUILD", Path(__file__).resolve().parents[2] / "build")).resolve()
DOSRUN = BUILD / "dosrun"
# The environment of a run traced by strace: LeakSanitizer cannot run under
# ptrace (a sanitizer build would end in its fatal error), so the traced
# runs leave the leak check out.
TRACED_ENV = dict(os.environ)
if "ASAN_OPTIONS" in TRACED_ENV:
    TRACED_ENV["ASAN_OPTIONS"] += ":detect_leaks=0"
CHECK_EXE = BUILD / "dos" / "CHECK.EXE"
ROMSUM_EXE = BUILD / "dos" / "ROMSUM.EXE"
# The segment of the PSP that dosrun gives a program with the default
# environment (a COM program's CS = DS = SS too).
PSP = 0x00B0

# The CMake that made the build (ctest passes it), for install runs.
CMAKE = os.environ.get("DOSUTILS_CMAKE", "cmake")


def configure(build, *options, env=None):
    """The tests' one configure line: `build` configured from this tree."""
    return subprocess.run([CMAKE, "-S", str(SOURCE), "-B", str(build), *options], env=env,
                          capture_output=True, text=True, timeout=600)


def build_tree(build, *options, env=None):
    """The tests' one build line: what changed in `build`, on every core."""
    return subprocess.run([CMAKE, "--build", str(build), "-j", str(os.cpu_count() or 1),
                           *options], env=env, capture_output=True, text=True, timeout=600)

# The referee tools (fsck.fat, mkfs.fat) live in /usr/sbin, which is not on
# a normal user's search path on Debian.
TOOLS_ENV = dict(os.environ, PATH=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
# mtools as a referee: any geometry taken (the images are made to measure),
# no user's configuration read.
MTOOLS_ENV = dict(TOOLS_ENV, MTOOLS_SKIP_CHECK="1", MTOOLSRC="/dev/null")

BUILDS = ["native", "dos"]


def build_setting(name):
    """A setting from the build's CMake cache (None when it has none)."""
    cache = BUILD / "CMakeCache.txt"
    m = re.search(rf"^{re.escape(name)}:[A-Z]+=(.*)$", cache.read_text(), re.M) \
        if cache.exists() else None
    return m.group(1) if m else None


def _sanitizer_build():
    cache = BUILD / "CMakeCache.txt"
    return cache.exists() and re.search(r"^DOSUTILS_SANITIZE:BOOL=(ON|TRUE|1)$",
                                        cache.read_text(), re.M | re.I) is not None


# A build with ASan and UBSan (DOSUTILS_SANITIZE=ON): its programs reserve
# terabytes of address space and take SIGSEGV themselves, so the few tests
# of address-space limits and of deaths by that signal must know.
SANITIZED = _sanitizer_build()


def _dosrun_wraps():
    cache = BUILD / "CMakeCache.txt"
    found = cache.exists() and re.search(r"^DOSRUN_WRAPS:INTERNAL=(.*)$", cache.read_text(), re.M)
    return [name for name in found.group(1).split(";") if name] if found else []


# The unicorn names that dosrun wraps at the link (dosrun/CMakeLists.txt);
# none when configure found another unicorn than the wraps are written for.
DOSRUN_WRAPS = _dosrun_wraps()
# Wraps written but left out by a configure check of their own (for one,
# that unicorn's code is as the wrap expects): none when every wrap is in.
DOSRUN_WRAPS_LEFT_OUT = [name for name in
                         (build_setting("DOSRUN_WRAPS_LEFT_OUT") or "").split(";") if name]

# The guest CPUs of libunicorn.a that dosrun leaves out (dosrun/x86_only.cmake);
# none when configure linked it with them all.
DOSRUN_LEFT_OUT = [cpu for cpu in (build_setting("DOSRUN_LEFT_OUT") or "").split(";") if cpu]

# --------------------------------------------------------- mount namespaces
# Small tmpfs disks, read-only remounts and a /dev of the test's own are
# mounted in a mount namespace of the test's own: root gets one with
# unshare -m, a normal user inside an unprivileged user namespace in which
# it is root (unshare --map-root-user --mount), where the kernel allows
# that. Where neither can be had, the test is skipped with the reason.
def is_root():
    return os.geteuid() == 0


_namespace = []  # the answer of the one probe: (unshare command, reason)


def mount_namespace():
    """(the unshare command, None) when this user can have a mount
    namespace and mount a tmpfs in it, else (None, the reason)."""
    if not _namespace:
        unshare = ["unshare", "--mount"] if is_root() else \
            ["unshare", "--map-root-user", "--mount"]
        try:
            r = subprocess.run(unshare + ["sh", "-c", "mount -t tmpfs tmpfs /tmp"],
                               capture_output=True, timeout=20)
            why = r.stderr.decode(errors="replace").strip() if r.returncode else None
        except (OSError, subprocess.TimeoutExpired) as e:
            why = str(e)
        if why is None:
            _namespace.append((unshare, None))
        else:
            _namespace.append((None, "no mount namespace for this user here (a chroot, or user "
                                     "namespaces turned off): %s: %s" % (" ".join(unshare), why)))
    return _namespace[0]


def namespace_command(script, args):
    """`sh -c script sh args...` in a mount namespace of its own. Skips the
    test, with the reason, where this user can have none, so that no caller
    can forget to."""
    unshare, reason = mount_namespace()
    if unshare is None:
        pytest.skip(reason)
    return [*unshare, "sh", "-c", script, "sh", *args]


def run_in_namespace(args, cwd, setup, after="", quiet=False, stdin=b"", stdout=None,
                     env=None, timeout=20):
    """Runs `args` in a mount namespace of its own: the shell lines of
    `setup` (mounts of small or read-only file systems, the cd into one) run
    first, those of `after` once the program has ended, while its mounts are
    still there; the exit code is the program's. With `quiet`, what the
    shell lines print goes to /dev/null, so standard output and standard
    error are the program's alone."""
    if quiet:
        setup = "{ :\n" + setup + "\n} >/dev/null 2>&1"
        after = "{ :\n" + after + "\n} >/dev/null 2>&1"
    script = ("set -e\nmount --make-rprivate /\n" + setup +
              '\nset +e\n"$@"\nrc=$?\n' + after + "\nexit $rc\n")
    kw = dict(cwd=cwd, env=env, stderr=subprocess.PIPE, timeout=timeout,
              stdout=subprocess.PIPE if stdout is None else stdout)
    if isinstance(stdin, (bytes, bytearray)):
        kw["input"] = stdin
    else:
        kw["stdin"] = stdin
    return subprocess.run(namespace_command(script, args), **kw)


# ------------------------------------------------------------------ console
def _controlling_terminal():
    """In the child: the pty on standard input becomes its terminal."""
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class Console:
    """A program on a real pseudo-terminal as its console (standard input,
    and standard output unless `stdout` is given): what it writes there, and
    keys typed. The screen gets the program's bytes as they are (no output
    processing). With `read_only`, standard input is the terminal opened for
    reading only, as `< /dev/tty` gives it."""

    def __init__(self, args, cwd, env=None, stdout=None, read_only=False):
        self.master, slave = pty.openpty()
        attrs = termios.tcgetattr(slave)
        attrs[1] &= ~termios.OPOST
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        given = os.open(os.ttyname(slave), os.O_RDONLY | os.O_NOCTTY) if read_only else slave
        self.proc = subprocess.Popen(
            [str(a) for a in args], cwd=cwd, env=env, stdin=given,
            stdout=slave if stdout is None else stdout, stderr=subprocess.PIPE,
            start_new_session=True, preexec_fn=_controlling_terminal)
        if given != slave:
            os.close(given)
        os.close(slave)
        self.screen = b""

    def read_until(self, text, timeout=10, count=1):
        """Reads until `text` is on the screen `count` times, or the time is up."""
        deadline = time.monotonic() + timeout
        while self.screen.count(text) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            self._read(left)
        return self.screen

    def read_for(self, seconds):
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            self._read(left)
        return self.screen

    def _read(self, timeout):
        if self.master is None:  # hung up: nothing more to see
            time.sleep(timeout)
            return
        ready, _, _ = select.select([self.master], [], [], timeout)
        if ready:
            try:
                data = os.read(self.master, 4096)
            except OSError:  # the program has gone and closed its side
                data = b""
            if data:
                self.screen += data
            else:
                time.sleep(min(timeout, 0.05))

    def type(self, keys):
        os.write(self.master, keys)

    def hang_up(self):
        """Closes the terminal's side of the pty, as a terminal that hangs up
        (the program's session gets SIGHUP)."""
        os.close(self.master)
        self.master = None

    def modes(self):
        """The terminal's termios attributes as the program left them."""
        return termios.tcgetattr(self.master)

    def in_key_mode(self, timeout=10):
        """Waits until a read has the terminal in key mode (no ICANON);
        whether it came to that."""
        deadline = time.monotonic() + timeout
        while self.modes()[3] & termios.ICANON and time.monotonic() < deadline:
            time.sleep(0.005)
        return not self.modes()[3] & termios.ICANON

    def wait(self, timeout=10):
        try:
            code = self.proc.wait(timeout)
        finally:
            self.read_for(0.1)
        return code

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stderr.close()
        if self.master is not None:
            os.close(self.master)


# ----------------------------------------------------------------- fixtures

@pytest.fixture(params=BUILDS)
def build(request):
    """Each test that takes it runs once per build: native and DOS."""
    return request.param


@pytest.fixture
def workdir(tmp_path):
    d = tmp_path / "work"
    d.mkdir()
    return d


@pytest.fixture
def disk(workdir):
    """The work directory of a run in a mount namespace (run_in_namespace):
    disk/, where the shell lines mount the program's disk, and saved/, where
    they keep what must outlive the mounts."""
    (workdir / "disk").mkdir()
    (workdir / "saved").mkdir()
    return workdir


@pytest.fixture
def consoles():
    """Starts programs on consoles of their own; closes them at the end."""
    opened = []

    def start(args, cwd, **kw):
        c = Console(args, cwd, **kw)
        opened.append(c)
        return c

    yield start
    for c in opened:
        c.close()


# ------------------------------------------------------------ skipped cases
def skip_line(name, reason):
    """The line that tools/test gathers from every suite's output."""
    return "skipped case: %s: %s" % (name, reason)


def pytest_terminal_summary(terminalreporter):
    """Loaded as a plugin (-p dosutils_testing): each skipped case by its
    own name, with the reason."""
    for report in terminalreporter.stats.get("skipped", []):
        reason = report.longrepr[2] if isinstance(report.longrepr, tuple) else str(report.longrepr)
        if reason.startswith("Skipped: "):
            reason = reason[len("Skipped: "):]
        terminalreporter.write_line(skip_line(report.nodeid, reason))
