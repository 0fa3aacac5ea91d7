"""A meeting: the first user makes it from the meeting tab ("회의 룸 만들기",
the dialog "회의룸 생성"), invites the second and the third; the second joins
from the meeting list. The first two each have a sound server of their own
with a tone of their own pitch as the microphone: each speaker plays the
other's tone. The machine has no camera: the windows say so, the camera
stays off and each tile shows its user's picture.
The host shares the screen; the third user joins while it is shared and sees
it from the first key frame on. Every way of ending a share ends it on every
large view within 2 s of the host announcing the end, read from the screen
itself: "화면 공유" pressed again, "종료", and closing a shared program window
(a program picked from the share menu). The host leaves: the others are told
and their meeting windows close."""

import math
import os
import struct
import subprocess
import sys
import threading
import time

import vorel_e2e
from vorel_e2e import (Journey, JourneyFailure, User, answer_message, check, children, find, find_all,
                       invite_to_meeting, log, make_meeting, name, press, press_menu_item, showing, sign_in,
                       wait_until, window_named)

A = User("TA", "a@x.com")
B = User("TB", "b@x.com")
C = User("TC", "c@x.com")
NAMES = {A: "김민지", B: "이준호", C: "박서연"}  # as in the demo organisation's chart
TITLE = "주간 회의"


