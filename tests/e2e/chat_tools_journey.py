"""The chat window's tools, in a one-to-one room that A opens from the chart
and B answers in: the find bar's matches and its next and previous arrows,
copying a message to the desktop clipboard, the sender's picture opening
the sender's profile, and a shortcut macro that Ctrl+1 in the main window
opens again once the room is closed, and 원격 제어 starting the
remote-control add-on for the peer."""

import base64
import os
import re
import sys
import urllib.parse

import vorel_e2e
from vorel_e2e import (Journey, User, open_room_from_chart, check, children, find, find_all, focused, name, press, press_menu_item, role,
                       set_text, showing, sign_in, wait_until, window_named)

A = User("TA", "a@x.com")
B = User("TB", "b@x.com")
NAMES = {A: "김민지", B: "이준호"}  # as in the demo organisation's chart
WORD = "보고서"
FROM_A = ["주간 보고서 초안입니다", "보고서 표지는 내일 드릴게요"]
FROM_B = "보고서 잘 받았습니다, 검토해 볼게요"


class WithAddons(vorel_e2e.Messenger):
    """A messenger whose installation keeps its add-ons in a folder of their
    own (deploy.ini, [addon] LauncherDir); the add-on launcher there is a
    stand-in that records the folder it runs in and its arguments."""

    def start(self, args=()):
        if not hasattr(self, "addons"):
            self.addons = os.path.join(self.home, "addons")
            os.makedirs(self.addons, exist_ok=True)
            launcher = os.path.join(self.addons, "VoreltalkAddonLauncher")
            with open(launcher, "w") as f:
                f.write('#!/bin/sh\n{ pwd -P; for a in "$@"; do printf \'%s\\n\' "$a"; done; } > argv.tmp '
                        '&& mv argv.tmp argv.txt\n')
            os.chmod(launcher, 0o755)
            deploy = os.path.join(self.home, "deploy.ini")
            with open(self.env["VOREL_DEPLOY_SETTINGS"]) as src, open(deploy, "w") as f:
                f.write(src.read() + "[addon]\nLauncherDir=%s\n" % self.addons)
            self.env["VOREL_DEPLOY_SETTINGS"] = deploy
        return super().start(args)


def extents(acc):
    return acc.get_extents(vorel_e2e.Atspi.CoordType.SCREEN)


def click_at(j, x, y, button=1):
    j.desktop.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", str(button)])


def window_id(j, m, window):
    """The X id of one of the program's windows (an accessible frame)."""
    def look():
        r = j.desktop.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(m.proc.pid), "--name",
                           "^%s$" % name(window)])
        return r.stdout.decode().split()[0] if r.stdout.strip() else None
    return wait_until(look, "%s's window %r" % (m.label, name(window)))


def send(j, m, room, to, text):
    """Writes the text into the room's input and sends it; waits until the
    server stores it for the other user."""
    since = j.server.mark()
    set_text(wait_until(lambda: find(room, "text"), "%s: the message input" % m.label), text)
    press(wait_until(lambda: find(room, "push button", "전송"), "%s: the send button" % m.label))
    j.server.wait_line(lambda s: s.startswith("MSG STORED ") and s.split()[3] == to.talkid,
                       "the message stored for %s" % to.talkid, since)


def in_page(m, room, text):
    """The page's element that shows the text (the page's own accessible
    tree, which the page engine exports)."""
    def look():
        page = find(room, "document web")
        return page and next((a for a in find_all(page, name_has=text) if name(a).strip() == text), None)
    return wait_until(look, "%s's page showing %r" % (m.label, text), 60)


def room_menu(j, m, room, item):
    press(find(room, "push button", "메뉴"))
    press_menu_item(m.popup_menu(), item)


def room_with_messages(j):
    """A opens the room with B from the chart and writes twice; B answers
    from the chat list."""
    j.a = WithAddons(j.desktop, j.server, "a")
    j.messengers.append(j.a)
    j.b = j.messenger("b")
    sign_in(j, j.a, A)
    sign_in(j, j.b, B)
    j.a.place(j.a.main_window(), 0, 0)
    j.b.place(j.b.main_window(), 1500, 0)
    a = j.a
    j.room_a = open_room_from_chart(j, a, NAMES[B])
    for text in FROM_A:
        send(j, a, j.room_a, B, text)
    press(j.b.wait_widget("push button", "대화목록"))
    j.desktop.click(j.b.wait_widget("list item", NAMES[A]), 2)
    j.room_b = window_named(j.b, NAMES[A] + "님과의 대화")
    j.b.place(j.room_b, 1000, 0)
    send(j, j.b, j.room_b, A, FROM_B)
    in_page(a, j.room_a, FROM_B)


def find_bar(j):
    """The search picture opens the find bar; Enter finds the word three
    times, and the arrows move the current match forward and back."""
    room = j.room_a
    press(find(room, "push button", "문자열 찾기"))
    box = j.a.wait_widget("text", "찾기", root=room)
    set_text(box, WORD)
    # The keyboard goes to the room's window, and in it to the find box.
    j.desktop.run(["xdotool", "windowfocus", "--sync", window_id(j, j.a, room)])
    j.desktop.click(box)
    wait_until(lambda: focused(box), "the find box focused")
    j.desktop.key("Return")

    def count():
        for label in find_all(room, "label"):
            hit = re.fullmatch(r"(\d+) / (\d+)", name(label))
            if hit and int(hit.group(2)) > 0:
                return int(hit.group(1)), int(hit.group(2))
        return None
    first, total = wait_until(count, "the find bar's match count")
    check(total == 3 and 1 <= first <= 3, "the find bar counts %d of %d" % (first, total))
    j.shot("find")
    press(find(room, "push button", "다음"))
    after = first % 3 + 1
    wait_until(lambda: count() == (after, 3), "the next match %d of 3 (was %d)" % (after, first))
    j.shot("find-next")
    press(find(room, "push button", "이전"))
    wait_until(lambda: count() == (first, 3), "the previous match %d of 3 again" % first)
    j.shot("find-previous")
    j.desktop.key("Escape")


