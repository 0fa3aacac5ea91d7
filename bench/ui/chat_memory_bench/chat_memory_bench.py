"""chat_memory_bench: the memory of the messenger with chat windows open, as
a person has them: the real program under Xvfb signs in against the loopback
talk server (the demo organisation and one more colleague), three colleagues
have each written 100 messages, every other one a picture, and the user
opens their rooms from the organisation chart, one after the other, each
showing all its messages ("전체 대화 보기", here its key Ctrl+Home).

Printed: the proportional set size (PSS, /proc/<pid>/smaps_rollup) of the
program and of all its page-engine processes (its descendants), signed in
and idle, with one chat window and with three, each read a while after the
last window opened (10 s), with all pages live; beside the goals (idle at
most 60 MiB, three windows at most 250 MiB) and the machine's load. A page
that other processes map too counts in PSS by its share, so other Qt or
page-engine programs running at the same time lower it: beside it go the
processes' private memory and their own pages (each resident page they map
counted once, wholly), the bounds of their PSS on a machine of their own.

The program is driven through its accessibility interface, which keeps
Qt's accessibility on and with it the page engine's accessible tree of every
page, in the renderer and in the program, as for a user with a screen
reader. So the figures come twice, from two runs: read by a screen reader
(the benchmark checks there that each page holds all its texts) and as a
user without one has them, the pages' accessible trees left off
(--disable-renderer-accessibility; the program's widgets stay accessible,
and the pages' content cannot be checked: the same click and Ctrl+Home ask
for all messages). VOREL_CHAT_MEM_BENCH_READER=1 or 0 makes only one run.

VOREL_CHAT_MEM_BENCH_WINDOWS (1 to 3), VOREL_CHAT_MEM_BENCH_MSGS,
VOREL_CHAT_MEM_BENCH_SETTLE_S and VOREL_CHAT_MEM_BENCH_OWN=0 (no count of
own pages: reading the page maps of a sanitizer build's shadow memory takes
long) make the smoke run in CTest short; by hand it
is 3 windows of 100 messages, read 10 s after. VOREL_CHAT_MEM_BENCH_DETAIL=1
also logs each process's largest mappings. VORELTALK_PATH names the
program (a release build for figures), TALK_SERVER_PATH the talk server.
"""

import base64
import json
import os
import random
import signal
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.environ.get("VOREL_SOURCE_DIR", ""), "tests/e2e"))

import vorel_e2e  # noqa: E402
from vorel_e2e import (Journey, User, find, find_all, log, open_room_from_chart,  # noqa: E402
                       sign_in, wait_until)

A = User("TA", "a@x.com")
SENDERS = [(User("TB", "b@x.com"), "이준호"), (User("TC", "c@x.com"), "박서연"), (User("TD", "d@x.com"), "최유진")]
WINDOWS = max(1, min(3, int(os.environ.get("VOREL_CHAT_MEM_BENCH_WINDOWS", "3"))))
MSGS = max(2, int(os.environ.get("VOREL_CHAT_MEM_BENCH_MSGS", "100")))
SETTLE = float(os.environ.get("VOREL_CHAT_MEM_BENCH_SETTLE_S", "10"))
# "both" (by hand), "1" (only with a screen reader) or "0" (only without).
READERS = {"1": [True], "0": [False]}.get(os.environ.get("VOREL_CHAT_MEM_BENCH_READER", "both"), [True, False])
PAGE_A11Y = True
MIB = 1024.0


def chart(folder):
    """The demo organisation with a fourth colleague in the messenger part."""
    with open(os.path.join(vorel_e2e.SOURCE_DIR, "tests/peers/talk_server/demo_org_chart.json")) as f:
        org = json.load(f)
    org["oclist"].append({"nt": 1, "nc": "000008", "pnc": "000004", "nn": "최유진", "userid": "d@x.com",
                          "email": "d@x.com", "talkid": "TD", "pos": "사원", "tel": "02-555-0104",
                          "mob": "010-5555-0104", "ext": "104", "sex": "2"})
    path = os.path.join(folder, "org_chart.json")
    with open(path, "w") as f:
        json.dump(org, f, ensure_ascii=False)
    return path


