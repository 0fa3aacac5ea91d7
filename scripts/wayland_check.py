#!/usr/bin/python3
"""The messenger on Wayland without an X server: weston's headless backend
(no DISPLAY, no XWayland), once without an input seat and once with one (the
module scripts/weston_seat.c, compiled here), a private session bus and the
accessibility bus, and the loopback talk server. Each run signs in, opens
회의룸 생성 from the meeting tab, and checks that the program is still up
30 s later with the dialog on screen; then it cancels the dialog and ends the
program.

    /usr/bin/python3 scripts/wayland_check.py [--root DIR] [--voreltalk PATH]
                                     [--talk-server PATH] [--seat no|yes|both]
                                     [--stay SECONDS]

--root DIR runs the messenger installed in a Debian root (a clean root with
the package installed: `chroot DIR /usr/bin/voreltalk`, in a mount namespace
of its own with /proc, /dev, /sys and /tmp bound in, /tmp so that the
program sees the same runtime folder, buses and compositor socket); without
it the build tree's program runs (build/release by default). The talk server
and weston run on this machine. Needs weston, libweston-10-dev and gcc (for
the seat module), dbus, at-spi2-core and python3-pyatspi. Not part of the
test command: it takes a minute and a half.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import vorel_e2e  # noqa: E402
from vorel_e2e import (JourneyFailure, Messenger, TalkServer, User, check, log, press, showing,  # noqa: E402
                       sign_in, wait_until, window_named)

A = User("TA", "a@x.com")


class WestonDesktop(vorel_e2e.Desktop):
    """weston (headless backend, with or without a seat), a private session
    bus and the accessibility bus; no X server anywhere."""

    shared = ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "WAYLAND_DISPLAY")

    def __init__(self, name, seat_module):
        # No X server: DISPLAY and the platform choice go from this process
        # too, so that nothing here finds one.
        drop = ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")
        self._make_folders(name, "vorel_wayland_", drop)
        for k in drop + ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "SESSION_MANAGER"):
            os.environ.pop(k, None)
        self.seat_module = seat_module
        self._start()

    def _start_display(self):
        self._start_weston(self.seat_module)

    def _start_weston(self, seat_module):
        socket = "vorel-wayland-0"
        self.weston_log = os.path.join(self.dir, "weston.log")
        argv = ["weston", "--backend=headless-backend.so", "--socket=" + socket, "--no-config", "--idle-time=0",
                "--width=1920", "--height=1200", "--log=" + self.weston_log]
        if seat_module:
            argv.append("--modules=" + seat_module)
        self.weston = vorel_e2e._spawn(argv, self.env)
        self.procs.append(self.weston)
        path = os.path.join(self.env["XDG_RUNTIME_DIR"], socket)
        wait_until(lambda: os.path.exists(path) or self.weston.poll() is not None, "weston's socket", 30)
        check(self.weston.poll() is None, "weston ended at start (see %s)" % self.weston_log)
        self.env["WAYLAND_DISPLAY"] = socket

    def screenshot(self, path):
        return None


def seat_module():
    """Compiles scripts/weston_seat.c; the module's path."""
    out = os.path.join(tempfile.mkdtemp(prefix="vorel_weston_seat_"), "weston_seat.so")
    cflags = subprocess.run(["pkg-config", "--cflags", "libweston-10"], capture_output=True, text=True, check=True)
    subprocess.run(["gcc", "-shared", "-fPIC", "-O1", os.path.join(ROOT, "scripts", "weston_seat.c"), "-o", out] +
                   cflags.stdout.split(), check=True)
    return out


def program_in_root(root, folder):
    """A starter for the messenger installed in the root: the process keeps
    its pid through unshare, sh and chroot (each execs the next), so that the
    accessibility bus names the program by it."""
    path = os.path.join(folder, "voreltalk-in-root")
    with open(path, "w") as f:
        f.write("""#!/bin/sh
exec unshare --mount --propagation private sh -c '
  r="$1"; shift
  mount --rbind /proc "$r/proc" && mount --rbind /dev "$r/dev" && mount --rbind /sys "$r/sys" &&
  mount --bind /tmp "$r/tmp" && exec chroot "$r" /usr/bin/voreltalk "$@"' voreltalk %s "$@"
""" % root)
    os.chmod(path, 0o755)
    return path


