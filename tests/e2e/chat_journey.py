"""Three users, one program start each. A opens a one-to-one room with B
from the organisation chart and writes: A's page marks the message unread
and B's chat list counts it until B opens the room from the chat list; B
answers with Korean typed on the keyboard and sent with Enter, A with a
Latin line typed and sent with the mouse on 전송; B sends an emoticon from
the room's panel (one click on the page's preview), which both pages show,
and each side gets the desktop notice. Room menus open with the mouse. C
opens a room with A from the contact list. A invites C into the room with
B, which makes a group room of three; A names it and writes to both, whose
reading clears the mark; C leaves, and the others see it. Korean text
throughout."""

import sys

import vorel_e2e
from vorel_e2e import (Journey, User, open_room_from_chart, answer_message, check, children, find, find_all, focused,
                       name, press, press_menu_item, set_text, showing, text_of, wait_until, window_named)

A = User("TA", "a@x.com")
B = User("TB", "b@x.com")
C = User("TC", "c@x.com")
NAMES = {A: "김민지", B: "이준호", C: "박서연"}  # as in the demo organisation's chart
HELLO = "안녕하세요, 회의 자료 보냈습니다"
ANSWER = "네, 확인했습니다. 감사합니다"
FROM_C = "민지 팀장님, 잠깐 통화 가능하세요?"
TITLE = "신규 프로젝트 회의"
TO_GROUP = "세 분 모두 내일 10시에 뵙겠습니다"
LATIN = "See you at 10:30 in room B-204, ok?"


def notice(m, sender, text):
    """The desktop notice card of a message: its sender's name and body."""
    def look():
        body = find(m.app(), "label", text)
        return body if body is not None and find(body.get_parent(), "label", sender) is not None else None
    return wait_until(look, "%s: the notice of %r from %s" % (m.label, text, sender), 60)


def stored(j, since, to, what, scmd="wr", kind=None):
    """The server's line of a message stored for the user (after the mark)."""
    def match(s):
        f = s.split()
        return (s.startswith("MSG STORED ") and len(f) >= 10 and f[3] == to.talkid and f[8] == scmd and
                (kind is None or f[9] == kind))
    line = j.server.wait_line(match, "%s stored for %s" % (what, to.talkid), since)
    check(line.split()[4] == "im", "stored in the private box: %r" % line)
    return line


def send(j, m, room, to, text):
    """Writes the text into the room's input and sends it; waits until the
    server stores it for each of the other users."""
    since = j.server.mark()
    set_text(wait_until(lambda: find(room, "text"), "%s: the message input" % m.label), text)
    press(find(room, "push button", "전송"))
    for u in (to if isinstance(to, (list, tuple)) else [to]):
        stored(j, since, u, "the message %r" % text, kind="TEXT")


# A typist's pace: a Latin key every 80 ms, a Hangul syllable (two or three
# keys through an input method) every 250 ms. xdotool types a character the
# keymap lacks by binding it to a spare key for the time of the key's press
# and release: a program that reads the keymap later than that gets no
# character, which at 80 ms happened under a fully loaded machine.
TYPING_MS, SYLLABLE_MS = 80, 250


def type_and_send(j, m, room, to, text, enter):
    """Types the text into the room's input on the keyboard and sends it with
    Enter or with a mouse click on 전송; waits until the server stores it for
    the other user and the input is empty again."""
    since = j.server.mark()
    box = wait_until(lambda: find(room, "text"), "%s: the message input" % m.label)
    j.desktop.click(box)
    wait_until(lambda: focused(box), "%s: the message input focused" % m.label)
    j.desktop.type(text, TYPING_MS if text.isascii() else SYLLABLE_MS)
    typed = []

    def whole():
        typed[:] = [text_of(box)]
        return typed[0] == text
    try:
        wait_until(whole, "%s: the input holding the typed text" % m.label, 10)
    except vorel_e2e.JourneyFailure:
        check(False, "%s: the input holds %r after typing %r" % (m.label, typed[0], text))
    if enter:
        j.desktop.key("Return")
    else:
        j.desktop.click(find(room, "push button", "전송"))
    line = stored(j, since, to, "the typed message %r" % text, kind="TEXT")
    wait_until(lambda: text_of(box) == "", "%s: the input emptied by the send" % m.label)
    return line


