// The C interface over CHalvexCtrl: events to function pointers, settings,
// the methods one by one, and late binding by DISPID.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "telephony/halvex.h"
#include "telephony/halvex_ctrl.h"
#include "telephony/object_safety.h"

using halvex::CHalvexCtrl;

namespace {

// Constructing a std::string from NULL is undefined, so a NULL argument becomes an empty string
// here.
std::string Text(const char* s) {
  return s ? std::string(s) : std::string();
}

// Every entry point runs its body through here: no C++ exception may cross
// into a C host, whose frames have no unwind information. Out of memory and
// any other failure become `onFailure` (an error code, 0 or NULL).
template <typename R, typename Body>
R Guarded(R onFailure, R onNoMemory, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    // Caught apart from the rest so that result codes can tell lack of memory from other failures;
    // callers that return Booleans or pointers pass the same value for both.
    return onNoMemory;
  } catch (...) {
    return onFailure;
  }
}

// For methods without a result: refuses a NULL control before the body dereferences it, and gives
// HALVEX_S_OK when the body ends without a throw, even if the control refused the line.
template <typename Body>
int32_t GuardedCall(halvex_ctrl* ctrl, Body&& body) noexcept {
  if (!ctrl) return HALVEX_E_INVALIDARG;
  return Guarded<int32_t>(HALVEX_E_FAIL, HALVEX_E_OUTOFMEMORY, [&] {
    body();
    return int32_t{HALVEX_S_OK};
  });
}

// Hands a string to a C host; malloc matches the free in halvex_free_string. Returns NULL when
// memory runs out.
char* Copy(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (out) std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

// Turns the control's virtual event calls into calls of the host's C functions. The function table
// is copied, so the host's struct may go away after creation, but the context pointer is passed
// back as it is and must stay valid while events can fire.
class CEventsBridge : public halvex::IHalvexEvents {
 public:
  explicit CEventsBridge(const halvex_events* events) {
    if (events) m_Events = *events;
  }
  void SendRingEvent(std::string& s) override { Fire(m_Events.SendRingEvent, s); }
  void SendChannelListEvent(std::string& s) override { Fire(m_Events.SendChannelListEvent, s); }
  void SendChannelOutEvent(std::string& s) override { Fire(m_Events.SendChannelOutEvent, s); }
  void SendNetworkErrorEvent() override {
    if (m_Events.SendNetworkErrorEvent) m_Events.SendNetworkErrorEvent(m_Events.context);
  }
  void SendLoginResultEvent(std::string& s) override { Fire(m_Events.SendLoginResultEvent, s); }
  void SendCommandResultEvent(std::string& s) override { Fire(m_Events.SendCommandResultEvent, s); }
  void SendEtcEvent(std::string& name, std::string& value) override {
    if (m_Events.SendEtcEvent) m_Events.SendEtcEvent(m_Events.context, name.c_str(), value.c_str());
  }

 private:
  // An event whose pointer is NULL is dropped here, yet it still counts in the total that
  // halvex_dispatch returns.
  void Fire(void (*fn)(void*, const char*), const std::string& s) {
    if (fn) fn(m_Events.context, s.c_str());
  }
  halvex_events m_Events{};
};

}  // namespace

// Member order matters: the control is given the bridge's address, so the bridge is built first
// and destroyed last, outliving the control's destructor and its receive thread.
struct halvex_ctrl {
  explicit halvex_ctrl(const halvex_events* events) : bridge(events), ctrl(&bridge) {}
  CEventsBridge bridge;
  CHalvexCtrl ctrl;
};

namespace halvex {
// Used by the dispatch table (dispatch_map.cpp).
CHalvexCtrl& ControlOf(halvex_ctrl* ctrl);
CHalvexCtrl& ControlOf(halvex_ctrl* ctrl) {
  return ctrl->ctrl;
}
}  // namespace halvex

