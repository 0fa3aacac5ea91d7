"""Two users: one opens a one-to-one room from the organisation chart and
writes; the other gets the desktop notice, opens the room from the chat list
and answers; the first gets the answer's notice. Korean text both ways."""

import sys

from vorel_e2e import Journey, User, check, find, focused, press, set_text, sign_in, wait_until, window_named

A = User("TA", "a@x.com")
B = User("TB", "b@x.com")
NAMES = {A: "김민지", B: "이준호"}  # as in the demo organisation's chart
HELLO = "안녕하세요, 회의 자료 보냈습니다"
ANSWER = "네, 확인했습니다. 감사합니다"


def notice(m, sender, text):
    """The desktop notice card of a message: its sender's name and body."""
    def look():
        body = find(m.app(), "label", text)
        return body if body is not None and find(body.get_parent(), "label", sender) is not None else None
    return wait_until(look, "%s: the notice of %r from %s" % (m.label, text, sender), 60)


def send(j, m, room, to, text):
    """Writes the text into the room's input and sends it; waits until the
    server stores it for the other user."""
    since = j.server.mark()
    set_text(wait_until(lambda: find(room, "text"), "%s: the message input" % m.label), text)
    press(find(room, "push button", "전송"))
    line = j.server.wait_line(lambda s: s.startswith("MSG STORED ") and s.split()[3] == to.talkid,
                              "the message stored for %s" % to.talkid, since)
    check(line.split()[4] == "im", "stored in the private box: %r" % line)


def both_signed_in(j):
    """Both users sign in, their windows side by side."""
    j.a, j.b = j.messenger("a"), j.messenger("b")
    sign_in(j, j.a, A)
    sign_in(j, j.b, B)
    j.a.place(j.a.main_window(), 0, 0)
    j.b.place(j.b.main_window(), 1500, 0)


def room_from_chart(j):
    """A opens the room with B from the organisation chart and writes."""
    a = j.a
    press(a.wait_widget("push button", "조직도"))
    search = a.wait_widget("text", "친구 찾기")
    # One match selects the person; Enter in the box opens the room.
    set_text(search, NAMES[B])
    j.desktop.click(search)
    wait_until(lambda: focused(search), "the search box focused")
    j.desktop.key("Return")
    j.room_a = window_named(a, NAMES[B] + "님과의 대화")
    a.place(j.room_a, 400, 0)
    send(j, a, j.room_a, B, HELLO)
    notice(j.b, NAMES[A], HELLO)


def answer_from_chat_list(j):
    """B opens the room from the chat list and answers."""
    b = j.b
    press(b.wait_widget("push button", "대화목록"))
    row = b.wait_widget("list item", NAMES[A])
    j.desktop.click(row, 2)
    j.room_b = window_named(b, NAMES[A] + "님과의 대화")
    b.place(j.room_b, 1000, 0)
    send(j, b, j.room_b, A, ANSWER)
    notice(j.a, NAMES[B], ANSWER)
    j.shot("both-ways")


if __name__ == "__main__":
    sys.exit(Journey("chat").run([both_signed_in, room_from_chart, answer_from_chat_list], [A, B]))