def page_images(room):
    """The pictures of the room's chat page (the accessible images of its
    document) that take room on the screen."""
    doc = find(room, "document web") or find(room, "document frame")
    check(doc is not None, "the room has no page document")
    out = []
    for a in find_all(doc, "image"):
        e = a.get_extents(vorel_e2e.Atspi.CoordType.SCREEN)
        if e.width >= 16 and e.height >= 16:
            out.append(e)
    return out


def emoticon_shown(j, room):
    """Whether the page shows the smile emoticon: a picture of the page whose
    place on the screen is mostly the smile's yellow."""
    width, height, pixels = j.desktop.pixels()
    for e in page_images(room):
        hits = total = 0
        for y in range(max(e.y, 0), min(e.y + e.height, height), 2):
            for x in range(max(e.x, 0), min(e.x + e.width, width), 2):
                i = (y * width + x) * 3
                r, g, b = pixels[i], pixels[i + 1], pixels[i + 2]
                total += 1
                hits += r > 200 and 150 < g < 230 and b < 110
        if total and hits / total > 0.3:
            return True
    return False


def page_texts(room):
    """The texts of the room's chat page in reading order, as its accessible
    document (the page engine's tree) gives them to a screen reader."""
    doc = find(room, "document web") or find(room, "document frame")
    check(doc is not None, "the room has no page document")
    out = []

    def rec(a, depth):
        kids = children(a)
        if not kids or depth > 30:
            t = text_of(a).strip() or name(a).strip()
            if t:
                out.append(t)
            return
        for c in kids:
            rec(c, depth + 1)
    rec(doc, 0)
    return out


def read_mark(room, text):
    """The unread mark beside the message of the text in the page ("" when
    there is none): what follows the body before its time."""
    texts = page_texts(room)
    check(text in texts, "the page shows %r: %r" % (text, texts[-12:]))
    after = texts[texts.index(text) + 1:]
    return after[0] if after and after[0].isdigit() and ":" not in after[0] else ""


def page_has(room, text):
    return text in page_texts(room)


def count_of(acc):
    """The unread count a screen reader tells with a widget (its description;
    without a count Qt describes a widget by its hint)."""
    d = acc.get_description() or ""
    return d if d.rstrip("+").isdigit() else ""


def badge(m):
    """The unread count on the 대화목록 tab ("" when none shows)."""
    return count_of(m.wait_widget("push button", "대화목록"))


def room_menu(j, m, room, item):
    """Picks an entry of the room's title-bar menu, opened with the mouse on
    its button."""
    button = wait_until(lambda: find(room, "push button", "메뉴"), "%s: the room's menu button" % m.label)
    j.desktop.click(button)
    press_menu_item(m.popup_menu(), item)


def window_where(m, test):
    """The program's showing window whose title passes the test."""
    return wait_until(lambda: next((w for w in children(m.app()) if test(name(w)) and showing(w)), None),
                      "%s: the window" % m.label)


def dialog_named(m, title):
    return wait_until(lambda: next((w for w in children(m.app()) if name(w) == title and showing(w)), None),
                      "%s: the dialog %r" % (m.label, title))


def on_screen(window, width, height):
    """The window lies wholly on the screen."""
    e = window.get_extents(vorel_e2e.Atspi.CoordType.SCREEN)
    check(e.width > 0 and e.x >= 0 and e.y >= 0 and e.x + e.width <= width and e.y + e.height <= height,
          "%r at %d, %d, %d x %d lies on the %d x %d screen" % (name(window), e.x, e.y, e.width, e.height, width,
                                                                 height))


def tick(j, row):
    """Ticks a list row's box as a person does: the row, then the space bar."""
    j.desktop.click(row)
    j.desktop.key("space")
    wait_until(lambda: row.get_state_set().contains(vorel_e2e.Atspi.StateType.CHECKED),
               "the box of %r ticked" % name(row))


def all_signed_in(j):
    """The three users sign in, their windows apart."""
    j.signed_in_apart(A, B, C)


def room_from_chart(j):
    """A opens the room with B from the organisation chart and writes; the
    message stays marked unread for A, and B's chat list counts it."""
    a = j.a
    j.room_a = open_room_from_chart(j, a, NAMES[B])
    send(j, a, j.room_a, B, HELLO)
    notice(j.b, NAMES[A], HELLO)
    wait_until(lambda: read_mark(j.room_a, HELLO) == "1", "A's page marks the message unread")
    wait_until(lambda: badge(j.b) == "1", "B's chat list tab counts one unread message")


