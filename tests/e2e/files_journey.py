"""Two users send each other files and pictures: A sends a file, B saves it
into the folder B chose in the settings on a desktop without an opener (the
file lies there byte for byte the sent one, the opener was asked for the
folder only, and the note names the folder), then opens it with an opener
there (the desktop's opener gets the saved file); pictures go both ways with
their thumbnails. A file of B's over the domain's upload limit is refused
with the limit in the note, and a domain policy announced during the session
moves the limit both ways; A saves the file once it went (its progress in a
picture). A exports the room to HTML from the chat list: the page lies in the
export folder, named after the room, every message in it in order (the texts
as written), its pictures inside the page."""

import json
import os
import re
import sys
import urllib.parse
import urllib.request
import struct
import subprocess
import zlib

import vorel_e2e

from vorel_e2e import (Journey, User, answer_message, check, children, find, find_all, log, main_menu, name, press,
                       press_menu_item, role, set_text, showing, wait_until, window_named)

A = User("TA", "a@x.com")
B = User("TB", "b@x.com")
NAMES = {A: "김민지", B: "이준호"}  # as in the demo organisation's chart
DOMAIN = "x.com"
PAGE_SHOT = os.environ.get("PAGE_SHOT_PATH", "")
MB = 1024 * 1024


# ---------------------------------------------------------------- the desktop's opener

def install_opener(j):
    """Stand-ins for the desktop's openers (xdg-open, gio) first on the PATH:
    they record what they were asked to open, in the messenger's home
    folder, and the variables the messenger sets for its own page engine as
    the opener got them. While the messenger's home holds "no-opener" they
    fail as on a desktop with no program for the file or folder."""
    bin_dir = os.path.join(j.desktop.dir, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    for opener, arg in (("xdg-open", "$1"), ("gio", "$2")):
        script = os.path.join(bin_dir, opener)
        with open(script, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "%s" >> "$VOREL_RUNTIME_DIR/../opened.txt"\n' % arg)
            f.write('[ -e "$VOREL_RUNTIME_DIR/../no-opener" ] && exit 3\n')
            for v in OWN_VARIABLES:
                f.write('printf "%s=%%s\\n" "${%s-(unset)}" >> "$VOREL_RUNTIME_DIR/../opener_env.txt"\n'
                        % (v, v))
        os.chmod(script, 0o755)
    j.desktop.env["PATH"] = bin_dir + os.pathsep + j.desktop.env.get("PATH", "/usr/bin:/bin")


def without_opener(m, on):
    """The messenger's desktop has no opener (on) or has one again."""
    flag = os.path.join(m.home, "no-opener")
    if on:
        open(flag, "w").close()
    elif os.path.exists(flag):
        os.remove(flag)


# What the messenger sets for its page engine alone; programs it starts get
# the environment it was given.
OWN_VARIABLES = ("QT_QUICK_BACKEND", "QT_XCB_GL_INTEGRATION", "QTWEBENGINE_CHROMIUM_FLAGS",
                 "QTWEBENGINE_DISABLE_SANDBOX", "QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY")


def home_file_lines(m, name):
    p = os.path.join(m.home, name)
    if not os.path.exists(p):
        return []
    with open(p) as f:
        return [line.rstrip("\n") for line in f if line.strip()]


def opener_env(m):
    return home_file_lines(m, "opener_env.txt")


def opened(m):
    return home_file_lines(m, "opened.txt")


# ---------------------------------------------------------------- files to send

def write_file(path, size, seed):
    """size bytes that no two files share (a crc chain), so a truncated or
    mixed-up copy shows."""
    out = bytearray()
    c = seed
    while len(out) < size:
        c = zlib.crc32(struct.pack(">I", c))
        out += struct.pack(">I", c)
    with open(path, "wb") as f:
        f.write(bytes(out[:size]))
    return path


def write_png(path, width, height, colour):
    """A picture with a coloured frame and a diagonal, so its thumbnail is
    told apart from a blank."""
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            edge = x < 6 or y < 6 or x >= width - 6 or y >= height - 6 or abs(x - y) < 4
            row += bytes(colour) if edge else b"\xff\xff\xff"
        rows.append(b"\x00" + bytes(row))

    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))
    return path


