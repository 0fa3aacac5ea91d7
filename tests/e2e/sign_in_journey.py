"""A user signs in by the number the gateway mails, hides the window and
brings it back with a second start, quits and starts again into the home
screen by the stored login (in the window's last place), and logs out. One
messenger, whose state each step goes on from."""

import sys

import vorel_e2e
from vorel_e2e import (Journey, User, answer_message, check, find, home_screen, login_screen, main_menu, press,
                       set_text, showing, text_of, wait_until)

A = User("TA", "a@x.com")


def sign_in_by_mailed_number(j):
    """Sign-in by the mailed number."""
    m = j.messenger("a")
    j.a = m
    j.win = m.main_window()
    check(showing(j.win), "the main window shows")
    email = login_screen(m)
    since = j.server.mark()
    set_text(email, A.email.upper())
    press(m.wait_widget("push button", "확인"))
    # The gateway mails the number to the address, in lower case.
    line = j.server.wait_line("MAIL ", "the mailed number", since)
    check(line == "MAIL %s %s" % (A.email, A.authnum), "mailed: %r" % line)
    number = m.wait_widget("text", "이메일 인증번호")
    j.shot("number-screen")
    # A wrong number is refused with a message, and the number screen stays.
    wrong = str((int(A.authnum) + 1) % 100000).zfill(5)
    set_text(number, wrong)
    press(m.wait_widget("push button", "확인"))
    text = answer_message(m, "확인")
    check(text == "인증번호를 확인하시고 재시도하여주시기 바랍니다.", "the refusal says %r" % text)
    j.server.wait_line("LOGIN %s 8" % A.email, "the refused login", since)
    check(not j.server.has_line("LOGIN %s 0" % A.email, since), "a wrong number signs in")
    check(find(m.app(), "push button", "대화목록") is None, "the home screen after a wrong number")
    # The right one.
    number = m.wait_widget("text", "이메일 인증번호")
    set_text(number, line.split()[2])
    press(m.wait_widget("push button", "확인"))
    j.server.wait_line("LOGIN %s 0" % A.email, "the login", since)
    home_screen(m)
    # The profile strip names the signed-in user.
    m.wait_widget("label", A.email)
    j.shot("home")


def second_start_brings_window_back(j):
    """A second start brings the running window back."""
    m = j.a
    press(m.wait_widget("push button", "닫기", root=j.win))
    wait_until(lambda: not showing(j.win), "the main window hidden")
    first = m.proc
    second = m.start()
    check(m.wait_exit(second, 60) == 0, "the second start ends with 0")
    m.proc = first
    wait_until(lambda: showing(j.win), "the main window shown again")
    check(first.poll() is None, "the first instance runs on")
    home_screen(m)


def stored_login_after_restart(j):
    """The stored login after a restart reaches the home screen without the
    number, in the window's place of the last run."""
    m = j.a
    since = j.server.mark()
    m.place(j.win, 150, 420)
    main_menu(m, "종료")
    check(m.wait_exit(timeout=60) == 0, "종료 ends the program with 0")
    check(not j.server.has_line("LOGOUT ", since), "quitting logs out")
    m.start()
    j.win = m.main_window()
    home_screen(m)
    e = j.win.get_extents(vorel_e2e.Atspi.CoordType.SCREEN)
    check(abs(e.x - 150) <= 2 and abs(e.y - 420) <= 2, "the window opened at %d, %d" % (e.x, e.y))
    m.wait_widget("label", A.email)
    check(not j.server.has_line("MAIL ", since), "the restart asked for a mailed number")
    check(find(m.app(), "text", "이메일 주소") is None, "the login screen after the restart")


def logout(j):
    """Logout, after which a start asks for the address again."""
    m = j.a
    since = j.server.mark()
    main_menu(m, "로그아웃")
    question = answer_message(m, "예", "Yes")
    check(question == "로그아웃하시면, 인증을 새롭게 받으셔야 합니다.", "the question: %r" % question)
    j.server.wait_line("LOGOUT %s " % A.talkid, "the logout", since)
    email = login_screen(m)
    j.shot("after-logout")
    # The stored session is gone: a new start shows the login screen.
    main_menu(m, "종료")
    check(m.wait_exit(timeout=60) == 0, "종료 ends the program with 0")
    m.start()
    email = login_screen(m)
    check(find(m.app(), "push button", "대화목록") is None, "the home screen after logout")
    check(text_of(email) in ("", A.email), "the e-mail box holds %r" % text_of(email))


if __name__ == "__main__":
    sys.exit(Journey("sign_in").run(
        [sign_in_by_mailed_number, second_start_brings_window_back, stored_login_after_restart, logout], [A]))
