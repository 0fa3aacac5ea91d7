"""Two users of a site whose groupware is the Nanum product: each setting of
the options tab changes what the program does. The link summary shows under
a message with an address until it is turned off; leaving a room deletes its
messages or keeps them for when the room comes back; with ClearType fonts off
the chat page's text loses the colour fringes of sub-pixel anti-aliasing that
the desktop's font settings ask for; the groupware menus' count rises give
desktop notices for the menus whose notice is on. The chat page is read as a
screen reader reads it (its accessible content); its text's pixels are read
from the screen."""

import json
import os
import sys

from vorel_e2e import (Journey, User, open_room_from_chart, answer_message, check, children, find, press,
                       press_menu_item, set_options, set_text, showing, wait_until, window_named)
import vorel_e2e

A = User("TA", "a@x.com")
B = User("TB", "b@x.com")
NAMES = {A: "김민지", B: "이준호"}  # as in the demo organisation's chart
LINK = "https://www.example.com/notice/42"
SUMMARY = "www.example.com"  # the summary's first line: the address's host


def nanum_chart(folder):
    """The demo organisation's chart with the Nanum groupware, whose menu
    counts one poller asks for with the user's id."""
    with open(os.path.join(vorel_e2e.SOURCE_DIR, "tests/peers/talk_server/demo_org_chart.json")) as f:
        chart = json.load(f)
    chart["ocvendor"] = 1
    chart["groupware"]["counturl"] = "{{base}}/gw/nanum?user=%s"
    path = os.path.join(folder, "nanum_org_chart.json")
    with open(path, "w") as f:
        json.dump(chart, f, ensure_ascii=False)
    return path


def page(room):
    """The room's chat page, as its accessible content."""
    return wait_until(lambda: next((d for d in [find(room, "document web")] if d and d.get_child_count()), None),
                      "the chat page's content")


def page_texts(room):
    return [vorel_e2e.name(x) for x in vorel_e2e.find_all(page(room), "label")]


def wait_text(room, text, what):
    return wait_until(lambda: find(page(room), "label", text), what, 60)


def send(j, m, room, to, text):
    since = j.server.mark()
    set_text(wait_until(lambda: find(room, "text"), "%s: the message input" % m.label), text)
    press(find(room, "push button", "전송"))
    j.server.wait_line(lambda s: s.startswith("MSG STORED ") and s.split()[3] == to.talkid,
                       "the message stored for %s" % to.talkid, since)


def x_window_named(j, m, title):
    def look():
        r = j.desktop.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(m.proc.pid), "--name",
                           "^%s$" % title])
        return r.stdout.decode().split()[0] if r.stdout.strip() else None
    return wait_until(look, "%s's window %r" % (m.label, title))


def close_room(j, m, room):
    """Closes the room's window with Esc, as a person does."""
    j.desktop.key("Escape", window=x_window_named(j, m, vorel_e2e.name(room)))
    wait_until(lambda: not showing(room), "%s: the room closed" % m.label)


def room_from_list(j, m, other, x):
    """Opens the room with the other user from the chat list."""
    press(m.wait_widget("push button", "대화목록"))
    row = m.wait_widget("list item", NAMES[other])
    j.desktop.click(row, 2)
    room = window_named(m, NAMES[other] + "님과의 대화")
    m.place(room, x, 0)
    return room


def leave_room(j, m, room):
    """대화방 나가기 from the room's menu, answered with yes."""
    press(find(room, "push button", "메뉴"))
    press_menu_item(m.popup_menu(), "대화방 나가기")
    answer_message(m, "예", "Yes", "&Yes")
    wait_until(lambda: not showing(room), "%s: the room left" % m.label)


def subpixel_font_settings(j, label):
    """The desktop's font settings of the messenger with the label, before it
    starts: anti-aliased text with sub-pixel (LCD) rendering, red, green and
    blue left to right, as many flat screens are set up. The system's
    settings stay in, so the same fonts are found."""
    folder = os.path.join(j.desktop.dir, label, "config", "fontconfig")  # its XDG_CONFIG_HOME's
    os.makedirs(folder, mode=0o700, exist_ok=True)
    with open(os.path.join(folder, "fonts.conf"), "w") as f:
        f.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n<fontconfig>\n'
                '  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>\n'
                '  <match target="font">\n'
                '    <edit name="antialias" mode="assign"><bool>true</bool></edit>\n'
                '    <edit name="rgba" mode="assign"><const>rgb</const></edit>\n'
                '    <edit name="lcdfilter" mode="assign"><const>lcddefault</const></edit>\n'
                '  </match>\n</fontconfig>\n')


