"""Journeys through the real messenger: the desktop a person has (an X server,
a session bus, the accessibility bus), the loopback talk server, real
voreltalk processes each with its own folders, and the widgets reached the way
assistive technology reaches them (AT-SPI). xdotool only types where AT-SPI
cannot reach (keys to a window, the chat page's content).

Every wait polls observable state against a deadline; none sleeps a fixed
time. On a failure the journey's screen, the program's accessible tree, its
standard error and its log are kept under the failure folder.
"""

import os
import random
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time
import traceback
import zlib

# Filled in by CMake through the environment (see tests/e2e/CMakeLists.txt).
VORELTALK = os.environ.get("VORELTALK_PATH", "")
TALK_SERVER = os.environ.get("TALK_SERVER_PATH", "")
MEETING_SERVER = os.environ.get("MEETING_SERVER_PATH", "")
SOURCE_DIR = os.environ.get("VOREL_SOURCE_DIR", "")


def log(text):
    print("[%8.3f] %s" % (time.monotonic() - _T0, text), flush=True)


_T0 = time.monotonic()


class JourneyFailure(AssertionError):
    pass


def _pump():
    pass


def wait_until(cond, what, timeout=30.0, interval=0.1):
    """Polls cond() until it gives a true value, which is returned. Errors
    raised by cond (an object that went away meanwhile) count as not yet."""
    end = time.monotonic() + timeout
    last = None
    while True:
        _pump()
        try:
            value = cond()
            if value:
                return value
        except Exception as e:  # noqa: BLE001 - vanished objects, bus hiccups
            last = e
        if time.monotonic() > end:
            raise JourneyFailure("timed out after %.0f s waiting for %s%s" %
                                 (timeout, what, "" if last is None else " (last error: %r)" % last))
        time.sleep(interval)


def check(cond, what):
    if not cond:
        raise JourneyFailure(what)


def _spawn(argv, env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw):
    return subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                            start_new_session=True, **kw)


def _stop(proc, grace=5.0):
    if proc is None:
        return
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    # Every process was started in a group of its own: what it started there
    # (the services a bus activates, the accessibility bus and its registry,
    # the page engine's processes) outlives it otherwise, keeps the display
    # or the bus alive and writes into the folder after it was removed.
    _end_group(proc.pid, grace)


def _group_members(pgid):
    """The live processes of the group (zombies do not count)."""
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] != "Z" and int(fields[2]) == pgid:
            out.append(int(entry))
    return out


def _end_group(pgid, grace):
    for sig in (signal.SIGTERM, signal.SIGKILL):
        if not _group_members(pgid):
            return
        try:
            os.killpg(pgid, sig)
        except (ProcessLookupError, PermissionError):
            return
        end = time.monotonic() + grace
        while _group_members(pgid) and time.monotonic() < end:
            time.sleep(0.05)


# ---------------------------------------------------------------- screenshots