def answer_from_chat_list(j):
    """B opens the room from the chat list, which clears A's unread mark and
    B's count, and answers."""
    b = j.b
    press(b.wait_widget("push button", "대화목록"))
    row = b.wait_widget("list item", NAMES[A])
    check(count_of(row) == "1", "the room's row counts %r unread" % row.get_description())
    j.desktop.click(row, 2)
    j.room_b = window_named(b, NAMES[A] + "님과의 대화")
    b.place(j.room_b, 1000, 0)
    wait_until(lambda: page_has(j.room_b, HELLO), "B's page shows the message")
    wait_until(lambda: read_mark(j.room_a, HELLO) == "", "A's unread mark cleared")
    wait_until(lambda: badge(b) == "" and count_of(b.wait_widget("list item", NAMES[A])) == "",
               "B's unread counts cleared")
    # B types the answer on the keyboard and sends it with Enter.
    type_and_send(j, b, j.room_b, A, ANSWER, enter=True)
    notice(j.a, NAMES[B], ANSWER)
    wait_until(lambda: page_has(j.room_a, ANSWER), "A's page shows the answer")
    wait_until(lambda: page_has(j.room_b, ANSWER), "B's page shows the answer")
    # A types a Latin line and sends it with the mouse on 전송.
    type_and_send(j, j.a, j.room_a, B, LATIN, enter=False)
    wait_until(lambda: page_has(j.room_b, LATIN), "B's page shows A's typed line")
    j.shot("both-ways")


_shown = []


def listen_shown():
    """From now on, keeps what the programs show."""
    if not _shown:
        listener = vorel_e2e.Atspi.EventListener.new(lambda e: _shown.append(e.source) if e.detail1 else None)
        listener.register("object:state-changed:showing")
        _shown.append(listener)


def shown_window(m, test, what):
    """A popup window of the program that shows and passes the test. Qt lists
    no popups among an application's windows: they are found through the
    events that announce them, as screen readers find them."""
    pid = m.proc.pid

    def look():
        for w in reversed(_shown[1:]):
            try:
                if w.get_process_id() == pid and showing(w) and test(w):
                    return w
            except Exception:  # noqa: BLE001 - gone
                pass
        return None
    return wait_until(look, "%s: %s" % (m.label, what))


def emoticon(j):
    """B picks an emoticon from the room's panel and sends it with the
    preview's 보내기, one click; A receives it."""
    b = j.b
    since = j.server.mark()
    listen_shown()
    press(find(j.room_b, "push button", "이모티콘"))
    # A picture tile, named by its hint.
    panel = shown_window(b, lambda w: find(w, None, "smile") is not None, "the emoticon panel")
    tile = find(panel, None, "smile")
    j.desktop.click(tile)
    # The preview shows in the page with its send button.
    doc = wait_until(lambda: find(j.room_b, "document web"), "B's page document")
    send = wait_until(lambda: find(doc, "push button", "보내기"), "the preview's 보내기", 60)
    j.shot("emoticon-panel")
    # The first click into the page sends: the panel, open until then, does
    # not eat it.
    j.desktop.click(send)
    stored(j, since, A, "the emoticon", kind="EMOTICON")
    wait_until(lambda: not showing(panel), "the emoticon panel closed")
    notice(j.a, NAMES[B], "이모티콘")
    # The smile itself in A's page, and in B's.
    wait_until(lambda: emoticon_shown(j, j.room_a), "A's page showing the smile", 30)
    wait_until(lambda: emoticon_shown(j, j.room_b), "B's page showing the smile", 30)
    j.shot("emoticon")


def room_from_contacts(j):
    """C opens a room with A from the contact list's search and writes."""
    c = j.c
    press(c.wait_widget("push button", "친구"))
    c.wait_widget("list item", NAMES[A])
    search = c.wait_widget("text", "친구 찾기")
    set_text(search, NAMES[A][:2])
    wait_until(lambda: find(c.app(), "list item", NAMES[B]) is None and find(c.app(), "list item", NAMES[A]),
               "the search keeps %s alone" % NAMES[A])
    j.desktop.click(search)
    wait_until(lambda: focused(search), "the search box focused")
    j.desktop.key("Return")
    j.room_c = window_named(c, NAMES[A] + "님과의 대화")
    c.place(j.room_c, 1000, 600)
    send(j, c, j.room_c, A, FROM_C)
    notice(j.a, NAMES[C], FROM_C)


