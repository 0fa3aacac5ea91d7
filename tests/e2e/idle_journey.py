"""A user sets the shortest idle delay the settings offer (1분 후) and leaves
the computer alone: after the delay the presence goes idle by itself, and the
next input brings it back on line. The server sees both presence reports."""

import sys
import time

from vorel_e2e import Journey, User, check, find, log, main_menu, name, press, showing, sign_in, wait_until, \
    window_named

A = User("TA", "a@x.com")
ON_LINE, IDLE = 0, 6  # the presences reported (usOnLine, usIdle)
DELAY = 60  # seconds: "1분 후"


def signed_in(j):
    """The user signs in."""
    j.a = j.messenger("a")
    sign_in(j, j.a, A)
    j.a.place(j.a.main_window(), 0, 0)


def shortest_idle_delay(j):
    """The settings' idle delay set to 1분 후."""
    m = j.a
    main_menu(m, "환경설정")
    dialog = window_named(m, "환경설정")
    press(find(dialog, "page tab", "옵션"))
    # The choice lies below the options page's view until it is scrolled
    # to, and the bus says so (not showing); a screen reader reaches it in
    # the tree all the same.
    combo = wait_until(lambda: find(dialog, "combo box", only_showing=False), "the idle delay's choice")
    check(name(combo) == "3분 후", "the idle delay at first: %r" % name(combo))
    # The choice's list opens from its action; its entries are picked with
    # the keyboard, as a person does.
    combo.do_action(0)
    wait_until(lambda: find(combo, "list item", "1분 후"), "the idle delays offered")
    j.desktop.key("Home", "Return")
    wait_until(lambda: name(combo) == "1분 후", "1분 후 chosen")
    press(find(dialog, "push button", "닫기"))
    wait_until(lambda: not showing(dialog), "the settings closed")


def idle_by_itself(j):
    """With no input for the delay the presence goes idle, and input brings it back."""
    since = j.server.mark()
    # The last input: the mouse moved over the main window.
    j.desktop.run(["xdotool", "mousemove", "--sync", "100", "300"])
    last_input = time.monotonic()
    j.server.wait_line("PRESENCE %s %d" % (A.talkid, IDLE), "the idle presence", since, timeout=DELAY + 60)
    quiet = time.monotonic() - last_input
    log("idle after %.0f s without input" % quiet)
    check(quiet >= DELAY, "idle after only %.0f s without input" % quiet)
    # Nothing brings it back on line before the next input. (The report of
    # the sign-in may still come in after the mark: only what follows the
    # idle report counts.)
    idle_line = "PRESENCE %s %d" % (A.talkid, IDLE)
    idle_at = since + next(i for i, s in enumerate(j.server.lines[since:]) if s == idle_line)
    check(not j.server.has_line("PRESENCE %s %d" % (A.talkid, ON_LINE), idle_at + 1), "on line again without input")
    j.shot("idle")
    since = j.server.mark()
    j.desktop.run(["xdotool", "mousemove", "--sync", "120", "320"])
    j.server.wait_line("PRESENCE %s %d" % (A.talkid, ON_LINE), "the presence on line again", since, timeout=30)


if __name__ == "__main__":
    sys.exit(Journey("idle").run([signed_in, shortest_idle_delay, idle_by_itself], [A]))