def platform_line(m):
    """The program's "display platform" log line."""
    for folder, _dirs, files in os.walk(m.home):
        for f in files:
            if f.endswith(".log") or f.endswith(".txt"):
                with open(os.path.join(folder, f), errors="replace") as fh:
                    for line in fh:
                        if "display platform" in line:
                            return line.strip()
    return "(no display platform line)"


def one_run(args, with_seat, module):
    label = "with a seat" if with_seat else "without a seat"
    log("== weston headless, %s" % label)
    desktop = server = m = None
    try:
        desktop = WestonDesktop("wayland", module if with_seat else None)
        vorel_e2e.VORELTALK = program_in_root(args.root, desktop.dir) if args.root else args.voreltalk
        # A site with meetings turned on (the meeting tab shows): the
        # dialog opens before the meeting service is asked, so none runs.
        server = TalkServer(desktop, [A], args=["--meeting", "127.0.0.1:9"])
        j = type("Run", (), {"server": server, "desktop": desktop})()
        m = Messenger(desktop, server, "a", env={"QT_QPA_PLATFORM": "wayland"})
        log("DISPLAY %s, WAYLAND_DISPLAY %s" % (m.env.get("DISPLAY", "(unset)"), m.env["WAYLAND_DISPLAY"]))
        vorel_e2e.login_screen(m)
        log("the login window shows")
        sign_in(j, m, A)
        log("signed in: the home screen shows")
        press(m.wait_widget("push button", "화상회의"))
        press(m.wait_widget("push button", "회의 룸 만들기"), detached=True)
        dialog = window_named(m, "회의룸 생성")
        log("회의룸 생성 shows")
        log("the program's log: %s" % platform_line(m))
        start = time.monotonic()
        # Up for the whole time, with the dialog on screen.
        while time.monotonic() - start < args.stay:
            check(m.proc.poll() is None, "the program ended (status %s) %.1f s after the dialog opened" %
                  (m.proc.returncode, time.monotonic() - start))
            check(showing(dialog), "the dialog went away")
            time.sleep(0.5)
        log("still up %d s later, the dialog on screen" % args.stay)
        press(m.wait_widget("push button", "취소", root=dialog))
        wait_until(lambda: not showing(dialog), "the dialog closed")
        check(m.proc.poll() is None, "the program ended when the dialog closed")
        log("the dialog cancelled, the program up: %s passed" % label)
        return True
    except (JourneyFailure, Exception) as e:  # noqa: BLE001
        log("FAILED %s: %s" % (label, e))
        if m and m.proc.poll() is not None:
            log("the program had ended with status %d" % m.proc.returncode)
        if m:
            with open(os.path.join(m.home, "stderr.txt"), errors="replace") as f:
                tail = f.read()[-3000:]
            log("the program's standard error ends:\n" + tail)
        return False
    finally:
        if m:
            m.close()
        if server:
            server.close()
        if desktop:
            desktop.close()


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--root", help="a Debian root with the package installed")
    p.add_argument("--voreltalk", default=os.path.join(ROOT, "build/release/apps/voreltalk/voreltalk"))
    p.add_argument("--talk-server", default=os.path.join(ROOT, "build/release/tests/peers/talk_server"))
    p.add_argument("--seat", choices=("no", "yes", "both"), default="both")
    p.add_argument("--stay", type=int, default=30)
    args = p.parse_args()
    server = args.talk_server
    if os.path.isdir(server):
        server = os.path.join(server, "talk_server")
    vorel_e2e.TALK_SERVER = server
    vorel_e2e.SOURCE_DIR = ROOT
    if args.seat == "both":
        # One process per run: the accessibility library keeps its first
        # bus for the life of the process.
        results = []
        for seat in ("no", "yes"):
            argv = [sys.executable, "-B", os.path.abspath(__file__), "--seat", seat, "--stay", str(args.stay),
                    "--voreltalk", args.voreltalk, "--talk-server", args.talk_server]
            if args.root:
                argv += ["--root", args.root]
            results.append(subprocess.run(argv).returncode == 0)
    else:
        module = seat_module() if args.seat == "yes" else None
        results = [one_run(args, args.seat == "yes", module)]
    passed = sum(results)
    print("%d passed, %d failed" % (passed, len(results) - passed))
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