def text_pixels(j, acc):
    """The screen's pixels under the accessible's box: (colour fringes, dark
    pixels, the box, the screen). A fringe is a pixel whose red, green and
    blue differ noticeably: on a white bubble with dark grey text only
    sub-pixel anti-aliasing makes them."""
    e = acc.get_extents(vorel_e2e.Atspi.CoordType.SCREEN)
    check(e.width > 0 and e.height > 0, "the text %r has no place on the screen" % vorel_e2e.name(acc))
    width, height, rgb = j.desktop.pixels()
    fringes = dark = 0
    for y in range(max(e.y, 0), min(e.y + e.height, height)):
        row = rgb[(y * width + max(e.x, 0)) * 3:(y * width + min(e.x + e.width, width)) * 3]
        for k in range(0, len(row), 3):
            r, g, b = row[k], row[k + 1], row[k + 2]
            if max(r, g, b) - min(r, g, b) > 40:
                fringes += 1
            if r + g + b < 360:
                dark += 1
    return fringes, dark, e, (width, height, rgb)


def wait_pixels(j, label, good, what):
    """text_pixels of the accessible once good(them) holds (the page draws
    a frame or two after its content changes)."""
    last = [None]

    def look():
        last[0] = text_pixels(j, label)
        return last[0] if good(last[0]) else None
    try:
        return wait_until(look, what, 60)
    except vorel_e2e.JourneyFailure as e:
        seen = "" if last[0] is None else "; last seen %d fringes, %d dark pixels" % last[0][:2]
        raise vorel_e2e.JourneyFailure(str(e) + seen)


def zoom_shot(j, label, box, screen, scale=6):
    """The box of the screen enlarged, where the colour fringes can be seen,
    when screenshots are kept."""
    if not j.shots:
        return
    os.makedirs(j.shots, exist_ok=True)
    width, _, rgb = screen
    x0, y0, w, h = box.x - 4, box.y - 4, box.width + 8, box.height + 8
    out = bytearray()
    for y in range(h):
        row = bytearray()
        for x in range(w):
            k = ((y0 + y) * width + x0 + x) * 3
            row += bytes(rgb[k:k + 3]) * scale
        out += bytes(row) * scale
    path = os.path.join(j.shots, "%s-%s.png" % (j.name, label))
    with open(path, "wb") as f:
        f.write(vorel_e2e._png(w * scale, h * scale, bytes(out)))
    vorel_e2e.log("screenshot %s" % path)


def notice_card(m, title, body):
    """The desktop notice card with the title and body, or None."""
    for w in children(m.app()):
        try:
            if showing(w) and find(w, "label", body) is not None and find(w, "label", title) is not None:
                return w
        except Exception:  # noqa: BLE001 - gone meanwhile
            pass
    return None


# ---------------------------------------------------------------- steps

def both_signed_in(j):
    """Both users sign in, their windows side by side."""
    # The chat page's content is read the way a screen reader reads it.
    j.desktop.env["QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY"] = "1"
    # The first user's desktop draws text with sub-pixel anti-aliasing.
    subpixel_font_settings(j, "a")
    j.signed_in_apart(A, B)
    # Each one's contacts with their pictures (the memo's too).
    j.shot("signed-in")


def link_summary(j):
    """A message with an address has its summary until 메시지 Url 링크 요약 is off."""
    a = j.a
    room = open_room_from_chart(j, a, NAMES[B])
    send(j, a, room, B, "자료는 %s 에 있습니다" % LINK)
    wait_text(room, SUMMARY, "the link's summary")
    j.shot("summary-on")
    set_options(a, {"메시지 Url 링크 요약": False})
    # Read when a room opens: the same message, and a new one, without it.
    close_room(j, a, room)
    room = room_from_list(j, a, B, 400)
    wait_text(room, LINK, "the link after reopening")
    send(j, a, room, B, "다시 %s 확인" % LINK)
    wait_until(lambda: sum(1 for t in page_texts(room) if t == LINK) == 2, "both links")
    check(SUMMARY not in page_texts(room), "a summary with the option off: %r" % page_texts(room))
    j.shot("summary-off")
    j.room_a = room


