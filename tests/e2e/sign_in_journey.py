"""A user signs in by the number the gateway mails; the close button
minimises the window on a desktop without a tray and hides it beside one,
and a second start brings it back; the user quits and starts again into
the home screen by the stored login (in the window's last place), and logs
out. One messenger, whose state each step goes on from."""

import ctypes
import sys

import vorel_e2e
from vorel_e2e import (Journey, User, answer_message, check, find, home_screen, login_screen, main_menu, press,
                       set_text, showing, text_of, wait_until)

A = User("TA", "a@x.com")


# ---------------------------------------------------------------- the desktop's tray and window manager

class _XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", _XClientMessage), ("pad", ctypes.c_long * 24)]


class XDesk:
    """A connection to the journey's X server (Xlib through ctypes) that
    plays two parts of a desktop: hearing windows ask the window manager to
    be minimised (ICCCM WM_CHANGE_STATE, IconicState), and a panel's system
    tray (owning the tray manager's selection)."""

    def __init__(self, display):
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XCreateSimpleWindow.restype = ctypes.c_ulong
        x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + \
            [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
        x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
        x.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XEvent)]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        self.dpy = x.XOpenDisplay(display.encode())
        check(self.dpy, "no connection to the X server %s" % display)
        self.root = x.XDefaultRootWindow(self.dpy)
        self.change_state = x.XInternAtom(self.dpy, b"WM_CHANGE_STATE", 0)
        # Structure and substructure notifications only: no redirection,
        # so windows still map themselves.
        x.XSelectInput(self.dpy, self.root, (1 << 17) | (1 << 19))
        x.XSync(self.dpy, 0)
        self.minimised = set()
        self.tray = 0

    def asked_to_minimise(self):
        """The windows that have asked to be minimised so far."""
        ev = _XEvent()
        while self.x.XPending(self.dpy):
            self.x.XNextEvent(self.dpy, ctypes.byref(ev))
            if ev.type == 33 and ev.xclient.message_type == self.change_state and ev.xclient.data[0] == 3:
                self.minimised.add(ev.xclient.window)
        return self.minimised

    def own_tray(self):
        self.tray = self.x.XCreateSimpleWindow(self.dpy, self.root, 0, 0, 1, 1, 0, 0, 0)
        self.x.XSetSelectionOwner(self.dpy, self.x.XInternAtom(self.dpy, b"_NET_SYSTEM_TRAY_S0", 0), self.tray, 0)
        self.x.XSync(self.dpy, 0)

    def close(self):
        if self.tray:
            self.x.XDestroyWindow(self.dpy, self.tray)
        self.x.XCloseDisplay(self.dpy)


def main_window_ids(j):
    out = j.desktop.run(["xdotool", "search", "--class", "FMTfrmVorelTalk"]).stdout.decode()
    return {int(w) for w in out.split()}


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


def close_minimises_without_a_tray(j):
    """On a desktop without a tray the close button minimises the window:
    hidden, nothing could bring it back."""
    m = j.a
    desk = XDesk(j.desktop.display)
    try:
        press(m.wait_widget("push button", "닫기", root=j.win))
        wait_until(lambda: desk.asked_to_minimise() & main_window_ids(j), "the main window asking to be minimised")
        # No window manager here: the minimised window stays mapped.
        check(showing(j.win), "the main window was hidden")
    finally:
        desk.close()


def second_start_brings_window_back(j):
    """Beside a tray the close button hides the window; a second start
    brings it back."""
    m = j.a
    desk = XDesk(j.desktop.display)
    try:
        desk.own_tray()
        press(m.wait_widget("push button", "닫기", root=j.win))
        wait_until(lambda: not showing(j.win), "the main window hidden")
        first = m.proc
        second = m.start()
        check(m.wait_exit(second, 60) == 0, "the second start ends with 0")
        m.proc = first
        wait_until(lambda: showing(j.win), "the main window shown again")
        check(first.poll() is None, "the first instance runs on")
        home_screen(m)
    finally:
        desk.close()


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
        [sign_in_by_mailed_number, close_minimises_without_a_tray, second_start_brings_window_back,
         stored_login_after_restart, logout], [A]))
