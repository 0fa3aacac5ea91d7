"""Two users and a secret room: A invites B from the organisation chart's
menu; B refuses, and A's waiting room goes away. A invites again; B accepts
in the invitation dialog, and both write in the room. The server holds the
bodies sealed twice: under the key every message gets, and under the room's
own key that only the two hold."""

import base64
import hashlib
import json
import os
import re
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

import vorel_e2e
from vorel_e2e import (SOURCE_DIR, Journey, User, chart_row, check, children, find, find_all, name, press,
                       press_menu_item, role, set_text, showing, text_of, wait_until, window_named)

A = User("TA", "a@x.com")
B = User("TB", "b@x.com")
NAMES = {A: "김민지", B: "이준호"}  # as in the demo organisation's chart
INVITE = NAMES[A] + "님이 비밀대화방에 초대하였습니다. 수락하시겠습니까?"
WAITING = "상대방의 비밀대화 수락을 기다리고 있습니다."
HELLO = "이건 우리 둘만 읽을 수 있어요"
ANSWER = "네, 비밀로 할게요"


# ---------------------------------------------------------------- what the server holds

def body_key_text():
    """The key text every component that reads sealed bodies shares (the
    deployment leaves it at the built-in one)."""
    with open(os.path.join(SOURCE_DIR, "foundation/system/constants.h")) as f:
        return re.search(r'kMessageBodyKeyText\[\] = "(\w{16})"', f.read()).group(1)


def sealed_bytes(text):
    """The IV and cipher text of a sealed text (Base64url), or None when the
    text is no sealed form."""
    try:
        raw = base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))
    except ValueError:
        return None
    return raw if len(raw) >= 32 and len(raw) % 16 == 0 else None


def open_sealed(text, key):
    """AES-128-CBC with the IV in front: the plain bytes, or None when the
    text is not sealed under the key."""
    raw = sealed_bytes(text)
    if raw is None:
        return None
    d = Cipher(algorithms.AES(key.encode()), modes.CBC(raw[:16])).decryptor()
    plain = d.update(raw[16:]) + d.finalize()
    pad = plain[-1]
    if not 1 <= pad <= 16 or plain[-pad:] != bytes([pad]) * pad:
        return None
    return plain[:-pad]


def held_body(line):
    """The message id and the body of a "MSG STORED <id> <talk id> <table>
    <seq> notified <n> <scmd> <type> <body>" line."""
    parts = line.split(" ", 10)
    return parts[2], json.loads(parts[10])


def check_sealed_for_two(line, plain):
    """What the server holds is no form of the text: taking off the seal every
    message gets leaves another sealed text, which only the room key opens."""
    msgid, body = held_body(line)
    check(plain not in body, "the server holds the text in the clear: %r" % line)
    key = hashlib.sha256((msgid + body_key_text()).encode()).digest()
    inner = open_sealed(body, base64.urlsafe_b64encode(key).decode()[:16])
    check(inner is not None, "the body is not sealed under the message's key: %r" % body)
    inner = inner.decode(errors="replace")
    check(plain not in inner, "under the message's seal lies the plain text %r" % inner)
    check(sealed_bytes(inner) is not None, "under the message's seal lies no second seal: %r" % inner)


# ---------------------------------------------------------------- the steps

def shot(j, label):
    """A screenshot that, when the X server refuses it, the journey goes on
    without (the dialog's 30 seconds run meanwhile)."""
    try:
        j.shot(label)
    except Exception as e:  # noqa: BLE001
        vorel_e2e.log("no screenshot %s: %r" % (label, e))


def light_share(j, acc):
    """The share of light pixels at the widget's place on the screen."""
    e = acc.get_extents(vorel_e2e.Atspi.CoordType.SCREEN)
    width, height, rgb = j.desktop.pixels()
    x0, x1 = max(0, e.x), min(width, e.x + e.width)
    light = total = 0
    for y in range(max(0, e.y), min(height, e.y + e.height)):
        row = rgb[(y * width + x0) * 3:(y * width + x1) * 3]
        total += len(row) // 3
        light += sum(1 for k in range(0, len(row), 3) if min(row[k:k + 3]) >= 200)
    return light / total if total else 0.0


