"""The whole site stops and starts again between two runs of the messengers,
as the run command's site does (its state in a data folder): A and B sign in;
B quits and A writes to B; A quits too. After the restart both start into the
home screen by their stored logins, without a number, and B's chat list has
A's room with the message that came while B was away, which B's page shows.
Then the site revokes B's session: B's next start says that the
authentication session was cancelled or has expired before the login screen
comes."""

import os
import sys

from chat_journey import badge, count_of, page_has, send
from vorel_e2e import (Journey, User, answer_message, check, find, home_screen, login_screen, main_menu,
                       open_room_from_chart, press, sign_in, wait_until, window_named)

A = User("TA", "a@x.com")
B = User("TB", "b@x.com")
NAMES = {A: "김민지", B: "이준호"}  # as in the demo organisation's chart
HELLO = "재시작 전에 보낸 메시지입니다"
REFUSED = "인증세션이 취소 혹은 만료되었습니다.\n재인증 하시기 바랍니다."


def quit_program(m):
    main_menu(m, "종료")
    check(m.wait_exit(timeout=60) == 0, "%s: 종료 ends the program with 0" % m.label)


def both_signed_in(j):
    """A and B sign in by their mailed numbers."""
    j.a, j.b = j.messenger("a"), j.messenger("b")
    sign_in(j, j.a, A)
    sign_in(j, j.b, B)
    j.a.place(j.a.main_window(), 0, 0)
    j.b.place(j.b.main_window(), 1500, 0)


def written_while_away(j):
    """B quits; A writes to B from the organisation chart and quits too."""
    quit_program(j.b)
    room = open_room_from_chart(j, j.a, NAMES[B])
    send(j, j.a, room, B, HELLO)
    quit_program(j.a)


def site_restarts(j):
    """The site stops and starts again; both stored logins sign in, and the
    room and its message are there."""
    since = j.server.restart()
    line = j.server.wait_line("STATE ", "what the site read of its state", since)
    check(line.startswith("STATE LOADED ") and " sessions 2 " in line, "the site read %r" % line)
    for m in (j.a, j.b):
        m.start()
        home_screen(m)
    check(not j.server.has_line("MAIL ", since), "a stored login asked for a mailed number")
    check(not j.server.has_line("LOGIN ", since), "a stored login signed in anew")
    # The message that came while B was away, in A's room on B's chat list.
    wait_until(lambda: badge(j.b) == "1", "B's chat list tab counts the message")
    press(j.b.wait_widget("push button", "대화목록"))
    row = j.b.wait_widget("list item", NAMES[A])
    check(count_of(row) == "1", "the room's row counts %r unread" % row.get_description())
    j.desktop.click(row, 2)
    room = window_named(j.b, NAMES[A] + "님과의 대화")
    wait_until(lambda: page_has(room, HELLO), "B's page shows the message written before the restart")
    # A's own room with B is on A's chat list.
    press(j.a.wait_widget("push button", "대화목록"))
    j.a.wait_widget("list item", NAMES[B])
    j.shot("after-restart")


def revoked_login_is_told(j):
    """The site revokes B's session while B is away: B's stored login is
    refused, and B is told so before the login screen."""
    quit_program(j.b)
    since = j.server.mark()
    j.server.control("/test/revoke", {"talkid": B.talkid})
    j.server.wait_line("REVOKED %s " % B.talkid, "the revoked session", since)
    j.b.start()
    text = answer_message(j.b, "확인", "OK")
    check(text.replace("\r\n", "\n") == REFUSED, "the refusal says %r" % text)
    email = login_screen(j.b)
    check(find(j.b.app(), "push button", "대화목록") is None, "the home screen after a refused login")
    j.shot("refused")
    check(email is not None, "the login screen")


if __name__ == "__main__":
    sys.exit(Journey("site_restart").run(
        [both_signed_in, written_while_away, site_restarts, revoked_login_is_told], [A, B], control=True,
        server_args=lambda d: ["--data", os.path.join(d, "site")]))