class PulseAudio:
    """A private sound server for one messenger, as each person's machine has
    its own: a null sink as the speaker (its monitor is what the speaker
    plays) and a microphone that hears a tone at the person's own pitch, so
    that what reaches the other side tells whose microphone it came from."""

    RATE = 16000

    def __init__(self, desktop, label, pitch):
        self.pitch = pitch
        home = os.path.join(desktop.dir, "pulse-" + label)
        os.makedirs(os.path.join(home, "run"), mode=0o700, exist_ok=True)
        self.socket = os.path.join(home, "native")
        self.env = dict(desktop.env, HOME=home, XDG_CONFIG_HOME=home, XDG_RUNTIME_DIR=os.path.join(home, "run"),
                        PULSE_SERVER="unix:" + self.socket)
        # A sound server claims its name on the session bus, where a second
        # one would find the first and end: each one is the only one on its
        # machine, so none takes the journey's bus.
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        # Nor through the display: with dbus-launch installed, a client
        # without a bus address starts one and publishes it on the X server,
        # where the second sound server found the first's and ended ("D-Bus
        # name org.PulseAudio1 already taken").
        self.env.pop("DISPLAY", None)
        self.proc = vorel_e2e._spawn(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
             "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + self.socket,
             "-L", "module-null-sink sink_name=vorel_speaker sink_properties=device.description=VorelSpeaker",
             # What the microphone hears: a sink of its own, fed with the
             # tone, whose monitor becomes the microphone (the program takes
             # no monitor for one).
             "-L", "module-null-sink sink_name=vorel_room sink_properties=device.description=VorelRoom",
             "-L", "module-remap-source master=vorel_room.monitor source_name=vorel_mic "
                   "source_properties=device.description=VorelMic"], self.env)
        desktop.procs.append(self.proc)
        wait_until(lambda: self.pactl("info").returncode == 0, "%s's sound server" % label, 20)
        check(self.pactl("set-default-sink", "vorel_speaker").returncode == 0, "the null sink is the speaker")
        check(self.pactl("set-default-source", "vorel_mic").returncode == 0, "the room's monitor is the microphone")
        # The tone comes in beeps, a quarter second on and off, as speech
        # comes in syllables: the noise suppression of the voice path takes a
        # tone that never stops for noise and takes it out.
        period = self.RATE // 2
        beep = struct.pack("<%dh" % period, *[int(12000 * math.sin(2 * math.pi * pitch * i / self.RATE))
                                               if i < period // 2 else 0 for i in range(period)])
        self.feed = subprocess.Popen(["pacat", "--playback", "--device=vorel_room", "--raw", "--format=s16le",
                                      "--rate=%d" % self.RATE, "--channels=1"], env=self.env, stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        desktop.procs.append(self.feed)

        def feed():
            try:
                while True:
                    self.feed.stdin.write(beep)
                    self.feed.stdin.flush()
            except (OSError, ValueError):  # the sound server went
                pass
        threading.Thread(target=feed, daemon=True).start()

    def pactl(self, *args):
        return subprocess.run(["pactl"] + list(args), env=self.env, capture_output=True, timeout=10)

    def clients_of(self, kind, pids):
        """How many playback ("sink-inputs") or recording ("source-outputs")
        streams the given processes have open."""
        text = self.pactl("list", kind).stdout.decode(errors="replace")
        return sum(1 for line in text.splitlines()
                   if "application.process.id" in line and any('"%d"' % p in line for p in pids))

    def speaker_sound(self, seconds=1.0):
        """What the speaker played for that long: 16-bit samples."""
        n = int(self.RATE * seconds) * 2
        p = subprocess.Popen(["parec", "--device=vorel_speaker.monitor", "--raw", "--format=s16le",
                              "--rate=%d" % self.RATE, "--channels=1", "--latency-msec=20"], env=self.env,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        data = b""
        try:
            while len(data) < n:
                chunk = p.stdout.read(n - len(data))
                if not chunk:
                    break
                data += chunk
        finally:
            p.kill()
            p.wait()
        return struct.unpack("<%dh" % (len(data) // 2), data[:len(data) // 2 * 2])


def tone_share(samples, pitch, rate=PulseAudio.RATE):
    """(level, share): the sound's RMS level and how much of its power lies
    within a fifth of an octave around the pitch (a band-pass filter: the
    voice path's packets come with small gaps between them, which spread a
    tone a few hertz wide)."""
    n = len(samples)
    total = sum(x * x for x in samples) / n if n else 0.0
    if total <= 0:
        return 0.0, 0.0
    w = 2 * math.pi * pitch / rate
    alpha = math.sin(w) / (2 * 8.0)  # Q 8
    b0, a0, a1, a2 = alpha, 1 + alpha, -2 * math.cos(w), 1 - alpha
    x1 = x2 = y1 = y2 = 0.0
    band = 0.0
    for x in samples:
        y = (b0 * x - b0 * x2 - a1 * y1 - a2 * y2) / a0
        x2, x1, y2, y1 = x1, x, y1, y
        band += y * y
    return math.sqrt(total), band / n / total


PITCH = {"a": 1000, "b": 600}


def all_signed_in(j):
    """The three users sign in, the first two each on a machine with a sound
    server of its own, the third on one without sound."""
    j.pulse = {label: PulseAudio(j.desktop, label, pitch) for label, pitch in PITCH.items()}
    j.a = j.messenger("a", env={"PULSE_SERVER": j.pulse["a"].env["PULSE_SERVER"]})
    j.b = j.messenger("b", env={"PULSE_SERVER": j.pulse["b"].env["PULSE_SERVER"]})
    # No sound server at all (none is started for it on demand).
    j.c = j.messenger("c", env={"PULSE_SERVER": "unix:" + os.path.join(j.desktop.dir, "no-sound-server")})
    sign_in(j, j.a, A)
    sign_in(j, j.b, B)
    sign_in(j, j.c, C)
    # The main windows lie side by side below where the meeting windows go,
    # left of the program the host will share: each one's meeting list is
    # clicked where nothing covers it.
    for x, m in ((0, j.a), (340, j.b), (680, j.c)):
        m.place(m.main_window(), x, 620)


def meeting_made(j):
    """A makes a meeting from the meeting tab through the naming dialog."""
    j.meet_id, j.stid_a, j.meet_a = make_meeting(j, j.a, A, TITLE)
    j.a.place(j.meet_a, 0, 0)
    j.shot("made")


def others_invited(j):
    """A invites B and C from an empty tile; their meeting lists show the
    meeting."""
    state = invite_to_meeting(j, j.a, j.meet_a, [NAMES[B], NAMES[C]])
    check(state == "화상회의 실행중. Meet ID : %s(1/5)" % j.meet_id, "the dialog says %r" % state)
    j.rows = {}
    for m in (j.b, j.c):
        press(m.wait_widget("push button", "화상회의"))
        j.rows[m.label] = m.wait_widget("list item", "방 제목 : " + TITLE, timeout=60)


def second_user_joins(j):
    """B joins from the meeting list; each window shows both users."""
    b = j.b
    since = j.meet.mark()
    j.desktop.click(j.rows["b"], 2)
    j.meet.wait_line("JOIN %s %s " % (B.email, j.meet_id), "B's join", since, 60)
    j.meet_b = window_named(b, TITLE)
    b.place(j.meet_b, 960, 0)
    for m, window in ((j.a, j.meet_a), (j.b, j.meet_b)):
        wait_until(lambda: len(find_all(window, None, "화상회의 대화상대 추가")) == 3,
                   "%s: two tiles taken, three to invite" % m.label)


def voice_flows(j):
    """Each speaker plays what the other's microphone records: B's speaker
    sounds at A's pitch and A's at B's, through the voice server; each
    messenger plays and records on its own sound server."""
    for listener, talker in (("b", "a"), ("a", "b")):
        pulse, pitch = j.pulse[listener], PITCH[talker]
        heard = []

        def hears():
            sound = pulse.speaker_sound()
            level, share = tone_share(sound, pitch)
            heard.append((level, share))
            # The listener's own pitch stays out: the speaker plays the
            # other's microphone, not its own.
            return level > 200 and share > 0.6 and tone_share(sound, PITCH[listener])[1] < 0.2
        try:
            wait_until(hears, "%s's speaker playing %s's microphone (%d Hz)" % (listener, talker, pitch), 60, 0.2)
        except JourneyFailure:
            check(False, "%s's speaker did not play %s's %d Hz tone: (RMS level, share at the pitch) of the last "
                  "seconds %r" % (listener, talker, pitch, [(round(l), round(s, 3)) for l, s in heard[-5:]]))
        log("%s's speaker: RMS %.0f, %.0f %% of it at %d Hz" % (listener, heard[-1][0], heard[-1][1] * 100, pitch))
    for user in (A, B):
        j.meet.wait_line(lambda s, u=user: s.startswith("VOICE ") and s.split()[2] == j.meet_id and
                         int(s.split()[3]) >= 1 and j.meet.has_line("%s %s %s %s" % (
                             "MAKE" if u is A else "JOIN", u.email, j.meet_id, s.split()[1])),
                         "%s's voice relayed" % user.email, 0, 60)
    for label, m in (("a", j.a), ("b", j.b)):
        wait_until(lambda: all(j.pulse[label].clients_of(kind, [m.proc.pid]) >= 1
                               for kind in ("sink-inputs", "source-outputs")),
                   "%s playing and recording" % label)
    # Both have sound: neither window says otherwise.
    for m, window in ((j.a, j.meet_a), (j.b, j.meet_b)):
        check(find(window, "label", name_has="찾을 수 없습니다. 음성 없이") is None,
              "%s's window says it has no sound" % m.label)


CAM_ON_RGB = (0x6F, 0xCF, 0x97)  # the Cam button's caption while the camera is on
NO_CAMERA = "카메라를 찾을 수 없습니다. 영상 없이 회의에 참여합니다."


def camera_off(j):
    """The machine has no camera: each meeting window says so under its top
    bar; Cam stays off when pressed, the note stays, and the camera popup
    tells the same in place of an empty list."""
    for m, window in ((j.a, j.meet_a), (j.b, j.meet_b)):
        wait_until(lambda: find(window, "label", NO_CAMERA), "%s's window saying it found no camera" % m.label)
    cam = j.a.wait_widget("push button", "Cam", root=j.meet_a)
    check(text_colour_share(j, cam, CAM_ON_RGB) == 0, "A's Cam showing on")
    j.desktop.click(cam)
    j.desktop.watch_shown = True
    more = next(c for c in children(cam.get_parent()) if name(c) == "카메라 설정")
    j.desktop.click(more)
    pid = j.a.proc.pid

    def camera_popup():
        for w in reversed(j.desktop.shown):
            try:
                if (w.get_process_id() == pid and showing(w) and
                        find(w, "label", NO_CAMERA) and find(w, "slider")):
                    return w
            except Exception:  # noqa: BLE001 - gone
                pass
        return None
    popup = wait_until(camera_popup, "A's camera popup telling that no camera was found")
    check(find(popup, "combo box") is None, "the camera popup shows an empty device list")
    check(find(popup, "label", "320x240. 15fps") is not None, "the camera popup names its level")
    j.shot("camera-off")
    j.desktop.key("Escape")
    wait_until(lambda: not showing(popup), "the camera popup closed")
    j.desktop.watch_shown = False
    j.desktop.shown.clear()
    check(text_colour_share(j, cam, CAM_ON_RGB) == 0, "A's Cam showing on after the press")
    check(find(j.meet_a, "label", NO_CAMERA) is not None, "the note stays after the press")


def share_button(m, window):
    return wait_until(lambda: find(window, "push button", "화면 공유") or find(window, "push button", "▣"),
                      "%s: the share button" % m.label)


def sharing(m, window):
    """Whether the window shows a shared screen: its layout for shares (the
    top bar's texts) with the sharer's name over the large view."""
    stop = find(window, "push button", "종료")
    return stop is not None and find(window, "label", NAMES[A]) is not None


def share_from_menu(j, entry, item):
    """A picks an item of the share menu's list (entry: "프로그램 공유" or
    "모니터 공유")."""
    a = j.a
    share = share_button(a, j.meet_a)
    more = next(c for c in children(share.get_parent()) if name(c) == "공유 대상 선택")
    press(more)
    press_menu_item(a.popup_menu(), entry)

    def listing():
        for p in reversed(j.desktop.popups):
            try:
                if p.get_process_id() == a.proc.pid and showing(p) and find(p, "menu item", item):
                    return p
            except Exception:  # noqa: BLE001 - gone
                pass
        return None
    press_menu_item(wait_until(listing, "the %s list with %r" % (entry, item)), item)


# The program the host shares: a window of one colour, placed clear of the
# meeting windows (which lie at the top left, top right and bottom left) and
# a sixth of the screen, so that a picture mostly of its colour shows the
# window and not the whole screen, and a shared screen shows it at a sixth.
NOTES = "Meeting notes"
NOTES_RGB = (200, 20, 140)
NOTES_AT = (1060, 640, 800, 480)  # x, y, width, height
DEFAULT_RGB = (0x23, 0x27, 0x33)  # the large view's default picture
# How much of the large view shows the program: a shared program fills it,
# a shared screen shows it at about a sixth; the default picture has none.
PROGRAM_SHOWN, SCREEN_SHOWN, NONE_SHOWN = 0.5, 0.05, 0.02
# The key frames of a shared screen come every 50 frames, 4 a second: a
# participant who joins during a share sees it from the first one on.
KEY_FRAME_INTERVAL = 50 / 4.0
# The interval is counted in frames: a sharer whose capture falls behind (a
# sanitizer build on a busy machine) sends fewer than 4 a second, and its
# next key frame comes later than 12.5 s (14.5 s after the join was seen
# missed once so). The late joiner is given two intervals: a joiner that
# never shows the share until the next one still fails.
LATE_JOIN_LIMIT = 2 * KEY_FRAME_INTERVAL + 2.0
# Every large view leaves a share that ended this soon after the host's
# announcement of the end.
END_SHOWN_WITHIN = 2.0


def colour_shares(pixels, window, *colours, e=None):
    """The part of the meeting window's large view (below the top bar and
    the name, above the bottom bar) whose pixels show each colour, allowing
    for the video codec's error; e: the window's place, when known."""
    width, _, rgb = pixels
    e = e or window.get_extents(vorel_e2e.Atspi.CoordType.SCREEN)
    hits = [0] * len(colours)
    total = 0
    for y in range(e.y + 70, e.y + e.height - 40, 4):
        row = y * width * 3
        for x in range(e.x + 8, e.x + e.width - 8, 4):
            i = row + x * 3
            total += 1
            p = rgb[i], rgb[i + 1], rgb[i + 2]
            for n, c in enumerate(colours):
                hits[n] += all(abs(p[k] - c[k]) <= 48 for k in range(3))
    return [h / max(total, 1) for h in hits]


def large_view_share(j, window, rgb=NOTES_RGB):
    return colour_shares(j.desktop.pixels(), window, rgb)[0]


def sample(j, windows, *colours):
    """(when, {label: shares}): the screen read once, at `when`, with each
    window where it was just before and just after (a window that moved or
    changed its size meanwhile makes the sample unusable: None)."""
    def places():
        return [(w.get_extents(vorel_e2e.Atspi.CoordType.SCREEN)) for _, w in windows]
    try:
        before = places()
        when = time.monotonic()
        pixels = j.desktop.pixels()
        after = places()
    except Exception:  # noqa: BLE001 - a window busy or gone for a moment
        return time.monotonic(), None
    if [(e.x, e.y, e.width, e.height) for e in before] != [(e.x, e.y, e.width, e.height) for e in after]:
        return when, None
    return when, {m.label: colour_shares(pixels, w, *colours, e=e) for (m, w), e in zip(windows, after)}


def shown_by(j, windows, good, deadline, what):
    """Reads the screen until a read shows every window good (a function of
    its shares of the program's colour and of the default picture's); the
    first read after the deadline that does not fails. The moment of the
    good read."""
    last = None
    while True:
        when, shares = sample(j, windows, NOTES_RGB, DEFAULT_RGB)
        if shares is not None:
            last = shares
            if all(good(*v) for v in shares.values()):
                return when
        if when > deadline:
            raise JourneyFailure("%s: not so by %.1f s (read %.1f s late); (program's colour, default picture's "
                                 "colour) per window at the last read: %r" % (what, deadline, when - deadline, last))
        time.sleep(0.05)


def meeting_windows(j):
    return [(j.a, j.meet_a), (j.b, j.meet_b)] + ([(j.c, j.meet_c)] if getattr(j, "meet_c", None) else [])


def text_colour_share(j, acc, rgb):
    """How many of the widget's pixels have the colour (a button's caption)."""
    e = acc.get_extents(vorel_e2e.Atspi.CoordType.SCREEN)
    width, _, pixels = j.desktop.pixels()
    return sum(1 for y in range(e.y, e.y + e.height) for x in range(e.x, e.x + e.width)
               if all(abs(pixels[(y * width + x) * 3 + k] - rgb[k]) <= 24 for k in range(3)))


# The share button's caption: green while sharing, white at rest (as
# before any share); red is the muted microphone's and the camera's off.
SHARE_ON_RGB, AT_REST_RGB, OFF_RGB = (0x6F, 0xCF, 0x97), (0xFF, 0xFF, 0xFF), (0xEB, 0x57, 0x57)


def notes_opened(j):
    """The program the host will share opens beside the meeting windows."""
    x, y, w, h = NOTES_AT
    colour = "#%02x%02x%02x" % NOTES_RGB
    j.notes = vorel_e2e._spawn(["xlogo", "-title", NOTES, "-geometry", "%dx%d+%d+%d" % (w, h, x, y),
                                "-bg", colour, "-fg", colour], j.desktop.env)
    j.desktop.procs.append(j.notes)
    wait_until(lambda: j.desktop.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % NOTES]).stdout.strip(),
               "the program window")


def all_showing(j, least, what, timeout=60):
    """Every meeting window's large view shows the share (at least `least`
    of it in the program's colour), read from the screen."""
    def shown():
        pixels = j.desktop.pixels()
        return all(colour_shares(pixels, w, NOTES_RGB)[0] >= least for _, w in meeting_windows(j))
    wait_until(shown, what, timeout, 0.2)


def screen_shared(j):
    """A shares the screen with "화면 공유": the own screen in A's large view,
    B's window turns to the shared screen with A's name; both show the
    program window that lies on the screen."""
    press(share_button(j.a, j.meet_a), detached=True)
    for m, window in meeting_windows(j):
        wait_until(lambda: sharing(m, window), "%s: A's screen shared" % m.label, 60)
    all_showing(j, SCREEN_SHOWN, "every large view showing the shared screen")
    j.shot("screen-shared")


def third_user_joins_during_the_share(j):
    """C joins from the meeting list while the screen is shared: C's window
    shows the share with A's name, and its large view the shared screen
    within two key-frame intervals of the join (and 2 s)."""
    c = j.c
    since = j.meet.mark()
    # The row as the list shows it now (the list may have been redrawn
    # since the invitation).
    j.desktop.click(c.wait_widget("list item", "방 제목 : " + TITLE), 2)
    _, joined = j.meet.wait_line_at("JOIN %s %s " % (C.email, j.meet_id), "C's join", since, 60)
    j.meet_c = window_named(c, TITLE)
    c.place(j.meet_c, 0, 590)
    wait_until(lambda: sharing(c, j.meet_c), "C: A's screen shared", 60)
    when = shown_by(j, [(c, j.meet_c)], lambda notes, _: notes >= SCREEN_SHOWN,
                    joined + LATE_JOIN_LIMIT, "C's large view showing the shared screen after the join")
    log("C: the shared screen %.1f s after the join" % (when - joined))
    j.shot("joined-during-share")


def share_ends(j, end, how):
    """Ends the share by `end` (a function) and checks that within
    END_SHOWN_WITHIN of the host's announcement of the end (the server
    relaying it) every large view shows its default picture, and keeps
    showing it: nothing of the share comes back."""
    since = j.meet.mark()
    end()
    _, ended = j.meet.wait_line_at("RELAY 2 %s 63" % j.stid_a, "A announcing the end of the share (%s)" % how,
                                   since, 60)
    def default(notes, default):
        return notes < NONE_SHOWN and default > 0.3
    windows = meeting_windows(j)
    try:
        when = shown_by(j, windows, default, ended + END_SHOWN_WITHIN, "%s: every large view left the share" % how)
    except JourneyFailure:
        j.shot("share-left-" + how)
        raise
    log("%s: every large view at its default picture %.2f s after the end" % (how, when - ended))
    # A picture of the share that came late would show meanwhile: the screen
    # is watched for another second.
    while time.monotonic() < when + 1.0:
        t, shares = sample(j, windows, NOTES_RGB, DEFAULT_RGB)
        check(shares is None or all(default(*v) for v in shares.values()),
              "%s: a large view showed the share again %.1f s after the end: %r" % (how, t - ended, shares))
    for m, window in meeting_windows(j):
        wait_until(lambda: not sharing(m, window), "%s: the share ended" % m.label, 30)
    share = share_button(j.a, j.meet_a)
    wait_until(lambda: text_colour_share(j, share, AT_REST_RGB) > 0 and
               text_colour_share(j, share, SHARE_ON_RGB) == 0 and text_colour_share(j, share, OFF_RGB) == 0,
               "A's share button at rest")
    j.shot("share-ended-" + how)


def share_ended_by_share_button(j):
    """A presses "화면 공유" again: the share ends on every large view."""
    share_ends(j, lambda: press(share_button(j.a, j.meet_a), detached=True), "share-again")


def program_shared(j):
    """A shares the program's window from the share menu: every large view
    shows that window, not the whole screen."""
    share_from_menu(j, "프로그램 공유", NOTES)
    all_showing(j, PROGRAM_SHOWN, "every large view showing the shared program")
    j.shot("program-shared")
    for m, window in meeting_windows(j)[1:]:
        check(sharing(m, window), "%s still sees the share" % m.label)


def share_ended_by_stop(j):
    """A presses "종료": the share ends on every large view."""
    share_ends(j, lambda: press(j.a.wait_widget("push button", "종료", root=j.meet_a), detached=True), "stop")


def program_shared_again(j):
    """A shares the program's window again."""
    program_shared(j)


def shared_program_closed(j):
    """The shared program's window closes: its capture fails, A's share ends
    and every large view leaves it."""
    share_ends(j, lambda: vorel_e2e._stop(j.notes), "program-closed")


def host_leaves(j):
    """A leaves: B and C are told that the meeting ended, and their windows
    close."""
    since = j.meet.mark()
    press(j.a.wait_widget("push button", "회의 나가기", root=j.meet_a), detached=True)
    j.meet.wait_line("EXIT %s %s " % (A.email, j.meet_id), "A's exit", since, 60)
    for m in (j.b, j.c):
        text = answer_message(m, "OK", "확인")
        check(text == "[%s] 화상회의가 종료되었습니다." % TITLE, "%s was told %r" % (m.label, text))
    for m, window in meeting_windows(j):
        wait_until(lambda: not showing(window), "%s: the meeting window closed" % m.label)
    j.shot("host-left")


if __name__ == "__main__":
    sys.exit(Journey("meeting").run([all_signed_in, meeting_made, others_invited, second_user_joins, voice_flows,
                                     camera_off, notes_opened, screen_shared, third_user_joins_during_the_share,
                                     share_ended_by_share_button, program_shared, share_ended_by_stop,
                                     program_shared_again, shared_program_closed, host_leaves], [A, B, C],
                                    meeting=()))