def picture(seed):
    """A 120 x 90 thumbnail as the sender's client makes one, as a data
    address: a gradient with a few blocks, different for every message."""
    rnd = random.Random(seed)
    w, h = 120, 90
    base = [rnd.randrange(256) for _ in range(3)]
    blocks = [(rnd.randrange(w), rnd.randrange(h), rnd.randrange(10, 40), [rnd.randrange(256) for _ in range(3)])
              for _ in range(6)]
    rgb = bytearray()
    for y in range(h):
        for x in range(w):
            c = [(base[0] + x) & 255, (base[1] + y * 2) & 255, (base[2] + x + y) & 255]
            for bx, by, size, colour in blocks:
                if bx <= x < bx + size and by <= y < by + size:
                    c = colour
            rgb += bytes(c)
    return "data:image/png;base64," + base64.b64encode(vorel_e2e._png(w, h, bytes(rgb))).decode()


def text_of_message(sender, n):
    return "%s의 메시지 %d: 오늘 회의 자료 확인 부탁드립니다" % (sender.talkid, n)


def fill(j):
    """Each colleague writes to the user, every other message a picture."""
    for sender, full_name in SENDERS[:WINDOWS]:
        for n in range(1, MSGS + 1):
            body = {"from": "%s#%s" % (sender.talkid, sender.email), "to": "%s#%s" % (A.talkid, A.email),
                    "count": 1, "first": n, "prefix": sender.talkid + "-", "fromn": full_name}
            if n % 2 == 0:
                body.update({"type": "IMG", "body": picture("%s%d" % (sender.talkid, n)),
                             "attach": "사진%d.png" % n, "attachsz": 48000})
            else:
                body["body"] = text_of_message(sender, n)
            j.server.control("/test/fill", body)