def same_bytes(p, q):
    with open(p, "rb") as f, open(q, "rb") as g:
        return f.read() == g.read()


# ---------------------------------------------------------------- the chat window

ACCEPT = ("Open", "Choose", "Save", "열기", "선택", "저장")


def caption(button):
    """A button's caption without its access key ("열기(O)", "&Open")."""
    return re.sub(r"\(&?[A-Za-z]\)$|&", "", name(button))


def file_dialog(m):
    """The file dialog the program shows (Qt's own, on a desktop without a
    platform theme): a dialog with a name box and an accept button."""
    def look():
        for w in children(m.app()):
            if showing(w) and role(w) in ("dialog", "file chooser") and find(w, "text") is not None and \
                    any(caption(b) in ACCEPT for b in find_all(w, "push button")):
                return w
        return None
    return wait_until(look, "%s: a file dialog" % m.label)


def choose_in_dialog(m, path):
    """Types the path into the file dialog's name box and accepts it."""
    dialog = file_dialog(m)
    boxes = [t for t in find_all(dialog, "text") if "EditableText" in t.get_interfaces()]
    check(boxes, "the file dialog has no name box")
    # The name box is the dialog's last editable text (the path combo's comes first).
    set_text(boxes[-1], path)
    accept = wait_until(lambda: next((b for b in find_all(dialog, "push button")
                                      if caption(b) in ACCEPT
                                      and b.get_state_set().contains(vorel_e2e.Atspi.StateType.ENABLED)), None),
                        "the file dialog's accept button")
    press(accept)
    wait_until(lambda: not showing(dialog), "the file dialog closed")


def send_file(j, m, room, path):
    """Sends a file through the input's file button and the file dialog."""
    press(wait_until(lambda: find(room, "push button", "파일전송"), "%s: the file button" % m.label), detached=True)
    choose_in_dialog(m, path)


def stored(j, since, size):
    """The file server's line for the upload of `size` bytes."""
    return j.server.wait_line(lambda s: s.startswith("FILE STORED ") and s.split()[3] == str(size),
                              "an upload of %d bytes" % size, since, timeout=120)


def page_of(room):
    """The chat page's place in the window: the web document reports no
    size of its own, its holder does."""
    def look():
        a = find(room, "document web")
        while a is not None and a.get_extents(vorel_e2e.Atspi.CoordType.SCREEN).width <= 0:
            a = a.get_parent()
        return a
    return wait_until(look, "the room's chat page")


def screen_pixels(j):
    """The screen's pixels: (width, height, rows) with rows of 1 + 3 * width
    bytes (the journey's own PNG: one IDAT, every row with filter 0)."""
    path = j.desktop.screenshot(os.path.join(j.desktop.dir, "probe.png"))
    with open(path, "rb") as f:
        data = f.read()
    width, height = struct.unpack(">II", data[16:24])
    raw, pos = b"", 8
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"IDAT":
            raw += data[pos + 8:pos + 8 + n]
        pos += 12 + n
    return width, height, zlib.decompress(raw)


BUTTON_FACE = bytes((239, 239, 239))  # the web engine's plain button


