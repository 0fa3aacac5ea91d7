/*
 * Turns frames from other processes into calls on the main thread. The endpoint's thread runs
 * OnFrame, which picks a path by frame kind, copies what it needs and queues it through
 * PostToMain; the event handlers then run from WndProc, HandleExternalCall or HandleJoinUrl. A
 * true result to the sender means that the work was queued, not that a handler ran. gMyAppHandle
 * lets code without a pointer find the window, and the free functions convert the UTF-16LE text
 * that senders pass.
 */
#include "foundation/ipc/my_handle_obj.h"

#include <atomic>

#include "foundation/crypto/base_x.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/main_thread.h"
#include "foundation/text/utf16.h"

namespace vorel {
namespace {

std::atomic<TMyHandleObj*> gMyAppHandle{nullptr};

// Refuses stray or cut-off sequences, overlong forms, surrogates and values above 0x10FFFF; empty
// text is valid. n counts the continuation bytes: for E2 82 AC, n is 2 and cp goes from 0x02 to
// 0x82 to 0x20AC.
bool IsValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The sequence's last byte is at i + n, so this keeps the loop below inside the string: E2 82
    // alone fails here, as 0 + 2 >= 2.
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Indexed by n, the smallest value that needs that many continuation bytes. C0 80 decodes to
    // 0, below kMin[1], and is refused as overlong.
    static constexpr uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

uint32_t WM_MY_APP_MESSAGE() {
  static const uint32_t n = RegisterWindowMessage(kAppCustomMessageName);
  return n;
}

std::string Utf16BytesToText(const std::string& aBytes) {
  std::u16string u;
  // An odd last byte is dropped: 41 00 42 gives "A".
  for (size_t i = 0; i + 1 < aBytes.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(static_cast<unsigned char>(aBytes[i]) |
                                             (static_cast<unsigned char>(aBytes[i + 1]) << 8));
    if (c == 0) break;
    u += c;
  }
  return Utf16ToUtf8(u);
}

std::string TextToUtf16Bytes(const std::string& aUtf8) {
  std::string out;
  for (char16_t c : Utf8ToUtf16(aUtf8)) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  out.append(2, '\0');
  return out;
}

std::vector<std::string> Utf16BytesToLines(const std::string& aBytes) {
  const std::string text = Utf16BytesToText(aBytes);
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t e = text.find_first_of("\r\n", i);
    if (e == std::string::npos) {
      lines.push_back(text.substr(i));
      break;
    }
    lines.push_back(text.substr(i, e - i));
    // CR LF counts as one break, so a, CR LF, CR LF, b gives "a", "" and "b".
    i = e + ((text[e] == '\r' && e + 1 < text.size() && text[e + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

bool DecodeExternalCallParam(const std::string& aEncoded, std::string& aText) {
  // The BaseX form: padded or not, line breaks skipped, stopping at the first
  // byte outside the alphabet.
  const TBytes raw = DecodeBase64URL(TBytes(aEncoded.begin(), aEncoded.end()));
  std::string bytes(raw.begin(), raw.end());
  if (!IsValidUtf8(bytes)) {
    aText.clear();
    return false;
  }
  aText = std::move(bytes);
  return true;
}

TMyHandleObj* WM_MY_APP_Handle() {
  return gMyAppHandle.load();
}

TMyHandleObj::TMyHandleObj(void* aOwner, const std::string& aClassName) : FOwner(aOwner) {
  WM_MY_APP_MESSAGE();
  FEndpoint = std::make_unique<TWindowEndpoint>(
      aClassName, [this](TWndFrame&& f) { return OnFrame(std::move(f)); });
  gMyAppHandle = this;
}

TMyHandleObj::~TMyHandleObj() {
  TMyHandleObj* self = this;
  // Clears the global only if it still points here, so an object created later keeps its place.
  // self is a local copy because a failed exchange overwrites it.
  gMyAppHandle.compare_exchange_strong(self, nullptr);
  FEndpoint.reset();  // joins the receiving thread; nothing posts after this
  FAlive.Revoke();
}

// The closure holds a bare this, so it has to go through FAlive, which the destructor revokes.
void TMyHandleObj::PostToMain(std::function<void(TMyHandleObj&)> aFn) {
  FAlive.Post([this, fn = std::move(aFn)] { fn(*this); });
}

bool TMyHandleObj::OnFrame(TWndFrame&& aFrame) {
  switch (aFrame.Kind) {
    case TWndFrameKind::wfkCopyData:
      return RecvWMCOPYDATAMsg(aFrame.WParam, aFrame.Code, aFrame.Data);
    case TWndFrameKind::wfkRegistered: {
      // Registered numbers are local to a process, so the frame carries the message's name in Data
      // and it is mapped to this process's number here.
      const uint32_t msg = RegisterWindowMessage(aFrame.Data);
      const int64_t w = aFrame.WParam, l = aFrame.LParam;
      PostToMain([msg, w, l](TMyHandleObj& o) { o.WndProc(msg, w, l); });
      return true;
    }
    case TWndFrameKind::wfkMessage: {
      // Only the registered application message may come from outside; the
      // private numbers carry in-process objects and are never accepted.
      AddLog(lolWarn, "TMyHandleObj: plain message " + std::to_string(aFrame.Code) +
                          " from another process ignored");
      return false;
    }
  }
  return false;
}

bool TMyHandleObj::RecvWMCOPYDATAMsg(int64_t aWParam, uint32_t aDataCode,
                                     const std::string& aData) {
  // Data codes and private message numbers are separate sets that overlap: 1126 is
  // CD_EXTERNAL_CALL here but WM_MY_PRE_APP_RESTORE in WndProc, and 1225 is CD_VCHAT_JOINURL here
  // but WM_MY_CAPTURE_ERROR there. Never pass a data code on as a message.
  switch (aDataCode) {
    case CD_CAPTURE_ERROR:
      PostToMain([aWParam](TMyHandleObj& o) { o.WndProc(WM_MY_CAPTURE_ERROR, aWParam, 0); });
      return true;
    case CD_EXTERNAL_CALL:
      PostToMain([aData](TMyHandleObj& o) { o.HandleExternalCall(aData); });
      return true;
    case CD_VCHAT_JOINURL:
    case CD_RDC_JOINURL: {
      const uint32_t msg = aDataCode == CD_VCHAT_JOINURL ? WM_MY_VCHAT_JOINURL : WM_MY_RDC_JOINURL;
      PostToMain([msg, lines = Utf16BytesToLines(aData)](TMyHandleObj& o) {
        o.HandleJoinUrl(msg, lines);
      });
      return true;
    }
    default:
      AddLog(lolDebug, "TMyHandleObj: WM_COPYDATA code " + std::to_string(aDataCode) + " ignored");
      return false;
  }
}

void TMyHandleObj::HandleExternalCall(const std::string& aBytes) {
  std::string param;
  // A failed decode leaves param empty, and the handler is still called with it.
  if (!DecodeExternalCallParam(Utf16BytesToText(aBytes), param))
    AddLog(lolWarn, "TMyHandleObj: external call parameter is not UTF-8 text");
  if (OnExternalCall) OnExternalCall("weblink", param);
}

void TMyHandleObj::HandleJoinUrl(uint32_t aMsg, const std::vector<std::string>& aList) {
  const auto& handler = aMsg == WM_MY_VCHAT_JOINURL ? OnVChatJoinURLRcv : OnRDCJoinURLRcv;
  if (!handler) return;
  try {
    handler(aList);
  } catch (const std::exception& e) {
    AddLog(lolError, std::string("TMyHandleObj: join-url handler: ") + e.what());
  }
}

void TMyHandleObj::WndProc(uint32_t aMsg, int64_t aWParam, int64_t aLParam) {
  if (aMsg == WM_MY_APP_MESSAGE()) {
    if (aWParam == kForegroundWParam && aLParam == kForegroundLParam && OnMsgHandler)
      OnMsgHandler(this);
    return;
  }
  // TaskBarMsg stays 0 until someone sets it, so the first test keeps a message numbered 0 from
  // matching.
  if (TaskBarMsg != 0 && aMsg == TaskBarMsg) {
    if (OnTaskBarRestartEvent) OnTaskBarRestartEvent(nullptr);
    return;
  }
  switch (aMsg) {
    case WM_MY_FORCE_ACTIVATE:
      if (OnForceActivate) OnForceActivate(this);
      break;
    case WM_MY_PRE_APP_RESTORE:
      if (OnPreAppRestore) OnPreAppRestore(this);
      break;
    case WM_MY_CAPTURE_ERROR:
      if (OnPluginVAMeetingCaptureError) OnPluginVAMeetingCaptureError(nullptr);
      break;
    default:
      break;
  }
}

void ForceActivateMainWindow() {
  TMyHandleObj* h = WM_MY_APP_Handle();
  if (!h) return;
  h->WndProc(WM_MY_PRE_APP_RESTORE, 0, 0);
  // The window may be gone by the time this runs, so the closure looks the handle up again instead
  // of capturing h.
  MainThread().Post([] {
    if (TMyHandleObj* o = WM_MY_APP_Handle()) o->WndProc(WM_MY_FORCE_ACTIVATE, 0, 0);
  });
}

}  // namespace vorel
