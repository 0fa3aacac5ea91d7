"""The run command's demo stopped and started again at once, as a person
does in a terminal: the command starts three messengers; a's messenger ends
and is started again by hand with the command the demo printed for it (as
it is also started again by the program itself after a setting that asks
for a restart), so it is no child of the command. Ctrl+C ends the demo: the
command returns only once every messenger of it is gone, a's too. The
command started again right away brings up three messengers, each a new
process showing the login screen; none of them hands over to a messenger of
the earlier run and ends without a word."""

import os
import signal
import subprocess
import sys
import time
import traceback

import vorel_e2e
from vorel_e2e import (SOURCE_DIR, TALK_SERVER, Desktop, JourneyFailure, _end_group, check, children, find, log,
                       wait_until)

USERS = ("a@x.com", "b@x.com", "c@x.com")
HOMES = ("first", "second", "third")


class Demo:
    """One run of scripts/run.sh with its three messengers, on the desktop."""

    def __init__(self, desktop, folder, address, label):
        self.desktop = desktop
        self.out = os.path.join(desktop.dir, "run-%s.txt" % label)
        env = dict(desktop.env)
        # The build the tests run in (its talk server lies in tests/peers).
        build = os.path.dirname(os.path.dirname(os.path.dirname(TALK_SERVER)))
        env.update({
            "VOREL_DEMO_BUILD": build,
            "VOREL_DEMO_DIR": folder,
            "VOREL_DEMO_ADDRESS": address[0],
            "VOREL_DEMO_MEETING_ADDRESS": address[1],
            "VOREL_DEMO_VOICE_ADDRESS": address[1],
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_QPA_PLATFORM": "xcb",
            # No sound server on these machines.
            "PULSE_SERVER": "unix:" + os.path.join(desktop.dir, "no-sound-server"),
            # As the journeys' messengers (see vorel_e2e.Messenger).
            "ASAN_OPTIONS": "strict_string_checks=0:detect_leaks=0:new_delete_type_mismatch=0",
        })
        self.env = env
        with open(self.out, "wb") as out:
            # In a terminal of its own: Ctrl+C reaches its process group.
            self.proc = subprocess.Popen(["bash", os.path.join(SOURCE_DIR, "scripts/run.sh"), "--third", "--no-deps"],
                                         env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                         start_new_session=True)
        log("%s: run.sh started (pid %d)" % (label, self.proc.pid))

    def output(self):
        with open(self.out, errors="replace") as f:
            return f.read()

    def ctrl_c(self, timeout=90):
        """Ctrl+C in the command's terminal; the seconds until it returned."""
        t0 = time.monotonic()
        os.killpg(self.proc.pid, signal.SIGINT)
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise JourneyFailure("run.sh did not return within %d s of Ctrl+C" % timeout)
        return time.monotonic() - t0


def runtime_of(pid):
    """The messenger's runtime folder (its instance lock lies there)."""
    with open("/proc/%d/environ" % pid, "rb") as f:
        for item in f.read().split(b"\0"):
            if item.startswith(b"VOREL_RUNTIME_DIR="):
                return item.split(b"=", 1)[1].decode()
    return ""


def login_screens(folder):
    """{user: pid} of the messengers of the demo folder that show the login
    screen's e-mail box."""
    found = {}
    for app in children(vorel_e2e.Atspi.get_desktop(0)):
        try:
            pid = app.get_process_id()
            runtime = runtime_of(pid)
        except Exception:  # noqa: BLE001 - gone meanwhile
            continue
        for user, home in zip(USERS, HOMES):
            if runtime == os.path.join(folder, home, "runtime") and find(app, "text", "이메일 주소") is not None:
                found[user] = pid
    return found


def all_three(folder, what, not_pids=()):
    return wait_until(lambda: (lambda f: f if len(f) == 3 and not set(f.values()) & set(not_pids) else None)(
        login_screens(folder)), what, 120)


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def journey(desktop):
    folder = os.path.join(desktop.dir, "demo")
    base = 2 + os.getpid() % 120
    address = ("127.0.0.%d" % base, "127.0.0.%d" % (base + 121))
    first = Demo(desktop, folder, address, "first")
    demos = [first]
    by_hand = []
    try:
        before = all_three(folder, "the first run's three login screens")
        log("first run: %r" % before)
        # a's messenger ends and is started again with its printed command.
        a = before[USERS[0]]
        os.kill(a, signal.SIGTERM)
        wait_until(lambda: not alive(a), "a's messenger ended", 60)
        again = subprocess.Popen(["bash", os.path.join(folder, HOMES[0], "start.sh")], env=first.env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 start_new_session=True)
        by_hand.append(again)
        started = all_three(folder, "a's messenger started again by hand", [a])
        check(started[USERS[0]] == again.pid, "a's login screen is the hand-started messenger's")
        seconds = first.ctrl_c()
        log("Ctrl+C: run.sh returned after %.1f s" % seconds)
        left = [u for u, p in started.items() if alive(p)]
        check(not left, "messengers of the stopped demo still run after run.sh returned: %s" % ", ".join(left))
        again.wait(10)

        # Started again at once: three new messengers, none handed over.
        second = Demo(desktop, folder, address, "second")
        demos.append(second)
        after = all_three(folder, "the second run's three login screens", started.values())
        log("second run: %r" % after)
        check("not started" not in second.output(), "the second run left a messenger out:\n" + second.output())
        second.ctrl_c()
    finally:
        for d in demos:
            if d.proc.poll() is None:
                d.proc.terminate()
                try:
                    d.proc.wait(60)
                except subprocess.TimeoutExpired:
                    pass
            _end_group(d.proc.pid, 5.0)
        for p in by_hand:
            _end_group(p.pid, 5.0)


def main():
    desktop = None
    failed = False
    try:
        desktop = Desktop("demo_restart")
        journey(desktop)
    except Exception:  # noqa: BLE001
        failed = True
        traceback.print_exc()
        if desktop:
            for name in sorted(os.listdir(desktop.dir)):
                if name.startswith("run-"):
                    with open(os.path.join(desktop.dir, name), errors="replace") as f:
                        print("---- %s\n%s" % (name, f.read()))
    finally:
        if desktop:
            desktop.close()
    print("journey demo_restart %s" % ("failed" if failed else "passed"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
