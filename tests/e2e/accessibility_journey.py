"""What a screen reader finds on the accessibility bus, walking the program
from its application object as such tools do: on the login screen the
보안 옵션 option button is reached with Tab, past no unnamed stop, and opens
its options with the space key; a menu opened at the mouse position (a person's row in
the organisation chart) is among the application's children while it
shows, with its entries, where the mouse opened it; the main window and a
room's window are frames named by their titles, and the room's message box
has a name."""

import sys

import vorel_e2e

from vorel_e2e import (Journey, User, chart_row, check, children, find, focused, home_screen, login_screen, name,
                       open_room_from_chart, press, role, set_text, showing, wait_until, walk)

A = User("TA", "a@x.com")
B = User("TB", "b@x.com")
NAMES = {A: "김민지", B: "이준호"}  # as in the demo organisation's chart


def focused_object(app):
    return next((a for a in walk(app) if focused(a)), None)


def option_button_by_keyboard(j):
    """On the login screen the 보안 옵션 button is reached with Tab and opens its options with space."""
    j.a = j.messenger("a")
    m = j.a
    email = login_screen(m)
    since = j.server.mark()
    set_text(email, A.email)
    press(m.wait_widget("push button", "확인"))
    line = j.server.wait_line("MAIL %s " % A.email, "the number mailed to %s" % A.email, since)
    number = m.wait_widget("text", "이메일 인증번호")
    set_text(number, line.split()[2])
    j.desktop.click(number)
    wait_until(lambda: focused(number), "the number box focused")
    app = m.app()
    reached = None
    for _ in range(12):
        j.desktop.key("Tab")
        now = wait_until(lambda: focused_object(app), "an object with the focus")
        # Every stop on the way says what it is.
        check(name(now) != "", "Tab stopped at an unnamed %s" % role(now))
        if role(now) == "push button" and name(now) == "보안 옵션":
            reached = now
            break
    check(reached is not None, "Tab never reached the 보안 옵션 button")
    j.shot("option-button-focused")
    j.desktop.key("space")
    # The popup under the button is among the application's children too.
    box = wait_until(lambda: find(app, "check box", "공공장소에서 사용하는 PC"), "the security options shown")
    j.shot("option-popup")
    j.desktop.key("Escape")
    wait_until(lambda: not showing(box), "the security options closed")
    press(m.wait_widget("push button", "확인"))
    j.server.wait_line("LOGIN %s 0" % A.email, "the login of %s" % A.email, since)
    home_screen(m)
    m.place(m.main_window(), 0, 0)


def menu_at_the_mouse_on_the_bus(j):
    """A menu opened at the mouse is among the application's children, with its entries."""
    m = j.a
    row = chart_row(j, m, NAMES[B], ("개발팀", "메신저파트"))
    e = row.get_extents(vorel_e2e.Atspi.CoordType.SCREEN)
    x, y = e.x + e.width // 2, e.y + e.height // 2
    j.desktop.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "3"])
    menu = wait_until(lambda: next((c for c in children(m.app()) if role(c) == "popup menu" and showing(c)), None),
                      "the menu among the application's children")
    entries = [name(c) for c in children(menu) if role(c) == "menu item"]
    vorel_e2e.log("the menu's entries: %r" % entries)
    check("비밀 대화방 생성" in entries, "the menu lists %r" % entries)
    box = menu.get_extents(vorel_e2e.Atspi.CoordType.SCREEN)
    check(abs(box.x - x) <= 4 and abs(box.y - y) <= 4 or (box.x <= x <= box.x + box.width and
                                                          box.y <= y <= box.y + box.height),
          "the menu at %d,%d %dx%d, the mouse at %d,%d" % (box.x, box.y, box.width, box.height, x, y))
    j.shot("menu")
    j.desktop.key("Escape")
    wait_until(lambda: not any(role(c) == "popup menu" and showing(c) for c in children(m.app())),
               "the menu closed and gone from the application's children")


def windows_are_frames(j):
    """The main window and a room's window are frames named by their titles;
    the room's message box is named."""
    m = j.a
    main = m.main_window()
    check(role(main) == "frame" and name(main) != "", "the main window is a %s named %r" % (role(main), name(main)))
    room = open_room_from_chart(j, m, NAMES[B], x=400, y=0)
    check(role(room) == "frame", "the room's window is a %s" % role(room))
    box = wait_until(lambda: next((t for t in walk(room) if role(t) == "text" and focused(t)), None),
                     "the room's message box focused")
    check(name(box) != "", "the room's message box has no name")
    j.shot("room-on-the-bus")


if __name__ == "__main__":
    sys.exit(Journey("accessibility").run([option_button_by_keyboard, menu_at_the_mouse_on_the_bus,
                                           windows_are_frames], [A, B]))