def group_of_three(j):
    """A invites C into the room with B: a group room of three, which A
    names; A's message reaches both."""
    a = j.a
    since = j.server.mark()
    # The mouse rests near the screen's right edge: the dialog, placed by
    # the mouse, still opens wholly on the screen.
    width, height, _ = j.desktop.pixels()
    j.desktop.run(["xdotool", "mousemove", "--sync", str(width - 20), "300"])
    room_menu(j, a, j.room_a, "대화상대 추가")
    dlg = dialog_named(a, "대화상대 추가")
    on_screen(dlg, width, height)
    row = wait_until(lambda: find(dlg, "list item", NAMES[C]), "the invite dialog lists %s" % NAMES[C])
    tick(j, row)
    j.shot("invite-ticked")
    press(find(dlg, "push button", "확인"))
    for u in (B, C):
        stored(j, since, u, "the invitation", scmd="iv")
    j.group_a = window_named(a, NAMES[B] + ", " + NAMES[C] + "님과의 대화")
    a.place(j.group_a, 400, 600)
    # The title: the room's settings.
    room_menu(j, a, j.group_a, "대화방 설정")
    dlg = dialog_named(a, "대화방 설정")
    set_text(find(dlg, "text"), TITLE)
    press(find(dlg, "push button", "확인"))
    wait_until(lambda: name(j.group_a) == TITLE, "the room's window named %r" % TITLE)
    send(j, a, j.group_a, [B, C], TO_GROUP)
    wait_until(lambda: read_mark(j.group_a, TO_GROUP) == "2", "two have not read A's message")
    for m in (j.b, j.c):
        notice(m, NAMES[A], TO_GROUP)
    press(a.wait_widget("push button", "대화목록"))
    a.wait_widget("list item", TITLE)
    # The others open it from their chat lists: its row names the other two.
    j.group = {}
    for m, other, at in ((j.b, C, (1000, 0)), (j.c, B, (1000, 600))):
        press(m.wait_widget("push button", "대화목록"))
        j.desktop.click(m.wait_widget("list item", name_has=NAMES[other]), 2)
        j.group[m] = window_where(m, lambda t: NAMES[A] in t and NAMES[other] in t)
        m.place(j.group[m], *at)
        wait_until(lambda: page_has(j.group[m], TO_GROUP), "%s's page shows A's message" % m.label)
    wait_until(lambda: read_mark(j.group_a, TO_GROUP) == "", "both have read A's message")
    j.shot("group")


def member_leaves(j):
    """C leaves the group room; A and B see that C left."""
    c = j.c
    since = j.server.mark()
    room_menu(j, c, j.group[c], "대화방 나가기")
    question = answer_message(c, "예", "Yes")
    check(question == "대화방에서 나가면 해당 대화방의 메시지가 삭제됩니다. 대화방에서 나가시겠습니까?",
          "the question: %r" % question)
    for u in (A, B):
        stored(j, since, u, "the exit", scmd="ex")
    wait_until(lambda: not showing(j.group[c]), "C's room window closed")
    wait_until(lambda: find(c.app(), "list item", NAMES[A]) and find(c.app(), "list item", name_has=NAMES[B]) is None,
               "the room left C's chat list")
    left = NAMES[C] + "님이 대화방을 나갔습니다."
    wait_until(lambda: page_has(j.group_a, left), "A's page tells that C left")
    wait_until(lambda: page_has(j.group[j.b], left), "B's page tells that C left")
    j.shot("left")


def one_to_one_left(j):
    """A leaves the one-to-one room with B (which a one-to-one room does not
    tell B); B has read everything, and B's chat list counts nothing unread."""
    a, b = j.a, j.b
    since = j.server.mark()
    room_menu(j, a, j.room_a, "대화방 나가기")
    answer_message(a, "예", "Yes")
    stored(j, since, B, "the exit", scmd="ex")
    wait_until(lambda: not showing(j.room_a), "A's room window closed")
    press(b.wait_widget("push button", "대화목록"))
    seen = []

    def nothing_unread():
        seen[:] = [(name(r), count_of(r)) for r in find_all(b.app(), "list item")]
        return seen and all(count == "" for _, count in seen) and badge(b) == ""
    try:
        wait_until(nothing_unread, "B's chat list counting nothing unread")
    except vorel_e2e.JourneyFailure:
        check(False, "B's chat list counts unread messages: %r" % seen)
    j.shot("one-to-one-left")


if __name__ == "__main__":
    sys.exit(Journey("chat").run([all_signed_in, room_from_chart, answer_from_chat_list, emoticon,
                                  room_from_contacts, group_of_three, member_leaves, one_to_one_left],
                                 [A, B, C]))
