"""A user has the program start with the desktop ("Window 시작시 자동실행").
While the program runs, its file is replaced by a new one, as a package
upgrade does (a new file renamed over the old): opening the settings again
rewrites the desktop's autostart entry, and its Exec still names the
program file, an existing executable, not the replaced file the kernel now
calls "... (deleted)"."""

import os
import re
import shutil
import sys

import vorel_e2e

from vorel_e2e import Journey, User, check, log, set_options, sign_in, wait_until

A = User("TA", "a@x.com")
AUTOSTART = "Window 시작시 자동실행"


def entry_exec(m):
    """The program path the autostart entry's Exec line names (unquoted and
    unescaped as the desktop entry format has it), None without an entry."""
    path = os.path.join(m.home, "config", "autostart", "QelloTalk.desktop")
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        line = next((s.rstrip("\n") for s in f if s.startswith("Exec=")), "")
    match = re.fullmatch(r'Exec="((?:[^"\\]|\\\\.)*)"', line)
    check(match is not None, "the entry's Exec line: %r" % line)
    # The file's string syntax first, then the quoted argument's escapes.
    return re.sub(r'\\(.)', r'\1', match.group(1).replace("\\\\", "\\"))


def installed_and_signed_in(j):
    """The program as installed in a folder of its own, started from there; the user signs in."""
    folder = os.path.join(j.desktop.dir, "opt", "QelloTalk")
    os.makedirs(folder)
    j.program = os.path.join(folder, "voreltalk")
    # A second name for the built file (the same file system): the
    # replacement below is a copy, a new file.
    try:
        os.link(vorel_e2e.VORELTALK, j.program)
    except OSError:
        shutil.copy2(vorel_e2e.VORELTALK, j.program)
    vorel_e2e.VORELTALK = j.program
    j.a = j.messenger("a")
    sign_in(j, j.a, A)
    j.a.place(j.a.main_window(), 0, 0)


def autostart_on(j):
    """The user turns autostart on: the entry names the program file."""
    set_options(j.a, {AUTOSTART: True})
    wait_until(lambda: entry_exec(j.a) is not None, "the autostart entry written")
    check(entry_exec(j.a) == j.program, "the entry names %r, not %r" % (entry_exec(j.a), j.program))


def program_replaced(j):
    """The program file is replaced while the program runs; the settings open again."""
    new = j.program + ".new"
    shutil.copy2(vorel_e2e.VORELTALK, new)
    os.replace(new, j.program)
    running = os.readlink("/proc/%d/exe" % j.a.proc.pid)
    log("the running program's file is now %r" % running)
    check(running.endswith(" (deleted)"), "the running file was not replaced: %r" % running)
    entry = os.path.join(j.a.home, "config", "autostart", "QelloTalk.desktop")
    def written():
        st = os.stat(entry)
        return st.st_ino, st.st_mtime_ns
    before = written()
    # Opening the settings reads the entry and writes it anew (a new file
    # renamed over the old), the box still on.
    set_options(j.a, {AUTOSTART: True})
    wait_until(lambda: written() != before, "the autostart entry written again")
    named = entry_exec(j.a)
    log("the entry's Exec names %r" % named)
    check(os.path.isfile(named) and os.access(named, os.X_OK), "the entry names no executable: %r" % named)
    check(os.path.samefile(named, j.program), "the entry names %r, not the program file %r" % (named, j.program))


if __name__ == "__main__":
    sys.exit(Journey("autostart").run([installed_and_signed_in, autostart_on, program_replaced], [A]))