def _png(width, height, rgb):
    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)
    stride = width * 3
    raw = b"".join(b"\x00" + rgb[y * stride:(y + 1) * stride] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def screen_image(framebuffer):
    """The screen's pixels as the display shows them: (width, height, RGB
    bytes), read from the X server's framebuffer file (an XWD dump that Xvfb
    keeps mapped as its screen memory). xwd -root is not that: as soon as
    two top-level windows are on the screen (each has its own colormap) it
    builds its picture window by window, and a window lying wholly inside
    another of the program's windows (a dialog over the main window) is read
    out of the lower one, black, though the screen shows it drawn; it also
    fails when a window goes meanwhile. A black dialog in an xwd picture is
    no fault of the program."""
    with open(framebuffer, "rb") as fp:
        out = fp.read()
    f = struct.unpack(">25I", out[:100])
    header, width, height, byte_order, stride, ncolors = f[0], f[4], f[5], f[7], f[12], f[19]
    masks = f[14:17]
    # 24-bit pixels come packed in rows padded to the 32-bit row length.
    step = f[11] // 8
    if step not in (3, 4) or any(m == 0 for m in masks):
        raise JourneyFailure("screenshot: %d bytes per pixel" % step)
    data = out[header + ncolors * 12:]
    rows = b"".join(data[y * stride:y * stride + width * step] for y in range(height))
    rgb = bytearray(width * height * 3)
    colormap = [struct.unpack(">IHHHBB", out[header + k * 12:header + k * 12 + 12]) for k in range(ncolors)]
    for i, m in enumerate(masks):
        shift = (m & -m).bit_length() - 1
        byte = shift // 8 if byte_order == 0 else step - 1 - shift // 8
        plane = rows[byte::step]
        if f[13] == 5:  # DirectColor: each channel's value goes through the colour map
            table = bytearray(range(256))
            for entry in colormap:
                table[(entry[0] & m) >> shift & 0xFF] = entry[1 + i] >> 8
            plane = plane.translate(bytes(table))
        rgb[i::3] = plane
    return width, height, bytes(rgb)


def screenshot(framebuffer, path):
    """The whole screen as a PNG file."""
    width, height, rgb = screen_image(framebuffer)
    with open(path, "wb") as fp:
        fp.write(_png(width, height, rgb))
    return path


# ---------------------------------------------------------------- the desktop

class Desktop:
    """Xvfb, a private session bus and the accessibility bus, with the
    environment that programs started on this desktop get."""

    # The desktop's variables that this process takes too.
    shared = ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")

    def __init__(self, name):
        self._make_folders(name, "vorel_e2e_", ("WAYLAND_DISPLAY",))
        self._start()

    def _start_display(self):
        self.display = self._start_xvfb()
        self.env["DISPLAY"] = self.display

    def _start(self):
        """The display, the session bus and the accessibility bus; then the
        journey listens to the accessibility bus."""
        try:
            self._start_display()
            self.env["DBUS_SESSION_BUS_ADDRESS"] = self._start_session_bus()
            # Programs find the accessibility bus through the session bus, as
            # on a desktop (Qt's bridge, given the address directly, never
            # registers); this process is given it.
            os.environ["AT_SPI_BUS_ADDRESS"] = self._start_accessibility_bus()
            for k in self.shared:
                os.environ[k] = self.env[k]
            self._listen()
        except BaseException:
            # The journey never holds a half-made desktop: it goes here.
            self.close()
            raise

    def _make_folders(self, name, prefix, not_here):
        """The desktop's folder and its shared runtime folder (as a desktop
        session has one); the programs' environment is this one's without
        another session's buses, nor the names in not_here."""
        self.name = name
        self.dir = tempfile.mkdtemp(prefix=prefix)
        self.procs = []
        self.env = dict(os.environ)
        run = os.path.join(self.dir, "run")
        os.mkdir(run, 0o700)
        self.env["XDG_RUNTIME_DIR"] = run
        for k in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "SESSION_MANAGER") + tuple(not_here):
            self.env.pop(k, None)

    def _listen(self):
        """Loads the accessibility library (an interpreter without it ends
        the journey here) and listens for what it announces; the journey's
        waits deliver its events from then on."""
        global Atspi, GLib, _pump
        import pyatspi  # noqa: F401 - loads the typelib with its overrides
        from gi.repository import Atspi as _Atspi
        from gi.repository import GLib as _GLib
        Atspi, GLib = _Atspi, _GLib
        # A call into the messenger (a press, a read) waits up to 10 s for
        # its answer instead of the library's 800 ms: a sanitizer build on
        # two busy cores can take longer than that to toggle a box, and the
        # journey then failed with "Did not receive a reply". A journey
        # listens to no keys, so the key-event limit of 3 s plays no part.
        Atspi.set_timeout(10000, 30000)
        # Popup menus are no children of their application: they are
        # found through the events that announce them, as screen readers
        # find them.
        self.popups = []
        self.shown = []
        self.watch_shown = False
        self._listener = Atspi.EventListener.new(self._on_event)
        self._listener.register("object:state-changed:showing")
        _pump = self.pump

    def _on_event(self, event):
        try:
            if event.detail1 and event.source.get_role_name() == "popup menu":
                self.popups.append(event.source)
            # Popup windows (a settings popup under a button) are no
            # children of their application either: kept while a journey
            # asks for them (watch_shown).
            if self.watch_shown and event.detail1 and event.source.get_role_name() in ("window", "frame", "panel",
                                                                                         "filler"):
                self.shown.append(event.source)
        except Exception:  # noqa: BLE001 - gone meanwhile
            pass

    def pump(self):
        """Delivers the accessibility events that arrived."""
        ctx = GLib.MainContext.default()
        while ctx.iteration(False):
            pass

    def _start_xvfb(self):
        # The screen's memory is a file there: screenshots read it.
        screen = os.path.join(self.dir, "screen")
        os.mkdir(screen)
        self.framebuffer = os.path.join(screen, "Xvfb_screen0")
        # VOREL_E2E_DISPLAY (":91") asks for that display, for a run by hand
        # beside other people's; else Xvfb takes the first free one.
        where = ["-displayfd"]
        given = os.environ.get("VOREL_E2E_DISPLAY", "")
        if given:
            check(given.startswith(":") and given[1:].isdigit(), "VOREL_E2E_DISPLAY is not like :91")
            where = [given, "-displayfd"]
        for _ in range(3):
            r, w = os.pipe()
            p = subprocess.Popen(["Xvfb"] + where + [str(w), "-screen", "0", "1920x1200x24", "-br",
                                  "-noreset", "-nolisten", "tcp", "-fbdir", screen], pass_fds=(w,), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            os.close(w)
            number = b""
            with os.fdopen(r, "rb") as rf:
                number = rf.readline().strip()
            if number:
                self.procs.append(p)
                return ":" + number.decode()
            _stop(p)
        raise JourneyFailure("Xvfb did not start")

    def _start_session_bus(self):
        p = _spawn(["dbus-daemon", "--session", "--nofork", "--print-address"], self.env,
                   stdout=subprocess.PIPE)
        self.procs.append(p)
        address = p.stdout.readline().decode().strip()
        check(address, "dbus-daemon did not start")
        return address

    def _start_accessibility_bus(self):
        # The bus launcher owns org.a11y.Bus on the session bus and starts the
        # accessibility bus; the registry daemon is started on it on demand.
        env = dict(self.env)
        self.procs.append(_spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env))

        def address():
            r = subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
                                "/org/a11y/bus", "org.a11y.Bus.GetAddress"], env=env, capture_output=True,
                               timeout=10)
            return r.stdout.decode().strip() if r.returncode == 0 else ""
        return wait_until(address, "the accessibility bus", 20)

    def run(self, argv, timeout=30):
        return subprocess.run(argv, env=self.env, capture_output=True, timeout=timeout)

    def key(self, *keys, window=None):
        """Keys pressed on the keyboard (xdotool), after the given X window
        takes the keyboard focus."""
        if window:
            self.run(["xdotool", "windowfocus", "--sync", str(window)])
        self.run(["xdotool", "key"] + list(keys))

    def click(self, acc, count=1):
        """A mouse click (or a double click) in the middle of the widget
        (xdotool), where an action has no accessible form."""
        e = acc.get_extents(Atspi.CoordType.SCREEN)
        check(e.width > 0 and e.height > 0, "%s %r has no place on the screen" % (role(acc), name(acc)))
        self.run(["xdotool", "mousemove", "--sync", str(e.x + e.width // 2), str(e.y + e.height // 2), "click",
                  "--repeat", str(count), "1"])

    def type(self, text, delay_ms=15):
        """Types the text on the keyboard (xdotool), one key every delay_ms;
        characters the keymap lacks (Hangul among them) are typed through a
        key that xdotool maps to them for the time of the press, as an input
        method hands over a composed syllable."""
        self.run(["xdotool", "type", "--delay", str(delay_ms), text], timeout=120)

    def screenshot(self, path):
        return screenshot(self.framebuffer, path)

    def pixels(self):
        """The screen's pixels: (width, height, RGB bytes)."""
        return screen_image(self.framebuffer)

    def close(self):
        for p in reversed(self.procs):
            _stop(p)
        shutil.rmtree(self.dir, ignore_errors=True)


# ---------------------------------------------------------------- the servers

class TalkServer:
    """The loopback talk server with the demo organisation, as the run command
    starts it; its printed lines are kept for the journey to wait on."""

    def __init__(self, desktop, users, control=False, chart=None, args=()):
        self.lines = []
        self.cond = threading.Condition()
        base = os.getpid() % 200
        for attempt in range(8):
            self.address = "127.0.0.%d" % (2 + (base + attempt * 29) % 250)
            # --directory: the site knows its users (profiles, pictures,
            # presence) as a real deployment does.
            argv = [TALK_SERVER, "--address", self.address, "--directory", "--org-chart",
                    chart or os.path.join(SOURCE_DIR, "tests/peers/talk_server/demo_org_chart.json"),
                    "--emoticons", os.path.join(SOURCE_DIR, "tests/peers/talk_server/emoticons")]
            for u in users:
                argv += ["--user", "talkid=%s;userid=%s;authnum=%s" % (u.talkid, u.email, u.authnum)]
            argv += list(args)
            if control:
                argv.append("--control")
            self.argv, self.env = argv, desktop.env
            if self._spawn_ready():
                break
        else:
            raise JourneyFailure("the talk server found no free loopback address")
        log("talk server on %s" % self.address)

    what = "talk server"

    def _popen(self):
        return _spawn(self.argv, self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def _spawn_ready(self):
        """Starts the server with its arguments; true once it printed READY
        (what it read of its state, printed before, is kept with the
        lines)."""
        self.proc = self._popen()
        while True:
            first = self.proc.stdout.readline().decode(errors="replace").strip()
            if not first.startswith(("DIRECTORY ", "STATE ")):
                break
            if first.startswith("STATE "):
                self._keep(first)
        if first != "READY":
            _stop(self.proc)
            return False
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        return True

    def restart(self):
        """Stops the server as a site's administrator does and starts it
        again on the same address with the same arguments; the output's
        position from where the new run's lines start."""
        _stop(self.proc)
        self.reader.join(10)
        since = self.mark()
        check(self._spawn_ready(), "the %s started again" % self.what)
        log("%s started again on %s" % (self.what, self.address))
        return since

    def _keep(self, line):
        with self.cond:
            self.lines.append(line)
            self.cond.notify_all()

    def _read(self):
        for raw in self.proc.stdout:
            self._keep(raw.decode(errors="replace").rstrip("\n"))

    def control(self, path, body):
        """A scripting request of the server (its --control requests)."""
        import json
        import urllib.request
        req = urllib.request.Request("http://%s:7088%s" % (self.address, path), data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"}, method="POST")
        with urllib.request.urlopen(req, timeout=10) as r:
            check(r.status == 200, "%s answered %d" % (path, r.status))

    def mark(self):
        """A position in the output: later waits look only past it."""
        with self.cond:
            return len(self.lines)

    def wait_line(self, pred, what, since=0, timeout=30.0):
        """The first line from `since` on for which pred holds (a prefix text
        or a function)."""
        test = (lambda s: s.startswith(pred)) if isinstance(pred, str) else pred
        end = time.monotonic() + timeout
        with self.cond:
            while True:
                for line in self.lines[since:]:
                    if test(line):
                        return line
                left = end - time.monotonic()
                if left <= 0:
                    raise JourneyFailure("the %s did not print %s; it printed:\n  %s" %
                                         (self.what, what, "\n  ".join(self.lines[since:][-30:])))
                self.cond.wait(left)

    def has_line(self, pred, since=0):
        test = (lambda s: s.startswith(pred)) if isinstance(pred, str) else pred
        with self.cond:
            return any(test(s) for s in self.lines[since:])

    def close(self):
        _stop(self.proc)


class MeetingServer(TalkServer):
    """The loopback meeting server (commands, casts and voice on one
    address), as the run command starts it beside the talk server; args:
    more of its options (--data folder keeps its meetings across a
    restart). Each printed line is kept with the moment it was read."""

    what = "meeting server"

    def __init__(self, args=()):
        self.lines = []
        self.times = []
        self.cond = threading.Condition()
        base = (os.getpid() * 7) % 200
        for attempt in range(8):
            self.address = "127.0.0.%d" % (2 + (base + attempt * 31) % 250)
            self.argv = [MEETING_SERVER, "--addr", self.address, "--stream-addr", self.address] + list(args)
            if self._spawn_ready():
                break
        else:
            raise JourneyFailure("the meeting server found no free loopback address")
        log("meeting server on %s" % self.address)

    def _popen(self):
        # It runs while its input is open.
        return subprocess.Popen(self.argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, start_new_session=True)

    def _keep(self, line):
        # How long the clients took to show what the server relayed is
        # measured from the moment the line was read.
        with self.cond:
            self.times.append(time.monotonic())
            self.lines.append(line)
            self.cond.notify_all()

    def wait_line_at(self, pred, what, since=0, timeout=30.0):
        """As wait_line: (the line, the moment it was printed)."""
        line = self.wait_line(pred, what, since, timeout)
        with self.cond:
            return line, self.times[since + self.lines[since:].index(line)]


class User:
    def __init__(self, talkid, email):
        self.talkid = talkid
        self.email = email
        self.authnum = str(random.randint(10000, 99999))


# ---------------------------------------------------------------- accessibility

Atspi = None
GLib = None


def role(acc):
    return acc.get_role_name()


def name(acc):
    return acc.get_name() or ""


def showing(acc):
    s = acc.get_state_set()
    return s.contains(Atspi.StateType.SHOWING) and s.contains(Atspi.StateType.VISIBLE)


def focused(acc):
    return acc.get_state_set().contains(Atspi.StateType.FOCUSED)


def checked(acc):
    return acc.get_state_set().contains(Atspi.StateType.CHECKED)


def children(acc):
    n = acc.get_child_count()
    out = []
    for i in range(n):
        c = acc.get_child_at_index(i)
        if c is not None:
            out.append(c)
    return out


def walk(acc, only_showing=True, depth=40):
    """The accessible tree under acc, breadth first; hidden parts skipped."""
    todo = [(acc, 0)]
    while todo:
        a, d = todo.pop(0)
        yield a
        if d >= depth:
            continue
        for c in children(a):
            try:
                if only_showing and not showing(c):
                    continue
            except Exception:  # noqa: BLE001 - gone meanwhile
                continue
            todo.append((c, d + 1))


def find_all(root, role_name=None, name_is=None, name_has=None, only_showing=True):
    out = []
    for a in walk(root, only_showing):
        if role_name and role(a) != role_name:
            continue
        n = name(a)
        if name_is is not None and n != name_is:
            continue
        if name_has is not None and name_has not in n:
            continue
        out.append(a)
    return out


def find(root, role_name=None, name_is=None, name_has=None, only_showing=True):
    for a in find_all(root, role_name, name_is, name_has, only_showing):
        return a
    return None


def press(acc, detached=False):
    """The widget's first action (a button's Press, a menu item's Trigger).
    A menu item's action runs its handler before it answers, and a handler
    that asks a question answers only when the question is closed: such an
    action is sent detached, without waiting for its answer."""
    what = "%s %r" % (role(acc), name(acc))
    check("Action" in acc.get_interfaces() and acc.get_n_actions() > 0, "%s has no action" % what)
    if not detached:
        acc.do_action(0)
        return
    # dbus-send without --print-reply sends the call and leaves.
    r = subprocess.run(["dbus-send", "--bus=" + os.environ["AT_SPI_BUS_ADDRESS"], "--type=method_call",
                        "--dest=" + acc.app.bus_name, acc.path, "org.a11y.atspi.Action.DoAction", "int32:0"],
                       capture_output=True, timeout=10)
    check(r.returncode == 0, "the action of %s: %s" % (what, r.stderr.decode()))


def press_menu_item(menu, item):
    """Triggers a popup menu's entry, once the menu lists it."""
    def attempt():
        entry = find(menu, "menu item", item)
        if entry is None:
            return False
        press(entry, detached=True)
        return True
    wait_until(attempt, "the menu entry %s" % item)


def set_text(acc, text):
    check("EditableText" in acc.get_interfaces(), "%s %r is not editable" % (role(acc), name(acc)))
    acc.set_text_contents(text)


def text_of(acc):
    if "Text" not in acc.get_interfaces():
        return name(acc)
    return acc.get_text(0, acc.get_character_count())


def dump(root, only_showing=True):
    lines = []

    def rec(a, depth):
        try:
            extra = ""
            if role(a) in ("text", "entry", "password text"):
                extra = " text=%r" % text_of(a)
            lines.append("%s%s %r%s" % ("  " * depth, role(a), name(a), extra))
            for c in children(a):
                if not only_showing or showing(c):
                    rec(c, depth + 1)
        except Exception as e:  # noqa: BLE001
            lines.append("%s<gone: %r>" % ("  " * depth, e))
    rec(root, 0)
    return "\n".join(lines)


# ---------------------------------------------------------------- the messenger

class Messenger:
    """A voreltalk process with its own data, settings and documents folders
    and its own runtime folder (its instance lock and window sockets)."""

    def __init__(self, desktop, server, label, args=(), env=None):
        """env: more of the program's environment (its own sound server)."""
        self.desktop = desktop
        self.label = label
        self.home = os.path.join(desktop.dir, label)
        for d in ("data", "config", "docs", "runtime"):
            os.makedirs(os.path.join(self.home, d), mode=0o700, exist_ok=True)
        deploy = os.path.join(desktop.dir, "deploy.ini")
        with open(deploy, "w") as f:
            f.write("[talk]\ngatewayhost=%s\n" % server.address)
        more, env = env, dict(desktop.env)
        # The X keyboard library reads a keymap name past its end with
        # strndup, which strict string checks report; leaks of the X, font and
        # page-engine libraries are not ours to find here, and the page
        # engine's own allocations trip the new/delete size check (the
        # program's own code is checked by the gui and unit tests).
        asan = env.get("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + \
            "strict_string_checks=0:detect_leaks=0:new_delete_type_mismatch=0"
        env.update({
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DOCUMENTS_DIR": os.path.join(self.home, "docs"),
            "VOREL_RUNTIME_DIR": os.path.join(self.home, "runtime"),
            "VOREL_DEPLOY_SETTINGS": deploy,
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_QPA_PLATFORM": "xcb",
        })
        env.update(more or {})
        self.env = env
        self.procs = []
        self.proc = None
        self.start(args)

    def start(self, args=()):
        """Starts the program (again); the last start is `proc`."""
        err = open(os.path.join(self.home, "stderr.txt"), "ab")
        p = _spawn([VORELTALK] + list(args), self.env, stderr=err)
        err.close()
        self.procs.append(p)
        self.proc = p
        log("%s: voreltalk %s started (pid %d)" % (self.label, " ".join(args), p.pid))
        return p

    def app(self, proc=None, timeout=60.0):
        """The process's accessible application."""
        pid = (proc or self.proc).pid

        def look():
            desktop = Atspi.get_desktop(0)
            for a in children(desktop):
                if a.get_process_id() == pid:
                    a.set_cache_mask(Atspi.Cache.NONE)
                    return a
            return None
        return wait_until(look, "%s's accessible application" % self.label, timeout)

    def main_window(self, timeout=60.0):
        """The main window: the first window of the program that shows."""
        app = self.app(timeout=timeout)
        return wait_until(lambda: next((w for w in children(app) if showing(w)), None),
                          "%s's main window" % self.label, timeout)

    def popup_menu(self, timeout=30.0):
        """The popup menu of this program that shows."""
        pid = self.proc.pid

        def look():
            for p in reversed(self.desktop.popups):
                try:
                    if p.get_process_id() == pid and showing(p):
                        return p
                except Exception:  # noqa: BLE001 - gone
                    pass
            return None
        return wait_until(look, "%s: a popup menu" % self.label, timeout)

    def wait_widget(self, role_name, name_is=None, name_has=None, timeout=30.0, root=None):
        app = self.app()
        return wait_until(lambda: find(root or app, role_name, name_is, name_has),
                          "%s: %s %r" % (self.label, role_name, name_is or name_has), timeout)

    def x_window(self, class_name="FMTfrmVorelTalk"):
        """The X id of the process's mapped window of the given class."""
        def look():
            r = self.desktop.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.proc.pid), "--class",
                                  class_name])
            return r.stdout.decode().split()[0] if r.stdout.strip() else None
        return wait_until(look, "%s's %s window" % (self.label, class_name))

    def place(self, window, x, y):
        """Moves one of the program's windows (an accessible frame) to x, y
        on the screen, as a person drags it aside: windows of the journey's
        programs are kept from covering one another."""
        pid = str(self.proc.pid)
        title = name(window)

        def moved():
            r = self.desktop.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", pid, "--name", "^%s$" % title])
            for wid in r.stdout.decode().split():
                self.desktop.run(["xdotool", "windowmove", "--sync", wid, str(x), str(y)])
            e = window.get_extents(Atspi.CoordType.SCREEN)
            return abs(e.x - x) <= 2 and abs(e.y - y) <= 40
        wait_until(moved, "%s's window %r moved to %d, %d" % (self.label, title, x, y))

    def wait_exit(self, proc=None, timeout=30.0):
        p = proc or self.proc
        try:
            return p.wait(timeout)
        except subprocess.TimeoutExpired:
            raise JourneyFailure("%s: pid %d did not end within %.0f s" % (self.label, p.pid, timeout))

    def program_log(self):
        text = []
        for root, _, files in os.walk(os.path.join(self.home, "data")):
            if os.path.basename(root) == "log":
                for f in sorted(files):
                    with open(os.path.join(root, f), errors="replace") as fp:
                        text.append(fp.read())
        return "\n".join(text)

    def close(self):
        for p in self.procs:
            _stop(p, 10.0)


# ---------------------------------------------------------------- screens

def login_screen(m):
    """The login screen's e-mail box, once it shows."""
    return m.wait_widget("text", "이메일 주소", timeout=60)


def home_screen(m):
    """The home screen: its tab icons, named after their hints."""
    return m.wait_widget("push button", "대화목록", timeout=60)


def answer_message(m, *buttons):
    """Closes the message box that shows with the first of the given buttons
    it has; its text."""
    box = wait_until(lambda: next((w for w in children(m.app()) if role(w) in ("alert", "dialog") and showing(w)),
                                  None), "%s: a message box" % m.label)
    text = "\n".join(name(label) for label in find_all(box, "label") if name(label))
    b = wait_until(lambda: next((b for b in find_all(box, "push button") if name(b).replace("&", "") in buttons),
                                None), "the message box's %s button" % " or ".join(buttons))
    press(b)
    wait_until(lambda: not showing(box), "the message box closed")
    return text


def main_menu(m, item):
    """Picks an entry of the main menu (the title bar's menu button)."""
    press(m.wait_widget("push button", "메뉴"))
    menu = m.popup_menu()
    press_menu_item(menu, item)


def set_options(m, options):
    """Opens the settings from the main menu, sets the option boxes of the
    options tab ({label: on}) and closes the dialog."""
    main_menu(m, "환경설정")
    dialog = window_named(m, "환경설정")
    press(find(dialog, "page tab", "옵션"))
    for label, on in options.items():
        # Options below the page's view are not showing until scrolled to
        # (the bus says so); a screen reader reaches them in the tree.
        box = wait_until(lambda: find(dialog, "check box", label, only_showing=False), "the option %r" % label)
        if checked(box) != on:
            press(box)
        wait_until(lambda: checked(box) == on, "the option %r %s" % (label, "on" if on else "off"))
    press(find(dialog, "push button", "닫기"))
    wait_until(lambda: not showing(dialog), "the settings closed")


def sign_in(j, m, user):
    """Signs the messenger in as the user by the number the gateway mails."""
    email = login_screen(m)
    since = j.server.mark()
    set_text(email, user.email)
    press(m.wait_widget("push button", "확인"))
    line = j.server.wait_line("MAIL %s " % user.email, "the number mailed to %s" % user.email, since)
    set_text(m.wait_widget("text", "이메일 인증번호"), line.split()[2])
    press(m.wait_widget("push button", "확인"))
    j.server.wait_line("LOGIN %s 0" % user.email, "the login of %s" % user.email, since)
    home_screen(m)


def window_named(m, suffix, timeout=60.0):
    """The program's showing window whose title ends with the text."""
    return wait_until(lambda: next((w for w in children(m.app()) if name(w).endswith(suffix) and showing(w)), None),
                      "%s: the window %r" % (m.label, suffix), timeout)


def window_titled(m, title):
    """The program's showing window whose own title bar shows the text."""
    return wait_until(lambda: next((w for w in children(m.app()) if showing(w) and find(w, "label", title)), None),
                      "%s: the window titled %r" % (m.label, title))


def make_meeting(j, m, user, title):
    """The user makes a meeting from the meeting tab through the naming
    dialog; (the meeting's id, the user's STID, the meeting window)."""
    press(m.wait_widget("push button", "화상회의"))
    press(m.wait_widget("push button", "회의 룸 만들기"), detached=True)
    dialog = window_named(m, "회의룸 생성")
    set_text(m.wait_widget("text", "방 제목", root=dialog), title)
    j.shot("make-dialog")
    since = j.meet.mark()
    press(m.wait_widget("push button", "생성", root=dialog))
    line = j.meet.wait_line("MAKE %s " % user.email, "the meeting made by %s" % user.email, since, 60)
    return line.split()[2], line.split()[3], window_named(m, title)


def invite_to_meeting(j, m, window, names):
    """Invites the people named from an empty tile of the meeting window,
    ticking their rows in the invitation dialog; the dialog's state line."""
    tile = wait_until(lambda: find(window, None, "화상회의 대화상대 추가"), "an empty tile")
    j.desktop.click(tile)
    dialog = window_titled(m, "화상회의 대화상대 추가")
    state = name(m.wait_widget("label", name_has="Meet ID", root=dialog))
    for person in names:
        row = m.wait_widget("list item", person, root=dialog)
        # The row's check box, at its left end.
        e = row.get_extents(Atspi.CoordType.SCREEN)
        j.desktop.run(["xdotool", "mousemove", "--sync", str(e.x + 9), str(e.y + e.height // 2), "click", "1"])
        wait_until(lambda: checked(row), "%s's row checked" % person, 10)
    j.shot("invite")
    press(m.wait_widget("push button", "확인", root=dialog), detached=True)
    return state


def chart_row(j, m, person, departments):
    """The person's row in the organisation chart's tab: the row shows once
    the departments it lies in are open (a click opens one), outermost
    first."""
    press(m.wait_widget("push button", "조직도"))

    def row():
        return find(m.app(), "table cell", name_has=person)
    for depart in departments:
        if row() is None:
            j.desktop.click(m.wait_widget("table cell", name_has=depart))
    return wait_until(row, "%s: %s's row in the chart" % (m.label, person))


def open_room_from_chart(j, m, person, x=400, y=0):
    """Opens the one-to-one room with the person from the organisation
    chart's search (one match selects the person; Enter in the box opens the
    room) and places its window; the window."""
    press(m.wait_widget("push button", "조직도"))
    search = m.wait_widget("text", "친구 찾기")
    set_text(search, person)
    j.desktop.click(search)
    wait_until(lambda: focused(search), "the search box focused")
    j.desktop.key("Return")
    room = window_named(m, person + "님과의 대화")
    m.place(room, x, y)
    return room


# ---------------------------------------------------------------- the journey

def _stop_on_signals():
    """A journey ended by a signal (a terminal closed, kill, a time-out that
    sends SIGTERM first) still stops what it started and removes its folder:
    the signal becomes an exit through the journey's clean-up. Returns the
    handlers it replaced."""
    if threading.current_thread() is not threading.main_thread():
        return {}

    def stop(signum, _frame):
        # The same signal often comes twice (to the process group and from
        # a parent passing it on): the second must not cut the clean-up
        # short.
        for sig in handlers:
            signal.signal(sig, signal.SIG_IGN)
        if signum == signal.SIGINT:
            raise KeyboardInterrupt
        raise SystemExit(128 + signum)
    handlers = {sig: signal.signal(sig, stop) for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT)}
    return handlers


class Journey:
    """Holds what a journey started and, on a failure, keeps the evidence."""

    def __init__(self, name):
        self.name = name
        self.desktop = None
        self.server = None
        self.meet = None
        self.messengers = []
        self.shots = os.environ.get("VOREL_SCREENSHOT_DIR", "")

    def shot(self, label):
        """A picture of the screen for people to look at, when
        $VOREL_SCREENSHOT_DIR is set."""
        if self.shots and self.desktop:
            os.makedirs(self.shots, exist_ok=True)
            path = os.path.join(self.shots, "%s-%s.png" % (self.name, label))
            self.desktop.screenshot(path)
            log("screenshot %s" % path)

    def messenger(self, label, args=(), env=None):
        m = Messenger(self.desktop, self.server, label, args, env)
        self.messengers.append(m)
        return m

    def signed_in_apart(self, *users):
        """A messenger a user, labelled a, b, c in order (self.a, self.b,
        self.c), each signed in by its mailed number; the main windows apart:
        side by side, a third below the second."""
        labels, places = "abc", ((0, 0), (1500, 0), (1500, 600))
        check(len(users) <= len(places), "no place for %d users" % len(users))
        ms = [self.messenger(label) for label, _ in zip(labels, users)]
        for m, label in zip(ms, labels):
            setattr(self, label, m)
        for m, user in zip(ms, users):
            sign_in(self, m, user)
        for m, (x, y) in zip(ms, places):
            m.place(m.main_window(), x, y)
        return ms

    def run(self, steps, users, control=False, chart=None, server_args=(), meeting=None):
        """chart: the organisation chart file the site serves (a function of
        the desktop's folder that writes it), the demo organisation's when
        None; server_args: more options for the talk server (or a function
        of the desktop's folder that gives them); meeting: the options of a
        meeting server for the site (self.meet), the same way, none when
        None."""
        failed = False
        handlers = _stop_on_signals()

        def given(args):
            return list(args(self.desktop.dir) if callable(args) else args)
        try:
            self.desktop = Desktop(self.name)
            more = given(server_args)
            if meeting is not None:
                self.meet = MeetingServer(given(meeting))
                more += ["--meeting", "%s:9021" % self.meet.address]
            self.server = TalkServer(self.desktop, users, control, chart(self.desktop.dir) if chart else None, more)
            for step in steps:
                log("step: %s" % (step.__doc__.strip().splitlines()[0] if step.__doc__ else step.__name__))
                step(self)
            # What the sanitizers found in the programs fails the journey too.
            for m in self.messengers:
                m.close()
                with open(os.path.join(m.home, "stderr.txt"), errors="replace") as f:
                    for line in f:
                        check("ERROR: AddressSanitizer" not in line and ": runtime error:" not in line,
                              "%s: %s" % (m.label, line.strip()))
        except Exception:  # noqa: BLE001
            failed = True
            traceback.print_exc()
            self._keep_evidence()
        finally:
            # No signal cuts the clean-up short.
            for sig in handlers:
                signal.signal(sig, signal.SIG_IGN)
            for m in self.messengers:
                m.close()
            if self.server:
                self.server.close()
            if self.meet:
                self.meet.close()
            if self.desktop:
                self.desktop.close()
            for sig, old in handlers.items():
                signal.signal(sig, old)
        print("journey %s %s" % (self.name, "failed" if failed else "passed"))
        return 1 if failed else 0

    def _keep_evidence(self):
        where = os.path.join(os.getcwd(), "e2e-failures", self.name)
        shutil.rmtree(where, ignore_errors=True)
        os.makedirs(where, exist_ok=True)
        try:
            self.desktop.screenshot(os.path.join(where, "screen.png"))
        except Exception as e:  # noqa: BLE001
            print("no screenshot: %r" % e)
        for m in self.messengers:
            try:
                if m.proc.poll() is None:
                    app = m.app(timeout=2)
                    with open(os.path.join(where, m.label + "-tree.txt"), "w") as f:
                        f.write(dump(app))
            except Exception as e:  # noqa: BLE001
                print("%s: no accessible tree: %r" % (m.label, e))
            for src, dst in (("stderr.txt", "-stderr.txt"),):
                p = os.path.join(m.home, src)
                if os.path.exists(p):
                    shutil.copy(p, os.path.join(where, m.label + dst))
            with open(os.path.join(where, m.label + "-log.txt"), "w") as f:
                f.write(m.program_log())
        for server, name in ((self.server, "talk-server.txt"), (self.meet, "meeting-server.txt")):
            if server:
                with open(os.path.join(where, name), "w") as f:
                    f.write("\n".join(server.lines))
        print("evidence kept in %s" % where)