extern "C" {

int32_t halvex_default_settings(halvex_settings* settings) {
  if (!settings) return HALVEX_E_INVALIDARG;
  return Guarded<int32_t>(HALVEX_E_FAIL, HALVEX_E_OUTOFMEMORY, [&] {
    // Static because settings->code_page still points into it after this function returns; the
    // text inside the local d would be gone by then.
    static const std::string kCodePage = halvex::THalvexSettings{}.codePage;
    halvex::THalvexSettings d;
    *settings = halvex_settings{};
    settings->struct_size = sizeof(halvex_settings);
    settings->code_page = kCodePage.c_str();
    std::memcpy(settings->key_table, d.keyTable.data(), sizeof settings->key_table);
    settings->log_folder = nullptr;
    settings->event_delay_ms = d.eventDelayMs;
    settings->stop_wait_ms = d.stopWaitMs;
    settings->max_probes = d.maxProbes;
    settings->send_timeout_ms = d.sendTimeoutMs;
    return int32_t{HALVEX_S_OK};
  });
}

int32_t halvex_configure(halvex_ctrl* ctrl, const halvex_settings* settings) {
  if (!ctrl || !settings || settings->struct_size != sizeof(halvex_settings))
    return HALVEX_E_INVALIDARG;
  return Guarded<int32_t>(HALVEX_E_FAIL, HALVEX_E_OUTOFMEMORY, [&]() -> int32_t {
    halvex::THalvexSettings s;
    // A NULL code page keeps the default, but the numbers are taken as given, so a host should
    // start from halvex_default_settings.
    s.codePage = settings->code_page ? settings->code_page : s.codePage;
    std::memcpy(s.keyTable.data(), settings->key_table, s.keyTable.size());
    s.logFolder = Text(settings->log_folder);
    s.eventDelayMs = settings->event_delay_ms;
    s.stopWaitMs = settings->stop_wait_ms;
    s.maxProbes = settings->max_probes;
    s.sendTimeoutMs = settings->send_timeout_ms;
    if (s.eventDelayMs < 0 || s.stopWaitMs < 0 || s.maxProbes < 0 || s.sendTimeoutMs < 0)
      return HALVEX_E_INVALIDARG;
    // Configure answers false both while connected and for bad values; testing the connection
    // first lets the host tell the two apart.
    if (ctrl->ctrl.IsConnected()) return HALVEX_E_FAIL;
    return ctrl->ctrl.Configure(s) ? HALVEX_S_OK : HALVEX_E_INVALIDARG;
  });
}

halvex_ctrl* halvex_create(const halvex_events* events) {
  return Guarded<halvex_ctrl*>(nullptr, nullptr, [&] { return new halvex_ctrl(events); });
}

// Ends a live connection and waits for its receive thread; events not yet dispatched are lost. It
// must not be called from inside an event function, because halvex_dispatch is still using the
// control. NULL does nothing.
void halvex_release(halvex_ctrl* ctrl) {
  // The control's destructor catches what its stop steps throw.
  delete ctrl;
}

int halvex_can_unload_now(void) {
  return CHalvexCtrl::LiveControls() == 0 ? 1 : 0;
}

int halvex_event_fd(halvex_ctrl* ctrl) {
  return ctrl ? ctrl->ctrl.EventFd() : -1;
}

int halvex_dispatch(halvex_ctrl* ctrl) {
  if (!ctrl) return 0;
  return Guarded(-1, -1, [&] { return ctrl->ctrl.DispatchEvents(); });
}

// 1 means that the connection was made, not that the login was accepted: that answer comes later
// through SendLoginResultEvent. A control already connected also gives 1 and keeps its connection,
// whatever the arguments.
int halvex_connect_server(halvex_ctrl* ctrl, const char* strAddress, const char* strPort,
                          const char* strUserID, const char* strUserPwd) {
  if (!ctrl) return 0;
  return Guarded(0, 0, [&] {
    return ctrl->ctrl.ConnectServer(Text(strAddress), Text(strPort), Text(strUserID),
                                    Text(strUserPwd))
               ? 1
               : 0;
  });
}

char* halvex_get_log_message(halvex_ctrl* ctrl) {
  if (!ctrl) return nullptr;
  return Guarded<char*>(nullptr, nullptr, [&] { return Copy(ctrl->ctrl.GetLogMessage()); });
}

// Turns 0 once the connection is lost, which can be before halvex_dispatch reports the network
// error.
int halvex_is_connected(halvex_ctrl* ctrl) {
  return ctrl && ctrl->ctrl.IsConnected();
}

int32_t halvex_disconnect_server(halvex_ctrl* ctrl) {
  return GuardedCall(ctrl, [&] { ctrl->ctrl.DisconnectServer(); });
}

// User "7", number "100" and context "in" are sent as the line "CMD|CLICKDIAL|7,100,in".
int32_t halvex_click2call(halvex_ctrl* ctrl, const char* strUserID, const char* strPhoneNum,
                          const char* strContext) {
  return GuardedCall(
      ctrl, [&] { ctrl->ctrl.Click2Call(Text(strUserID), Text(strPhoneNum), Text(strContext)); });
}

int32_t halvex_set_log_mode(halvex_ctrl* ctrl, int bSave) {
  return GuardedCall(ctrl, [&] { ctrl->ctrl.SetLogMode(bSave != 0); });
}

int32_t halvex_set_encryption(halvex_ctrl* ctrl, int bUse) {
  return GuardedCall(ctrl, [&] { ctrl->ctrl.SetEncryption(bUse != 0); });
}

int32_t halvex_send_sip_command(halvex_ctrl* ctrl, const char* strCommand) {
  return GuardedCall(ctrl, [&] { ctrl->ctrl.SendSIPCommand(Text(strCommand)); });
}

// Mode 1 gives channel list and channel out lines their own events; in other modes they arrive
// through SendEtcEvent under the name "ETC".
int32_t halvex_set_use_mode(halvex_ctrl* ctrl, int16_t nMode) {
  return GuardedCall(ctrl, [&] { ctrl->ctrl.SetUseMode(nMode); });
}

int halvex_connect_tray(halvex_ctrl* ctrl, const char* strAddress, const char* strPort) {
  if (!ctrl) return 0;
  return Guarded(0, 0,
                 [&] { return ctrl->ctrl.ConnectTray(Text(strAddress), Text(strPort)) ? 1 : 0; });
}

// With encryption on, address and port must be scrambled, as halvex_get_enc_str makes them, while
// user ID and password are given in clear. With it off this equals halvex_connect_server, so call
// halvex_set_encryption first.
int halvex_enc_connect_server(halvex_ctrl* ctrl, const char* strAddress, const char* strPort,
                              const char* strUserID, const char* strUserPwd) {
  if (!ctrl) return 0;
  return Guarded(0, 0, [&] {
    return ctrl->ctrl.EncConnectServer(Text(strAddress), Text(strPort), Text(strUserID),
                                       Text(strUserPwd))
               ? 1
               : 0;
  });
}

// Uses the configured code page and key table whether or not encryption is switched on.
char* halvex_get_enc_str(halvex_ctrl* ctrl, const char* strText) {
  if (!ctrl) return nullptr;
  return Guarded<char*>(nullptr, nullptr,
                        [&] { return Copy(ctrl->ctrl.GetEncStr(Text(strText))); });
}

void halvex_free_string(char* text) {
  std::free(text);
}

// The control is only tested for NULL and not passed on, so the answer does not depend on its
// state; the same holds for the setter below.
int32_t halvex_get_interface_safety_options(halvex_ctrl* ctrl, const char* iid, uint32_t* supported,
                                            uint32_t* enabled) {
  if (!ctrl) return HALVEX_E_INVALIDARG;
  return Guarded<int32_t>(HALVEX_E_FAIL, HALVEX_E_OUTOFMEMORY, [&] {
    return halvex::GetInterfaceSafetyOptions(Text(iid), supported, enabled);
  });
}

int32_t halvex_set_interface_safety_options(halvex_ctrl* ctrl, const char* iid, uint32_t mask,
                                            uint32_t enabled) {
  if (!ctrl) return HALVEX_E_INVALIDARG;
  return Guarded<int32_t>(HALVEX_E_FAIL, HALVEX_E_OUTOFMEMORY, [&] {
    return halvex::SetInterfaceSafetyOptions(Text(iid), mask, enabled);
  });
}

}  // extern "C"