def page_buttons(j, room):
    """The centres of the buttons of the chat page's last row of buttons
    (the last file message's 열기 and 저장), found on the screen by
    their face colour: the page's content has no accessible objects."""
    width, height, rows = screen_pixels(j)
    stride = width * 3 + 1
    e = page_of(room).get_extents(vorel_e2e.Atspi.CoordType.SCREEN)
    x0, x1 = max(e.x, 0), min(e.x + e.width, width)
    y0, y1 = max(e.y, 0), min(e.y + e.height, height)
    face = set()
    for y in range(y0, y1):
        row = rows[y * stride + 1:(y + 1) * stride]
        face.update((x, y) for x in range(x0, x1) if row[x * 3:x * 3 + 3] == BUTTON_FACE)
    boxes = []
    while face:  # the face's connected parts (the label's letters split it only inside)
        todo = [face.pop()]
        xs, ys = [], []
        while todo:
            x, y = todo.pop()
            xs.append(x)
            ys.append(y)
            for n in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
                if n in face:
                    face.remove(n)
                    todo.append(n)
        if 12 <= max(xs) - min(xs) <= 80 and 8 <= max(ys) - min(ys) <= 30:
            boxes.append((min(xs), max(xs), min(ys), max(ys)))
    if not boxes:
        return []
    last = max(b[3] for b in boxes)
    return sorted(((b[0] + b[1]) // 2, (b[2] + b[3]) // 2) for b in boxes if abs(b[3] - last) <= 4)


def press_in_page(j, room, index):
    """Clicks the index-th button (0 열기, 1 저장) of the chat page's last
    file message (xdotool: the page's content is out of the accessibility
    tree's reach)."""
    found = wait_until(lambda: len(page_buttons(j, room)) == 2 and page_buttons(j, room),
                       "the last file message's buttons in the page")
    x, y = found[index]
    j.desktop.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"])
    # The pointer leaves, so that no button keeps its hover colour.
    e = page_of(room).get_extents(vorel_e2e.Atspi.CoordType.SCREEN)
    j.desktop.run(["xdotool", "mousemove", "--sync", str(e.x + 4), str(e.y + e.height - 4)])


def colour_shown(j, acc, colour, least=40):
    """Whether at least `least` pixels of the widget's place on the screen
    are near the colour (a thumbnail's frame)."""
    path = j.desktop.screenshot(os.path.join(j.desktop.dir, "probe.png"))
    with open(path, "rb") as f:
        data = f.read()
    width, height = struct.unpack(">II", data[16:24])
    raw, pos = b"", 8
    while pos < len(data):  # our own PNG: one IDAT, rows with filter 0
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"IDAT":
            raw += data[pos + 8:pos + 8 + n]
        pos += 12 + n
    rows = zlib.decompress(raw)
    stride = width * 3 + 1
    e = acc.get_extents(vorel_e2e.Atspi.CoordType.SCREEN)
    found = 0
    for y in range(max(e.y, 0), min(e.y + e.height, height)):
        row = rows[y * stride + 1:(y + 1) * stride]
        for x in range(max(e.x, 0), min(e.x + e.width, width)):
            px = row[x * 3:x * 3 + 3]
            if all(abs(px[k] - colour[k]) < 40 for k in range(3)):
                found += 1
    return found >= least


# ---------------------------------------------------------------- the domain policy

def set_policy(j, uplimit, announce):
    """The site's policy for the domain gets the upload limit; with
    announce, the talk server also tells the signed-in sessions ("pol")."""
    j.server.control("/test/domainpolicy", {"domain": DOMAIN, "policy": {"uplimit": uplimit}})
    if announce:
        noti = {"notitype": "cm", "msgtype": "pol", "to": "admin@" + DOMAIN, "title": {"uplimit": uplimit}}
        url = "http://%s:7018/ctl/noti?json=%s" % (j.server.address, urllib.parse.quote(json.dumps(noti)))
        with urllib.request.urlopen(url, timeout=10) as r:
            check(r.status == 200, "the policy notice answered %d" % r.status)


# ---------------------------------------------------------------- steps

def both_signed_in(j):
    """Both users sign in under a domain limit of 10 MB, their windows side by side."""
    install_opener(j)
    j.files = os.path.join(j.desktop.dir, "outbox")
    os.makedirs(j.files)
    set_policy(j, 10, announce=False)
    j.signed_in_apart(A, B)


def save_folder_chosen(j):
    """B chooses the folder received files are saved in, in the settings."""
    b = j.b
    j.saves = os.path.join(b.home, "받은 파일")
    os.makedirs(j.saves)
    main_menu(b, "환경설정")
    settings = wait_until(lambda: next((w for w in children(b.app()) if showing(w) and role(w) == "dialog"
                                        and find(w, "label", "환경설정") is not None), None),
                          "b: the settings dialog")
    tab = wait_until(lambda: find(settings, "page tab", "옵션"), "the settings' options tab")
    j.desktop.click(tab)
    press(wait_until(lambda: find(settings, "push button", "..."), "the settings' folder button"), detached=True)
    choose_in_dialog(b, j.saves)
    wait_until(lambda: any(t.get_text(0, -1) == j.saves for t in find_all(settings, "text")
                           if "Text" in t.get_interfaces()), "the chosen folder shown in the settings")
    j.shot("save-folder")
    # Esc closes the settings (the folder applies when chosen).
    j.desktop.key("Escape")
    wait_until(lambda: not showing(settings), "the settings closed")


# The room's text messages, with characters an HTML page must escape.
TEXT_A = "3월 회의 자료 보냅니다 <초안> & 일정표"
TEXT_B = "Thanks, got it: \"Q1 <draft>\" & 100% done"


def write_text(j, m, room, to, text):
    """Writes a text message into the room's input and sends it; the server
    stores it for the other user."""
    since = j.server.mark()
    set_text(wait_until(lambda: find(room, "text"), "%s: the message input" % m.label), text)
    press(find(room, "push button", "전송"))
    j.server.wait_line(lambda s: s.startswith("MSG STORED ") and len(s.split()) >= 10 and s.split()[3] == to.talkid
                       and s.split()[9] == "TEXT", "the message %r stored" % text, since)


def file_a_to_b(j):
    """A writes to B and sends a file; B sees it, saves it into the chosen
    folder on a desktop without an opener, opens it once there is one, and
    answers."""
    a, b = j.a, j.b
    press(a.wait_widget("push button", "조직도"))
    search = a.wait_widget("text", "친구 찾기")
    set_text(search, NAMES[B])
    j.desktop.click(search)
    j.desktop.key("Return")
    j.room_a = window_named(a, NAMES[B] + "님과의 대화")
    a.place(j.room_a, 400, 0)
    write_text(j, a, j.room_a, B, TEXT_A)
    j.report = write_file(os.path.join(j.files, "회의자료 3월.dat"), 300 * 1024 + 7, 1)
    since = j.server.mark()
    send_file(j, a, j.room_a, j.report)
    stored(j, since, os.path.getsize(j.report))
    # B opens the room from the chat list; the file's message is in its page.
    press(b.wait_widget("push button", "대화목록"))
    j.desktop.click(b.wait_widget("list item", NAMES[A]), 2)
    j.room_b = window_named(b, NAMES[A] + "님과의 대화")
    b.place(j.room_b, 1000, 0)
    # 저장 keeps the file: into the file-store folder, which is then shown;
    # with no program to show it, the note names the folder, and the file
    # stays.
    without_opener(b, True)
    press_in_page(j, j.room_b, 1)  # 저장
    saved = os.path.join(j.saves, os.path.basename(j.report))
    wait_until(lambda: os.path.exists(saved) and os.path.getsize(saved) == os.path.getsize(j.report),
               "the file saved in B's chosen folder", 60)
    check(same_bytes(saved, j.report), "the saved file differs from the sent one")
    wait_until(lambda: j.saves in opened(b), "the desktop's opener asked for the folder %s (it got %r)" %
               (j.saves, opened(b)), 60)
    j.shot("file-saved")
    note = answer_message(b, "OK", "확인")
    check(note == "폴더를 열 수 있는 프로그램이 없습니다.\n" + j.saves, "the note after saving: %r" % note)
    check(saved not in opened(b), "저장 asked the opener for the file: %r" % opened(b))
    check(same_bytes(saved, j.report), "the saved file changed after the note")
    without_opener(b, False)
    env_before = len(opener_env(b))
    press_in_page(j, j.room_b, 0)  # 열기
    wait_until(lambda: saved in opened(b), "the desktop's opener asked for %s (it got %r)" % (saved, opened(b)))
    # The opener gets these as the messenger was given them (the journey's
    # own environment), not the values the messenger set for its engine.
    given = ["%s=%s" % (v, os.environ.get(v, "(unset)")) for v in OWN_VARIABLES]
    check(opener_env(b)[env_before:env_before + len(given)] == given,
          "the opener got %r instead of %r" % (opener_env(b)[env_before:], given))
    write_text(j, b, j.room_b, A, TEXT_B)


def pictures_both_ways(j):
    """Pictures both ways: each side shows the other's thumbnail."""
    a, b = j.a, j.b
    pic_a = write_png(os.path.join(j.files, "a-picture.png"), 320, 200, (220, 40, 40))
    pic_b = write_png(os.path.join(j.files, "b-picture.png"), 200, 320, (40, 90, 220))
    for m, room, other, pic in ((a, j.room_a, j.room_b, pic_a), (b, j.room_b, j.room_a, pic_b)):
        since = j.server.mark()
        send_file(j, m, room, pic)
        stored(j, since, os.path.getsize(pic))
        colour = (220, 40, 40) if pic == pic_a else (40, 90, 220)
        wait_until(lambda: colour_shown(j, page_of(other), colour), "the thumbnail in the other's page", 60)
    j.shot("pictures")


BIG = 11 * MB + MB // 2


def note_over_input(m):
    """The text of the note over the input that refuses a file, while it shows."""
    label = find(m.app(), "label", name_has="파일은 최대")
    return name(label) if label is not None else None


def try_send(j, m, room, path):
    """Sends the file once: "stored" when the file server took it, else the
    refusing note's text."""
    label = find(m.app(), "label", name_has="파일은 최대")
    if label is not None:  # a click puts the last note away
        j.desktop.click(label)
        wait_until(lambda: note_over_input(m) is None, "the last note put away")
    since = j.server.mark()
    send_file(j, m, room, path)
    got = wait_until(lambda: "stored" if j.server.has_line(
        lambda s: s.startswith("FILE STORED ") and s.split()[3] == str(os.path.getsize(path)), since)
        else note_over_input(m), "the file stored or refused", 120)
    if got == "stored":  # a message of the room
        j.big_sent = getattr(j, "big_sent", 0) + 1
    return got


def until_outcome(j, m, room, path, wanted, passing):
    """The policy notice travels on its own channel: tries until the
    outcome it brings; before it arrives only the outcome under the last
    limit may come."""
    for _ in range(5):
        got = try_send(j, m, room, path)
        if got == wanted:
            return
        check(got == passing, "sending %s gave %r" % (os.path.basename(path), got))
    raise AssertionError("the announced limit did not arrive")


def upload_limit(j):
    """A file over the domain's limit is refused; a policy announced in the session moves the limit."""
    b = j.b
    big = write_file(os.path.join(j.files, "big.dat"), BIG, 2)
    check(try_send(j, b, j.room_b, big) == "파일은 최대 10MB까지 전송 할 수 있습니다.", "the 10 MB refusal")
    j.shot("refused")
    # Raised during the session: the same file goes.
    set_policy(j, 12, announce=True)
    until_outcome(j, b, j.room_b, big, "stored", "파일은 최대 10MB까지 전송 할 수 있습니다.")
    # Lowered: refused with the new limit.
    set_policy(j, 11, announce=True)
    until_outcome(j, b, j.room_b, big, "파일은 최대 11MB까지 전송 할 수 있습니다.", "stored")


def big_file_saved(j):
    """A saves the big file B sent, in A's file store; a picture of the saving's progress."""
    a = j.a
    press_in_page(j, j.room_a, 1)  # 저장
    j.shot("saving")
    big = os.path.join(j.files, "big.dat")

    def saved():
        for root, _, files in os.walk(os.path.join(a.home, "docs")):
            if "big.dat" in files and os.path.getsize(os.path.join(root, "big.dat")) == BIG:
                return os.path.join(root, "big.dat")
        return None
    path = wait_until(saved, "the big file saved in A's file store", 120)
    check(same_bytes(path, big), "the saved big file differs from the sent one")


def export_blocks(page):
    """The message blocks of an exported page in order: (side, text), the
    text being the block's characters and pictures' names as a browser reads
    them, without the sender's name and the date."""
    import html.parser

    class Blocks(html.parser.HTMLParser):
        def __init__(self):
            super().__init__(convert_charrefs=True)
            self.out, self.depth, self.skip = [], 0, 0

        def handle_starttag(self, tag, attrs):
            a = dict(attrs)
            cls = a.get("class", "")
            if tag == "div" and cls in ("m_lcont", "m_rcont") and not self.depth:
                self.out.append(["left" if cls == "m_lcont" else "right", ""])
                self.depth = 1
                return
            if not self.depth:
                return
            if tag == "div":
                self.depth += 1
            if cls in ("m_name", "m_date"):
                self.skip = tag
            if tag == "img":
                self.out[-1][1] += a.get("alt", "")

        def handle_endtag(self, tag):
            if self.depth and tag == "div":
                self.depth -= 1
            if self.skip == tag:
                self.skip = 0

        def handle_data(self, data):
            if self.depth and not self.skip:
                self.out[-1][1] += data
    p = Blocks()
    p.feed(page)
    return [(side, text) for side, text in p.out]


def export_room(j):
    """A exports the room to HTML from the chat list's menu."""
    a = j.a
    press(a.wait_widget("push button", "대화목록"))
    row = a.wait_widget("list item", NAMES[B])
    e = row.get_extents(vorel_e2e.Atspi.CoordType.SCREEN)
    j.desktop.run(["xdotool", "mousemove", "--sync", str(e.x + e.width // 2), str(e.y + e.height // 2),
                   "click", "1", "click", "3"])
    press_menu_item(a.popup_menu(), "선택대화방 대화메시지 내보내기")
    run = a.wait_widget("push button", "실  행")
    j.shot("export-dialog")
    before = len(opened(a))
    press(run)
    path = wait_until(lambda: opened(a)[before:] and opened(a)[before], "the export opened", 60)
    log("exported to %s" % path)
    export_dir = os.path.join(a.home, "docs")
    check(path.startswith(export_dir) and os.path.basename(os.path.dirname(path)) == "export",
          "the export lies outside the export folder: %s" % path)
    check(os.path.basename(path) == NAMES[B] + ".html", "the export is named %s" % os.path.basename(path))
    with open(path, encoding="utf-8") as f:
        page = f.read()
    # Every message of the room, in the order sent, each in a message block
    # of its own: the texts as written (the page escapes what HTML would
    # take for markup), the files and pictures by their names.
    blocks = export_blocks(page)
    log("the export's messages: %r" % blocks)
    # A's own on the right; the big file went once or, while the lowered
    # limit was on its way, more than once.
    sent = [("right", TEXT_A), ("right", os.path.basename(j.report)), ("left", TEXT_B), ("right", "a-picture.png"),
            ("left", "b-picture.png")] + [("left", "big.dat")] * j.big_sent
    check(len(blocks) == len(sent), "the export holds %d messages, not %d: %r" % (len(blocks), len(sent), blocks))
    for (side, text), (want_side, want) in zip(blocks, sent):
        check(want in text and side == want_side, "the export's message %r on the %s is not %r on the %s" %
              (text, side, want, want_side))
    check("<초안>" not in page and "<draft>" not in page, "the export wrote a message's text as markup")
    sources = re.findall(r'<img src="([^"]*)"', page)
    check(len(sources) == 2, "the export holds %d pictures" % len(sources))
    check(all(s.startswith("data:image/") for s in sources), "a picture of the export is no data address")
    # The page as a browser shows it, for people to look at.
    if PAGE_SHOT:
        out = os.path.join(j.shots or j.desktop.dir, "files-export-page.png")
        os.makedirs(os.path.dirname(out), exist_ok=True)
        # The same allowances for the X keyboard library and the page
        # engine as the messengers get (see vorel_e2e.Messenger).
        env = dict(j.desktop.env)
        asan = env.get("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + \
            "strict_string_checks=0:detect_leaks=0:new_delete_type_mismatch=0"
        r = subprocess.run([PAGE_SHOT, path, out, "900", "1000"], env=env, capture_output=True, timeout=120)
        check(r.returncode == 0, "page_shot: %s" % r.stderr.decode(errors="replace"))
        log("screenshot %s" % out)


if __name__ == "__main__":
    sys.exit(Journey("files").run([both_signed_in, save_folder_chosen, file_a_to_b, pictures_both_ways, upload_limit,
                                   big_file_saved, export_room], [A, B], control=True))