def copy_message(j):
    """The message's menu copies its body to the desktop clipboard."""
    text = in_page(j.a, j.room_a, FROM_B)
    e = extents(text)
    click_at(j, e.x + min(e.width // 2, 40), e.y + e.height // 2, 3)
    press_menu_item(j.a.popup_menu(), "복사")

    def clipboard():
        r = j.desktop.run(["xclip", "-o", "-selection", "clipboard"], timeout=10)
        return r.stdout.decode(errors="replace") if r.returncode == 0 else ""
    wait_until(lambda: clipboard() == FROM_B, "the clipboard holding %r" % FROM_B)


def profile_click(j):
    """A click on B's picture beside B's message opens B's profile."""
    # The picture is the element before the name's in the message.
    who = in_page(j.a, j.room_a, NAMES[B]).get_parent()
    pic = who.get_parent().get_child_at_index(who.get_index_in_parent() - 1)
    e = extents(pic)
    check(e.width > 20 and e.height > 20, "B's picture beside the message: %dx%d" % (e.width, e.height))
    click_at(j, e.x + e.width // 2, e.y + e.height // 2)

    # The profile window is captioned with the name and the address.
    def profile():
        for w in children(j.a.app()):
            if showing(w) and name(w) not in ("QelloTalk", name(j.room_a)) and \
                    find(w, "label", "%s (%s)" % (NAMES[B], B.email)) is not None:
                return w
        return None
    card = wait_until(profile, "B's profile window", 60)
    j.shot("profile")
    press(wait_until(lambda: find(card, "push button", "닫기"), "the profile's close button"))
    wait_until(lambda: not showing(card), "B's profile closed")


def macro_and_shortcut(j):
    """매크로 추가 gives the room Ctrl+1, listed in the dialog; with the room
    closed, Ctrl+1 in the main window opens it again."""
    room_menu(j, j.a, j.room_a, "매크로 추가")
    dialog = wait_until(lambda: next((w for w in children(j.a.app()) if role(w) == "dialog" and showing(w) and
                                      find(w, "push button", "추가") is not None), None), "the macro dialog")
    check(find(dialog, "label", "본 대화방 바로가기 단축Key를 등록/삭제합니다.") is not None,
          "the macro dialog's text")
    press(find(dialog, "push button", "추가"))
    wait_until(lambda: find(dialog, "list item", "매크로1, %s, Ctrl+1" % NAMES[B]) is not None,
               "the new macro Ctrl+1 listed with %s" % NAMES[B])
    j.shot("macro")
    press(find(dialog, "push button", "닫기"))
    wait_until(lambda: not showing(dialog), "the macro dialog closed")
    room = j.room_a
    press(find(room, "push button", "닫기"))
    wait_until(lambda: not showing(room), "the room closed")
    win = j.a.x_window()
    j.desktop.key("ctrl+1", window=win)
    j.room_a = window_named(j.a, NAMES[B] + "님과의 대화")
    in_page(j.a, j.room_a, FROM_B)


def remote_control(j):
    """원격 제어 starts the remote-control add-on for B, asking it to answer
    to A's main window."""
    out = os.path.join(j.a.addons, "argv.txt")
    room_menu(j, j.a, j.room_a, "원격 제어")
    wait_until(lambda: os.path.exists(out), "the remote-control add-on started")
    with open(out) as f:
        argv = f.read().splitlines()
    check(len(argv) == 3 and argv[0] == os.path.realpath(j.a.addons) and argv[1] == "-appid:VorelRDControl" and
          argv[2].startswith("-appparam:"), "the add-on's folder and arguments: %r" % argv)
    text = base64.b64decode(argv[2][len("-appparam:"):]).decode()
    params = dict(re.findall(r'"--(\w+)=([^"]*)"', text))
    check(params.get("vmtype") == "create" and params.get("vmcallback") == "1", "a room made for an answer: " + text)
    check(params.get("vmcallee") == "%s#%s" % (B.talkid, B.email), "B called by B's full talk user id: " + text)
    check(params.get("vmcaller") == j.a.x_window(), "the answer goes to A's main window: " + text)
    check(re.fullmatch(r"http://localhost:8723/\?clientId=%s&roomId=\d{4}-\d{2}-\d{4}&title=&cmd=create" %
                       re.escape(urllib.parse.quote_plus(NAMES[A])), params.get("vmurl", "")) is not None,
          "the session address names A: " + text)


if __name__ == "__main__":
    # The page's content reaches the accessibility bus too.
    os.environ["QTWEBENGINE_CHROMIUM_FLAGS"] = "--force-renderer-accessibility"
    sys.exit(Journey("chat_tools").run([room_with_messages, profile_click, find_bar, copy_message,
                                        macro_and_shortcut, remote_control], [A, B]))