def leaving_keeps_or_deletes_messages(j):
    """대화방 나가기 시 메시지 삭제: off keeps the room's messages for its return, on deletes them."""
    a, b = j.a, j.b
    room_b = room_from_list(j, b, A, 1000)
    for keep, text in ((True, "돌아오셨네요"), (False, "또 돌아오셨네요")):
        set_options(a, {"대화방 나가기 시 메시지 삭제": not keep})
        before = [t for t in page_texts(j.room_a) if t == LINK]
        check(before, "the room's messages before leaving")
        leave_room(j, a, j.room_a)
        # The other user writes: the room comes back with what the database
        # kept of it.
        send(j, b, room_b, A, text)
        j.room_a = room_from_list(j, a, B, 400)
        wait_text(j.room_a, text, "the new message")
        kept = [t for t in page_texts(j.room_a) if t == LINK]
        check(kept == (before if keep else []),
              "leaving with the option %s kept %r" % ("off" if keep else "on", page_texts(j.room_a)))
        j.shot("left-" + ("kept" if keep else "deleted"))
        if keep:
            # One more address for the next round to lose.
            send(j, a, j.room_a, B, "링크 %s" % LINK)
            wait_until(lambda: [t for t in page_texts(j.room_a) if t == LINK] == before + [LINK], "the new link")


def clear_type_fonts(j):
    """클리어타입 폰트사용 off draws the chat page's text without sub-pixel colour fringes."""
    a, b = j.a, j.b
    text = "글자 모양 확인 The quick brown fox 0123456789"
    room_b = window_named(b, NAMES[A] + "님과의 대화")
    send(j, b, room_b, A, text)
    label = wait_text(j.room_a, text, "the other user's message")
    # On by default: the page keeps what the desktop's settings give.
    on = wait_pixels(j, label, lambda p: p[0] > 30, "colour fringes with 클리어타입 폰트사용 on")
    vorel_e2e.log("fonts on: %d fringes, %d dark pixels" % on[:2])
    zoom_shot(j, "cleartype-on-zoomed", on[2], on[3])
    j.shot("cleartype-on")
    set_options(a, {"클리어타입 폰트사용": False})
    # Read when a room opens.
    close_room(j, a, j.room_a)
    j.room_a = room_from_list(j, a, B, 400)
    label = wait_text(j.room_a, text, "the message after reopening")
    off = wait_pixels(j, label, lambda p: p[0] == 0 and p[1] > on[1] // 2,
                      "the text drawn without colour fringes")
    vorel_e2e.log("fonts off: %d fringes, %d dark pixels" % off[:2])
    zoom_shot(j, "cleartype-off-zoomed", off[2], off[3])
    j.shot("cleartype-off")


def groupware_notices(j):
    """받은편지 알림 and 전자결재 새메시지 알림 decide which menu's count rise gives a notice."""
    a = j.a
    since = 0
    mail, approval = "메일", "전자결재"  # the chart's plug-in menus
    mail_text, approval_text = "새메일이 도착했습니다", "새문서가 도착했습니다"

    def counts(m, n):
        s = j.server.mark()
        j.server.control("/test/gw", {"userid": A.email, "menu": mail, "count": m})
        j.server.control("/test/gw", {"userid": A.email, "menu": approval, "count": n})
        j.server.control("/test/gw", {"notify": A.talkid, "menuindex": 0})
        j.server.wait_line("GWNANUM %s" % A.email, "the counts asked for", s)

    # The site's users have checked in for work: the check alarm asks and
    # gives no notice.
    j.server.wait_line("GWALARM %s true" % A.email, "the check alarm's question", since)
    check(notice_card(a, "체크알람", "아직 출근체크를 하지 않으셨습니다.") is None, "a check alarm notice")
    # The first answer after sign-in gives no notice; later rises do.
    j.server.wait_line("GWNANUM %s" % A.email, "the first count poll", since)
    # The menus wear the site's icons (a broken one would fall back to the
    # default icon and be logged).
    press(a.wait_widget("push button", "그룹웨어"))
    a.wait_widget("list item", mail)
    j.shot("gw-tab")
    check("SetPicBase64Img Exception" not in a.program_log(), "a menu icon is no picture")
    # Defaults: mail on, approval off.
    counts(1, 1)
    wait_until(lambda: notice_card(a, mail, mail_text), "the mail notice", 60)
    check(notice_card(a, approval, approval_text) is None, "an approval notice with its option off")
    j.shot("gw-mail")
    # A count of 0 closes the menu's notice.
    counts(0, 0)
    wait_until(lambda: notice_card(a, mail, mail_text) is None, "the mail notice closed", 60)
    set_options(a, {"받은편지 알림": False, "전자결재 새메시지 알림": True})
    counts(2, 2)
    wait_until(lambda: notice_card(a, approval, approval_text), "the approval notice", 60)
    check(notice_card(a, mail, mail_text) is None, "a mail notice with its option off")
    j.shot("gw-approval")


if __name__ == "__main__":
    sys.exit(Journey("settings").run(
        [both_signed_in, link_summary, leaving_keeps_or_deletes_messages, clear_type_fonts, groupware_notices], [A, B],
        control=True, chart=nanum_chart))