def right_click(j, acc):
    e = acc.get_extents(vorel_e2e.Atspi.CoordType.SCREEN)
    check(e.width > 0 and e.height > 0, "%s %r has no place on the screen" % (role(acc), name(acc)))
    j.desktop.run(["xdotool", "mousemove", "--sync", str(e.x + e.width // 2), str(e.y + e.height // 2), "click",
                   "3"])


def invite_from_chart(j):
    """A picks B in the chart and asks B's menu for a secret room; the
    invitation is stored for B."""
    a = j.a
    since = j.server.mark()
    right_click(j, chart_row(j, a, NAMES[B], ("개발팀", "메신저파트")))
    press_menu_item(a.popup_menu(), "비밀 대화방 생성")
    j.server.wait_line(lambda s: s.startswith("MSG STORED ") and s.split()[3] == B.talkid and
                       s.split()[8] == "priq", "the invitation stored for B", since)


def waiting_room(j):
    """A's new room, whose input says it waits for B's answer and takes
    nothing until then."""
    def look():
        for w in children(j.a.app()):
            if showing(w) and name(w) != "QelloTalk" and any(text_of(t) == WAITING for t in find_all(w, "text")):
                return w
        return None
    return wait_until(look, "A's room waiting for B")


def invitation(j):
    """B's invitation dialog, once it shows: its window and text."""
    b = j.b

    # Only the dialogs are searched: the question counts 30 seconds down.
    def look():
        for w in children(b.app()):
            if role(w) == "dialog" and showing(w) and find(w, "push button", "수락") is not None:
                return w
        return None
    dialog = wait_until(look, "B's invitation dialog", 60)
    texts = [name(label) for label in find_all(dialog, "label")]
    check(INVITE in texts, "the invitation says %r" % texts)
    check(any(re.fullmatch(r"\d+초", t) for t in texts), "the invitation counts down: %r" % texts)
    return dialog


def refusal_answers_inviter(j):
    """B refuses; A's waiting room closes and leaves no entry behind."""
    invite_from_chart(j)
    dialog = invitation(j)
    room = waiting_room(j)
    since = j.server.mark()
    press(find(dialog, "push button", "거절"))
    wait_until(lambda: not showing(dialog), "B's invitation dialog closed")
    j.server.wait_line(lambda s: s.startswith("MSG STORED ") and s.split()[3] == A.talkid and
                       s.split()[8] == "skq", "B's refusal stored for A", since)
    wait_until(lambda: not showing(room), "A's waiting room closed on the refusal", 60)
    press(j.a.wait_widget("push button", "대화목록"))
    check(find(j.a.app(), "list item", name_has=NAMES[B]) is None, "the refused room stays in A's chat list")
    check(not j.server.has_line(lambda s: s.startswith("MSG STORED ") and s.split()[8] == "skr", since),
          "a room key was sent for a refused invitation")


def accepted_room(j):
    """A invites again; B accepts, the key goes over, A's room takes input
    and B's room opens."""
    invite_from_chart(j)
    dialog = invitation(j)
    # Looked at once the countdown has ticked (the dialog has been drawn).
    ticked = re.compile(r"[12]?[0-9]초")
    wait_until(lambda: any(ticked.fullmatch(name(label)) for label in find_all(dialog, "label")),
               "the countdown ticking")
    # What a person sees: the dialog's light face, not a black box.
    wait_until(lambda: light_share(j, dialog) > 0.6, "B's invitation dialog drawn on the screen")
    shot(j, "invitation")
    j.room_a = waiting_room(j)
    since = j.server.mark()
    press(find(dialog, "push button", "수락"))
    for who, scmd in ((A, "skq"), (B, "skr"), (A, "prir")):
        j.server.wait_line(lambda s: s.startswith("MSG STORED ") and s.split()[3] == who.talkid and
                           s.split()[8] == scmd, "the %s stored for %s" % (scmd, who.talkid), since)
    j.room_b = window_named(j.b, NAMES[A] + "님과의 대화")
    wait_until(lambda: name(j.room_a).endswith(NAMES[B] + "님과의 대화"), "A's room titled after B")
    j.a.place(j.room_a, 400, 0)
    j.b.place(j.room_b, 1000, 0)


def send(j, m, room, to, text):
    """Writes the text into the room and sends it; the stored line for the
    other user."""
    since = j.server.mark()
    set_text(wait_until(lambda: find(room, "text"), "%s: the message input" % m.label), text)
    press(wait_until(lambda: find(room, "push button", "전송"), "%s: the send button" % m.label))
    return j.server.wait_line(lambda s: s.startswith("MSG STORED ") and s.split()[3] == to.talkid and
                              s.split()[8] == "wr", "the message stored for %s" % to.talkid, since)


def page_shows(m, room, text):
    """The room's page shows the text (the page's own accessible tree, which
    the page engine exports)."""
    def look():
        page = find(room, "document web")
        return page is not None and find(page, name_is=text) is not None
    wait_until(look, "%s's page showing %r" % (m.label, text), 60)


def messages_for_two(j):
    """Both write in the secret room; each page shows the other's text, which
    the server holds sealed under the room key."""
    line = send(j, j.a, j.room_a, B, HELLO)
    check_sealed_for_two(line, HELLO)
    page_shows(j.b, j.room_b, HELLO)
    line = send(j, j.b, j.room_b, A, ANSWER)
    check_sealed_for_two(line, ANSWER)
    page_shows(j.a, j.room_a, ANSWER)
    shot(j, "secret-both-ways")


def both_signed_in(j):
    """Both users sign in, their windows side by side."""
    j.signed_in_apart(A, B)


if __name__ == "__main__":
    # The page's content reaches the accessibility bus too.
    os.environ["QTWEBENGINE_CHROMIUM_FLAGS"] = "--force-renderer-accessibility"
    sys.exit(Journey("secret_room").run([both_signed_in, refusal_answers_inviter, accepted_room, messages_for_two],
                                        [A, B]))