def descendants(pid):
    """The process and all its descendants (the page engine's zygote,
    renderers and helpers)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def rollup_kib(pid):
    """PSS, private (pages no other process maps) and resident set, in KiB.
    PSS divides each shared page among all the processes on the machine
    that map it."""
    out = {"Pss": 0, "Private": 0, "Rss": 0}
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                fields = line.split()
                if fields[0] in ("Pss:", "Rss:"):
                    out[fields[0][:-1]] = int(fields[1])
                elif fields[0] in ("Private_Clean:", "Private_Dirty:"):
                    out["Private"] += int(fields[1])
    except OSError:
        pass
    return out


def frames(pid):
    """The physical pages the process has resident (/proc/<pid>/pagemap,
    readable with the frame numbers as root): a set of frame numbers."""
    out = set()
    try:
        with open("/proc/%d/maps" % pid) as maps, open("/proc/%d/pagemap" % pid, "rb") as pm:
            for line in maps:
                start, end = (int(x, 16) for x in line.split()[0].split("-"))
                # The vsyscall page; reservations of 64 GiB and more (a
                # sanitizer's shadow) are skipped.
                if start >= 1 << 47 or end - start >= 64 << 30:
                    continue
                pm.seek(start // 4096 * 8)
                left = (end - start) // 4096 * 8
                while left > 0:
                    data = pm.read(min(left, 1 << 20))
                    if not data:
                        break
                    left -= len(data)
                    for (entry,) in struct.iter_unpack("<Q", data):
                        if entry >> 63 and entry & ((1 << 55) - 1):
                            out.add(entry & ((1 << 55) - 1))
    except OSError:
        pass
    return out


def own_kib(pids):
    """The pages of the processes, each counted once however many of them
    map it, and wholly however many other processes map it too: the most
    their PSS can be, on a machine where no other program shares their
    libraries (0 where the frame numbers cannot be read)."""
    if os.environ.get("VOREL_CHAT_MEM_BENCH_OWN", "1") == "0":
        return 0
    pages = set()
    for p in pids:
        pages |= frames(p)
    return len(pages) * 4


def pss_kib(pid):
    return rollup_kib(pid)["Pss"]


def largest_mappings(pid, count=8):
    """The mappings that hold most of the process's PSS (file name, or
    [heap], [anon] ...), for VOREL_CHAT_MEM_BENCH_DETAIL."""
    by_name, current = {}, "[anon]"
    try:
        with open("/proc/%d/smaps" % pid) as f:
            for line in f:
                fields = line.split()
                if "-" in fields[0] and ":" not in fields[0]:
                    current = fields[5] if len(fields) > 5 else "[anon]"
                elif fields[0] == "Pss:":
                    by_name[current] = by_name.get(current, 0) + int(fields[1])
    except OSError:
        pass
    top = sorted(by_name.items(), key=lambda kv: -kv[1])[:count]
    return ", ".join("%s %.1f" % (os.path.basename(k) or k, v / MIB) for k, v in top)


def memory(m, what):
    """PSS of the program and of its descendants, in KiB."""
    pids = descendants(m.proc.pid)
    program = pss_kib(m.proc.pid)
    engine = sum(pss_kib(p) for p in pids[1:])
    kinds = []
    for p in pids[1:]:
        try:
            with open("/proc/%d/cmdline" % p, "rb") as f:
                args = f.read().split(b"\0")
            kind = next((a.decode().split("=", 1)[1] for a in args if a.startswith(b"--type=")), None)
            if kind is None:
                with open("/proc/%d/comm" % p) as f:
                    kind = f.read().strip()
        except OSError:
            kind = "gone"
        kinds.append("%s %.1f" % (kind, pss_kib(p) / MIB))
    log("%s: program %.1f MiB, engine processes: %s" % (what, program / MIB, ", ".join(kinds) or "none"))
    rollups = [rollup_kib(p) for p in pids]
    own = own_kib(pids)
    log("%s, all processes: PSS %.1f MiB, private %.1f MiB, own pages %.1f MiB, resident %.1f MiB" % (
        what, sum(r["Pss"] for r in rollups) / MIB, sum(r["Private"] for r in rollups) / MIB,
        own / MIB, sum(r["Rss"] for r in rollups) / MIB))
    if os.environ.get("VOREL_CHAT_MEM_BENCH_DETAIL"):
        for p in pids:
            r = rollup_kib(p)
            log("  pid %d, PSS %.1f, private %.1f, MiB: %s" % (p, r["Pss"] / MIB, r["Private"] / MIB,
                                                             largest_mappings(p)))
    return (program, engine, len(pids) - 1, sum(r["Private"] for r in rollups), own)


def settle():
    """The figures are read a while after the last window opened, with all
    pages live (10 s by hand)."""
    end = time.monotonic() + SETTLE
    while time.monotonic() < end:
        vorel_e2e._pump()
        time.sleep(0.2)


def in_view(acc, page):
    """The part of the page the window shows holds the element."""
    e = acc.get_extents(vorel_e2e.Atspi.CoordType.SCREEN)
    p = page.get_extents(vorel_e2e.Atspi.CoordType.SCREEN)
    return e.width > 0 and e.height > 0 and p.y <= e.y and e.y + e.height <= p.y + p.height


def show_all(j, room, sender, full_name):
    """Asks the room's page for all its messages: a room opens on its newest
    20, and "전체 대화 보기" at the top of the page (or Ctrl+Home in the page,
    the same command) loads the earlier ones. The engine gives the page's
    buttons to assistive technology with one action only, "SetFocus", not a
    press: that action scrolls the page to its top, which loads just the 20
    before. So a click on a message text in view gives the page the keyboard
    and Ctrl+Home asks for all. Waits until the page holds every text of the
    colleague."""
    if not PAGE_A11Y:
        show_all_unseen(j, room, full_name)
        return
    prefix = "%s의 메시지 " % sender.talkid
    last = "%s%d" % (prefix, MSGS if MSGS % 2 else MSGS - 1)
    expected = (MSGS + 1) // 2
    asked = []

    def look():
        page = find(room, "document web")
        if not page:
            return None
        texts = find_all(page, "label", name_has=prefix, only_showing=False)
        if not any(vorel_e2e.name(a).startswith(last + ":") for a in texts):
            return None
        if len(texts) >= expected:
            return len(texts)
        seen = next((a for a in texts if in_view(a, page)), None)
        if not asked and seen is not None:
            j.desktop.click(seen)
            j.desktop.key("ctrl+Home")
            asked.append(True)
        return None
    texts = wait_until(look, "the page showing all %d texts" % expected, 120)
    log("%s: the page holds %d of the %d texts%s" % (full_name, texts, expected,
                                                    " after Ctrl+Home" if asked else ""))


def show_all_unseen(j, room, full_name):
    """The same request on a page that gives assistive technology nothing:
    a click on the page's empty right side (the colleague's messages stand
    on the left; the page lies between the window's header and its input
    box) gives it the keyboard, then Ctrl+Home; the page's content cannot be
    read here."""
    w = room.get_extents(vorel_e2e.Atspi.CoordType.SCREEN)
    j.desktop.run(["xdotool", "mousemove", "--sync", str(w.x + w.width * 85 // 100), str(w.y + w.height * 35 // 100),
                   "click", "1"])
    j.desktop.key("ctrl+Home")
    log("%s: Ctrl+Home sent to the page" % full_name)


FIGURES = {}


def signed_in(j):
    """The user signs in; the colleagues' messages arrive; idle."""
    j.a = j.messenger("a")
    sign_in(j, j.a, A)
    j.a.place(j.a.main_window(), 0, 0)
    fill(j)
    # The catch-up: the program asks for its box's next page after the last
    # message was stored ("MSG STORED <id> <talk id> im ...", then "SYNC im
    # <talk id> <position>"), and that page holds it.
    last = "MSG STORED %s-%d %s im " % (SENDERS[WINDOWS - 1][0].talkid, MSGS, A.talkid)
    stored = j.server.lines.index(j.server.wait_line(last, "the last message stored"))
    j.server.wait_line("SYNC im %s " % A.talkid, "the catch-up of the messages", stored + 1, 120)
    settle()
    FIGURES["idle"] = memory(j.a, "signed in, idle")
    j.shot("idle")


