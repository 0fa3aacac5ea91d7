"""The whole site stops and starts again between two runs of the messengers,
as the run command's site does (the talk server's and the meeting server's
state in a data folder): A, B and C sign in; B quits and A writes to B; A
quits too; C makes a meeting, invites B, and stays in it. After the restart
A and B start into the home screen by their stored logins, without a number,
and B's chat list has A's room with the message that came while B was away,
which B's page shows. C's meeting takes its seat again; B's meeting list
shows the meeting with its title and host, and B joins it from there.
Then the site revokes B's session: B's next start says that the
authentication session was cancelled or has expired before the login screen
comes."""

import os
import sys

from chat_journey import badge, count_of, page_has, send
from vorel_e2e import (Journey, User, answer_message, check, find, find_all, home_screen, invite_to_meeting,
                       login_screen, main_menu, make_meeting, open_room_from_chart, press, showing, wait_until,
                       window_named)

A = User("TA", "a@x.com")
B = User("TB", "b@x.com")
C = User("TC", "c@x.com")
NAMES = {A: "김민지", B: "이준호", C: "박서연"}  # as in the demo organisation's chart
HELLO = "재시작 전에 보낸 메시지입니다"
TITLE = "재시작 전 회의"
REFUSED = "인증세션이 취소 혹은 만료되었습니다.\n재인증 하시기 바랍니다."


def quit_program(m):
    main_menu(m, "종료")
    check(m.wait_exit(timeout=60) == 0, "%s: 종료 ends the program with 0" % m.label)


def all_signed_in(j):
    """A, B and C sign in by their mailed numbers."""
    # No sound server on these machines (none is started on demand): a
    # meeting goes on without sound.
    j.desktop.env["PULSE_SERVER"] = "unix:" + os.path.join(j.desktop.dir, "no-sound-server")
    j.signed_in_apart(A, B, C)


def written_while_away(j):
    """B quits; A writes to B from the organisation chart and quits too; C
    makes a meeting and invites B, and stays in it."""
    quit_program(j.b)
    room = open_room_from_chart(j, j.a, NAMES[B])
    send(j, j.a, room, B, HELLO)
    quit_program(j.a)
    j.meet_id, _, j.meet_c = make_meeting(j, j.c, C, TITLE)
    j.c.place(j.meet_c, 0, 0)
    since = j.server.mark()
    invite_to_meeting(j, j.c, j.meet_c, [NAMES[B]])
    j.server.wait_line(lambda s: s.startswith("MSG STORED ") and s.split()[3] == B.talkid,
                       "the invitation stored for B", since, 60)


def site_restarts(j):
    """The site stops and starts again; both stored logins sign in, and the
    room and its message are there."""
    meet_since = j.meet.restart()
    line = j.meet.wait_line("STATE ", "what the meeting server read of its state", meet_since)
    check(line.startswith("STATE LOADED ") and line.endswith(" meetings 1"), "the meeting server read %r" % line)
    since = j.server.restart()
    line = j.server.wait_line("STATE ", "what the site read of its state", since)
    check(line.startswith("STATE LOADED ") and " sessions 3 " in line, "the site read %r" % line)
    # C's meeting window takes its seat again within the time the seat is
    # held.
    j.meet.wait_line("REJOIN %s %s " % (C.email, j.meet_id), "C back in the meeting", meet_since, 60)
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


def meeting_kept(j):
    """B's meeting list shows the meeting made before the restart, with its
    title and host; B joins it from there and sees C in it."""
    b = j.b
    press(b.wait_widget("push button", "화상회의"))
    row = b.wait_widget("list item", "방 제목 : " + TITLE, timeout=60)
    # The owner line under the title, as a screen reader reads it.
    owner = "방장 : " + NAMES[C]
    wait_until(lambda: row.get_description() == owner, "the row's owner line %r (it reads %r)" %
               (owner, row.get_description()))
    j.shot("meeting-list")
    since = j.meet.mark()
    j.desktop.click(row, 2)
    j.meet.wait_line("JOIN %s %s " % (B.email, j.meet_id), "B's join", since, 60)
    j.meet_b = window_named(b, TITLE)
    b.place(j.meet_b, 960, 0)
    wait_until(lambda: len(find_all(j.meet_b, None, "화상회의 대화상대 추가")) == 3,
               "B: two tiles taken (B's and C's), three to invite")
    j.shot("meeting-joined")
    since = j.meet.mark()
    press(b.wait_widget("push button", "회의 나가기", root=j.meet_b), detached=True)
    j.meet.wait_line("EXIT %s %s " % (B.email, j.meet_id), "B's exit", since, 60)
    wait_until(lambda: not showing(j.meet_b), "B: the meeting window closed")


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


def site(folder):
    """The site's state folder, as the run command keeps it."""
    return ["--data", os.path.join(folder, "site")]


if __name__ == "__main__":
    sys.exit(Journey("site_restart").run(
        [all_signed_in, written_while_away, site_restarts, meeting_kept, revoked_login_is_told], [A, B, C],
        control=True, server_args=site, meeting=site))
