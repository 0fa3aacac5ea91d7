// Remote input from another participant: pointer and key messages replayed
// on this desktop. Whatever they hold, a replayed position stays inside the
// shared area and nothing but a known keysym reaches the input.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "meeting/remote/remote_control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using namespace talk;
using namespace talk::meet;

constexpr TRemoteRect kArea{1920, 0, 1280, 1024};

struct CheckingInput : IRemoteInput {
  void MoveTo(int x, int y) override {
    if (x < kArea.X || x >= kArea.X + kArea.Width || y < kArea.Y || y >= kArea.Y + kArea.Height)
      __builtin_trap();
  }
  void Button(EMouseButton b, bool) override {
    if (b != mbLeft && b != mbRight) __builtin_trap();
  }
  void Key(uint32_t keysym, bool) override {
    if (keysym == 0) __builtin_trap();
  }
};

struct Area : IShareArea {
  std::optional<TRemoteRect> WindowRect(uint64_t) override { return std::nullopt; }
  std::optional<TRemoteRect> MonitorRect(int i) override {
    if (i == 1) return kArea;
    return std::nullopt;
  }
};

struct Host : IRemoteControlHost {
  TAttendMeetUser me;
  const TAttendMeetUser& MyAttendInfo() const override { return me; }
  int PresenterID() const override { return 1; }
  TPresentingInfo PresentingInfo() const override { return {0, 1, 1}; }
  void SendRoomMsg(const TJsonValue&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const TJsonValue j = TCmdJsonObj::CreateFromStr(text);
  if (!j.IsObject()) return 0;
  Host host;
  CheckingInput input;
  Area area;
  // The owner is whoever the message names, so every message gets through
  // the sender check and reaches the replay.
  TRemoteControl remote(host, input, area, [&]() -> std::optional<TAttendMeetUser> {
    TAttendMeetUser owner;
    owner._STID = TCmdJsonObj::GetSTID(j);
    owner._UEmail = TCmdJsonObj::GetUserEmail(j);
    return owner;
  });
  remote.OnRecv_scmdMouseMove(j);
  remote.OnRecv_scmdMouseBtnEvent(j, true);
  remote.OnRecv_scmdMouseBtnEvent(j, false);
  remote.OnRecv_scmdKeyBoardEvent(j);
  return 0;
}
