/*
 * Replays remote pointer and key input on the local X display and looks up the rectangles it is
 * replayed in. A request enters through the wrapper class near the end, which passes it to the
 * platform-neutral remote control; that one calls back into the input and area objects held beside
 * it. The input object keeps one display connection, and its sending methods do nothing unless the
 * connection opened and the XTest extension answered. Keys need an extra step, because X injects
 * key codes rather than symbols: a symbol without a key is first written onto an unused code.
 */
#include "meeting/remote/x11_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <vector>

#include "foundation/runtime/logger.h"
#include "platform/x11/desktop_enum.h"

namespace talk::meet {

struct TXTestInput::TImpl {
  Display* Dpy = nullptr;
  bool HasXTest = false;
  // The spare key code lent to a keysym without a key, and that keysym.
  KeyCode Spare = 0;
  KeySym SpareSym = NoSymbol;

  // Returns the highest key code whose keysym columns are all empty, or 0 when there is none. Zero
  // can stand for failure because X key codes start at 8.
  KeyCode FindSpare() {
    int minCode = 0, maxCode = 0, perCode = 0;
    XDisplayKeycodes(Dpy, &minCode, &maxCode);
    KeySym* syms =
        XGetKeyboardMapping(Dpy, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
    if (!syms) return 0;
    KeyCode found = 0;
    // From the top: the low codes are the real keys of the map.
    for (int code = maxCode; code >= minCode && !found; --code) {
      bool empty = true;
      // The map is one flat array with perCode entries for each code. With minCode 8 and perCode
      // 7, code 10 owns entries 14 to 20. One filled column is enough to rule a code out.
      for (int i = 0; i < perCode; ++i)
        if (syms[(code - minCode) * perCode + i] != NoSymbol) empty = false;
      if (empty) found = static_cast<KeyCode>(code);
    }
    XFree(syms);
    return found;
  }

  // Changes the keyboard map of the X server itself, so other programs see it too and it outlasts
  // this connection. NoSymbol empties the code again.
  void SetSpare(KeySym aSym) {
    KeySym syms[1] = {aSym};
    XChangeKeyboardMapping(Dpy, Spare, 1, syms, 1);
    XSync(Dpy, False);
    SpareSym = aSym;
  }

  KeyCode CodeFor(KeySym aSym) {
    // Xlib answers from its own copy of the map, which can lag behind SetSpare and still name the
    // spare code for an earlier keysym. Such an answer is passed over, and SpareSym decides below
    // what the code carries now.
    if (KeyCode code = XKeysymToKeycode(Dpy, aSym); code != 0 && code != Spare) return code;
    if (Spare == 0) Spare = FindSpare();
    if (Spare == 0) return 0;
    // A repeat or the release of the same keysym finds it still in place, so the map is rewritten
    // only when the keysym differs.
    if (SpareSym != aSym) SetSpare(aSym);
    return Spare;
  }
};

TXTestInput::TXTestInput() : FImpl(std::make_unique<TImpl>()) {
  FImpl->Dpy = XOpenDisplay(nullptr);
  if (!FImpl->Dpy) {
    vorel::AddLog(vorel::lolWarn, "Remote control: no X display to replay input on");
    return;
  }
  int ev = 0, err = 0, major = 0, minor = 0;
  FImpl->HasXTest = XTestQueryExtension(FImpl->Dpy, &ev, &err, &major, &minor) != 0;
  if (!FImpl->HasXTest) vorel::AddLog(vorel::lolWarn, "Remote control: the X server lacks XTest");
}

TXTestInput::~TXTestInput() {
  if (!FImpl->Dpy) return;
  // The lent keysym has to be taken off before the connection closes, or it would stay in the
  // server's map.
  if (FImpl->Spare != 0 && FImpl->SpareSym != NoSymbol) FImpl->SetSpare(NoSymbol);
  XCloseDisplay(FImpl->Dpy);
}

bool TXTestInput::Ok() const {
  return FImpl->Dpy && FImpl->HasXTest;
}

void TXTestInput::MoveTo(int aX, int aY) {
  if (!Ok()) return;
  // Screen -1 means the screen the pointer is on. The last argument is a delay in milliseconds,
  // and CurrentTime is 0, so the event goes out without one.
  XTestFakeMotionEvent(FImpl->Dpy, -1, aX, aY, CurrentTime);
  XFlush(FImpl->Dpy);
}

void TXTestInput::Button(EMouseButton aButton, bool aDown) {
  if (!Ok()) return;
  // X numbers the buttons 1 left, 2 middle, 3 right.
  const unsigned int button = aButton == mbLeft ? 1 : aButton == mbRight ? 3 : 2;
  XTestFakeButtonEvent(FImpl->Dpy, button, aDown ? True : False, CurrentTime);
  XFlush(FImpl->Dpy);
}

void TXTestInput::Key(uint32_t aKeysym, bool aDown) {
  if (!Ok() || aKeysym == 0) return;
  const KeyCode code = FImpl->CodeFor(aKeysym);
  if (code == 0) {
    vorel::AddLog(vorel::lolWarn, "Remote control: no key code free for a replayed key");
    return;
  }
  XTestFakeKeyEvent(FImpl->Dpy, code, aDown ? True : False, CurrentTime);
  XSync(FImpl->Dpy, False);
}

std::optional<TRemoteRect> TX11ShareArea::WindowRect(uint64_t aWindow) {
  const std::optional<vorel::TDesktopRect> r = vorel::WindowOuterRect(aWindow);
  if (!r) return std::nullopt;
  return TRemoteRect{r->X, r->Y, r->Width, r->Height};
}

std::optional<TRemoteRect> TX11ShareArea::MonitorRect(int aIndex) {
  const std::vector<vorel::TMonitorInfo> monitors = vorel::ListMonitors();
  // The negative test comes before the cast, which would turn -1 into a huge index. With two
  // monitors, 0 and 1 pass and 2 gives nothing.
  if (aIndex < 0 || static_cast<size_t>(aIndex) >= monitors.size()) return std::nullopt;
  const vorel::TDesktopRect& b = monitors[static_cast<size_t>(aIndex)].Bounds;
  return TRemoteRect{b.X, b.Y, b.Width, b.Height};
}

namespace {

// Owns the input and the area the remote control works on.
class TX11RemoteControl final : public IRemoteControl {
 public:
  TX11RemoteControl(IRemoteControlHost& aHost, TMouseOwnerFn aMouseOwner)
      : FRemote(aHost, FInput, FArea, std::move(aMouseOwner)) {}
  void notifyMouseMoveEvent(uint32_t aShift, float X, float Y) override {
    FRemote.notifyMouseMoveEvent(aShift, X, Y);
  }
  void notifyMouseBtnEvent(int aButton, uint32_t aShift, float X, float Y, bool isDown) override {
    FRemote.notifyMouseBtnEvent(aButton, aShift, X, Y, isDown);
  }
  void notifyKeyboardEvent(uint16_t aKey, char16_t aKeyChar, uint16_t aMode,
                           uint32_t aShift) override {
    FRemote.notifyKeyboardEvent(aKey, aKeyChar, aMode, aShift);
  }
  void FixIMEToEnglish() override { FRemote.FixIMEToEnglish(); }
  void OnRecv_scmdMouseMove(const TJsonValue& aJson) override {
    FRemote.OnRecv_scmdMouseMove(aJson);
  }
  void OnRecv_scmdMouseBtnEvent(const TJsonValue& aJson, bool isDown) override {
    FRemote.OnRecv_scmdMouseBtnEvent(aJson, isDown);
  }
  void OnRecv_scmdKeyBoardEvent(const TJsonValue& aJson) override {
    FRemote.OnRecv_scmdKeyBoardEvent(aJson);
  }

 private:
  // FRemote keeps references to FInput and FArea, so they must stay declared before it: members
  // are built in this order and destroyed in reverse.
  TXTestInput FInput;
  TX11ShareArea FArea;
  TRemoteControl FRemote;
};

}  // namespace

// The result keeps a reference to aHost, which must outlive it.
std::unique_ptr<IRemoteControl> MakeX11RemoteControl(IRemoteControlHost& aHost,
                                                     TMouseOwnerFn aMouseOwner) {
  return std::make_unique<TX11RemoteControl>(aHost, std::move(aMouseOwner));
}

}  // namespace talk::meet