def open_windows(j):
    """The user opens the colleagues' rooms, one after the other, each
    showing all its messages."""
    for i, (sender, full_name) in enumerate(SENDERS[:WINDOWS]):
        room = open_room_from_chart(j, j.a, full_name, 500 + i * 460, 0)
        show_all(j, room, sender, full_name)
        if i == 0:
            settle()
            FIGURES["one"] = memory(j.a, "one chat window")
            j.shot("one-window")
    if WINDOWS > 1:
        settle()
        FIGURES["all"] = memory(j.a, "%d chat windows" % WINDOWS)
        j.shot("windows")


def report(reader):
    def line(label, key, goal=None):
        if key not in FIGURES:
            return
        program, engine, count, private, own = FIGURES[key]
        total = (program + engine) / MIB
        text = "  %-22s program %6.1f MiB + %d engine processes %6.1f MiB = %6.1f MiB" % (
            label, program / MIB, count, engine / MIB, total)
        text += " (private %.1f, own pages %.1f)" % (private / MIB, own / MIB)
        if goal:
            text += " (goal at most %d MiB: %s)" % (goal, "met" if total <= goal else "missed")
        print(text)
    print("chat_memory_bench: PSS of voreltalk and its page-engine processes, %d messages a room, every other "
          "a picture, read %.0f s after the last window opened, %s" % (
              MSGS, SETTLE, "the pages read by a screen reader" if reader else
              "no screen reader (the pages' accessible trees off)"))
    line("signed in, idle:", "idle", 60)
    line("one chat window:", "one")
    line("%d chat windows:" % WINDOWS, "all", 250 if WINDOWS == 3 else None)
    if "idle" in FIGURES and "one" in FIGURES:
        print("  the first window adds %.1f MiB" % ((sum(FIGURES["one"][:2]) - sum(FIGURES["idle"][:2])) / MIB))
    with open("/proc/loadavg") as f:
        print("  load average at the end: %s" % " ".join(f.read().split()[:3]))


def measure(reader):
    """One run of the program, read by a screen reader or not."""
    global PAGE_A11Y
    PAGE_A11Y = reader
    if not reader:
        # The journeys' driving keeps Qt's accessibility on (the widgets are
        # found through it), and with it the engine's accessible tree of each
        # page, in the renderer and in the program: a user without a screen
        # reader has neither. The page's tree is left off here; the program's
        # widgets stay accessible.
        given = os.environ.get("QTWEBENGINE_CHROMIUM_FLAGS", "")
        os.environ["QTWEBENGINE_CHROMIUM_FLAGS"] = (given + " " if given else "") + "--disable-renderer-accessibility"
    users = [A] + [s for s, _ in SENDERS]
    name = "ChatMemoryBench" if reader else "ChatMemoryBenchNoReader"
    rc = Journey(name).run([signed_in, open_windows], users, control=True, chart=chart)
    report(reader)
    return rc


def main():
    with open("/proc/loadavg") as f:
        print("load average at the start: %s" % " ".join(f.read().split()[:3]), flush=True)
    if len(READERS) == 1:
        return measure(READERS[0])
    # One process a run: the accessibility library keeps its first bus. A
    # signal to this process (Ctrl+C, kill) is passed on to the run, which
    # stops its programs and removes its folder; no further run starts.
    # (subprocess.run would kill the run outright, leaving its display,
    # buses and programs behind.)
    rc, run, stopped = 0, None, []

    def stop(signum, _frame):
        stopped.append(signum)
        if run is not None and run.poll() is None:
            run.send_signal(signal.SIGTERM)
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, stop)
    for reader in ("1", "0"):
        if stopped:
            break
        env = dict(os.environ, VOREL_CHAT_MEM_BENCH_READER=reader)
        run = subprocess.Popen([sys.executable, "-B", os.path.abspath(__file__)], env=env)
        rc = run.wait() or rc
    return 128 + stopped[0] if stopped else rc


if __name__ == "__main__":
    sys.exit(main())
