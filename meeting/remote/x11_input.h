// Remote-control replay on this X11 desktop: input injected through the XTest
// extension, and the shared window's and monitors' rectangles.
#pragma once

#include <cstdint>
#include <memory>

#include "meeting/remote/remote_control.h"

namespace talk::meet {

// Keeps one Xlib connection to $DISPLAY for its life. A keysym that no key
// of the keyboard gives (the Hangul key on most maps, a Hangul syllable) is
// put on a spare key code for the press, which is given back afterwards.
class TXTestInput final : public IRemoteInput {
 public:
  TXTestInput();
  ~TXTestInput() override;
  TXTestInput(const TXTestInput&) = delete;
  TXTestInput& operator=(const TXTestInput&) = delete;

  // False when there is no display or it lacks XTest (then nothing is sent).
  bool Ok() const;

  void MoveTo(int aX, int aY) override;
  void Button(EMouseButton aButton, bool aDown) override;
  void Key(uint32_t aKeysym, bool aDown) override;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// Windows and monitors from the X server (platform/x11).
class TX11ShareArea final : public IShareArea {
 public:
  std::optional<TRemoteRect> WindowRect(uint64_t aWindow) override;
  std::optional<TRemoteRect> MonitorRect(int aIndex) override;
};

// Remote control on this X11 desktop (XTest input, the X server's windows
// and monitors), as the room manager's factory makes it.
std::unique_ptr<IRemoteControl> MakeX11RemoteControl(IRemoteControlHost& aHost,
                                                     TMouseOwnerFn aMouseOwner = {});

}  // namespace talk::meet
