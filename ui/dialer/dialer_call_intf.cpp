/*
 * Hands phone calls to a separate dialer program and starts that program or brings it to the
 * front. Both public calls check their text first, then look for the dialer's window. Without a
 * window they spawn the program with the model, and for a call the number, as arguments. With one
 * they raise it, and ConnCall then writes a record into the shared block and signals the event.
 * The block and the pids of started dialers sit in one static state without a lock of its own,
 * which ties this code to a single thread.
 */
#include "ui/dialer/dialer_call_intf.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "foundation/ipc/mem_map.h"
#include "foundation/runtime/logger.h"
#include "foundation/system/own_environment.h"
#include "foundation/system/sys_paths.h"
#include "foundation/text/code_page.h"
#include "platform/x11/window_finder.h"
#include "platform/x11/xcb_connection.h"

namespace talk {

namespace {

constexpr const char* kDialerClass = "TVorelDialerCallIntf";
// How long a call waits for the block's mutex (ms).
constexpr uint32_t kDialerLockTimeoutMs = 200;

// Lives from first use to the end of the process, so the map is opened once and later spawns can
// collect earlier children.
struct TDialerState {
  std::unique_ptr<vorel::TSharedMemMap> map;
  std::vector<pid_t> children;
};

TDialerState& DialerState() {
  static TDialerState s;
  return s;
}

// The first aMax characters (UTF-16 units, a pair never split) of UTF-8 text.
std::string FirstChars(const std::string& aText, size_t aMax) {
  size_t units = 0, i = 0;
  while (i < aText.size()) {
    const auto c = static_cast<unsigned char>(aText[i]);
    // The lead byte gives the sequence length. Only a 4-byte sequence needs two UTF-16 units:
    // after 19 ASCII letters an emoji would make 21, so with aMax 20 the text ends at 19. The min
    // at the end covers a last sequence that is cut short.
    const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    const size_t need = len == 4 ? 2 : 1;
    if (units + need > aMax) break;
    units += need;
    i += len;
  }
  return aText.substr(0, std::min(i, aText.size()));
}

// ANSI bytes cut to aMax without splitting a double-byte character (a lead
// byte is 0x81 or above in the code pages of this program).
std::string CutAnsi(const std::string& aAnsi, size_t aMax) {
  size_t i = 0;
  while (i < aAnsi.size()) {
    const size_t len = static_cast<unsigned char>(aAnsi[i]) >= 0x81 ? 2 : 1;
    // With aMax 20, a two-byte character after 19 single bytes would end at 21 and is dropped
    // whole. Twenty two-byte characters (40 bytes) shrink to ten.
    if (i + len > aMax) break;
    i += len;
  }
  return aAnsi.substr(0, std::min(i, aAnsi.size()));
}

// Writes a length byte and up to 20 text bytes at aOffset. Nothing is written after the text, so
// the zero fill relies on the caller passing a zeroed record. The caller must also leave 21 bytes
// from aOffset on.
void PutText(TDialSyncRecord& aRec, size_t aOffset, const std::string& aUtf8) {
  const std::string ansi =
      CutAnsi(vorel::Utf8ToAnsi(FirstChars(aUtf8, kDialSyncTextMax)), kDialSyncTextMax);
  aRec[aOffset] = static_cast<uint8_t>(ansi.size());
  std::memcpy(aRec.data() + aOffset + 1, ansi.data(), ansi.size());
}

// An empty model passes. Bytes from 0x80 up pass too, so UTF-8 names are allowed; control
// characters and more than 256 bytes are not.
bool PlainModel(const std::string& aModel) {
  if (aModel.size() > 256) return false;
  return std::none_of(aModel.begin(), aModel.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The dialer's top-level window, or 0.
uint64_t FindDialerWindow() {
  return vorel::TFindWndObj::FindTopLevelWindowByClass(kDialerWindowClass);
}

// Asks the window manager to restore and activate the window
// (_NET_ACTIVE_WINDOW from a pager, which may take the focus).
void RaiseDialerWindow(uint64_t aWindow) {
  vorel::TXcbConnection x;
  if (!x.Ok()) return;
  const char* name = "_NET_ACTIVE_WINDOW";
  auto cookie = xcb_intern_atom(x.Conn(), 0, static_cast<uint16_t>(std::strlen(name)), name);
  vorel::TXcbReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(x.Conn(), cookie, nullptr),
                                                 &std::free);
  if (!atom) return;
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = static_cast<xcb_window_t>(aWindow);
  ev.type = atom->atom;
  ev.data.data32[0] = 2;  // source: a pager
  ev.data.data32[1] = XCB_CURRENT_TIME;
  xcb_map_window(x.Conn(), static_cast<xcb_window_t>(aWindow));
  // The message goes to the root window, where the window manager listens through these two masks;
  // ev.window names the window that is meant.
  xcb_send_event(x.Conn(), 0, x.Screen()->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
  // Answered only after the requests above are carried out: a server that
  // sees the connection close before it reads them drops them.
  std::free(xcb_get_input_focus_reply(x.Conn(), xcb_get_input_focus(x.Conn()), nullptr));
}

// With WNOHANG waitpid returns 0 only for a child still running, so this never blocks. An exited
// child (its pid) and an error (-1) both leave the list.
void ReapDialers(TDialerState& s) {
  s.children.erase(std::remove_if(s.children.begin(), s.children.end(),
                                  [](pid_t p) { return ::waitpid(p, nullptr, WNOHANG) != 0; }),
                   s.children.end());
}

// Starts the program with its folder as the working folder; false when it
// did not start.
bool SpawnDialer(const std::string& aExe, const std::vector<std::string>& aArgs,
                 const std::string& aWorkDir) {
  auto& s = DialerState();
  ReapDialers(s);
  // The pointers lead into aExe and aArgs, which must stay unchanged until posix_spawn returns;
  // the null entry ends the list.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(aExe.c_str()));
  for (const std::string& a : aArgs) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, aWorkDir.c_str());
  std::vector<std::string> env = vorel::ChildEnvironment();
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, aExe.c_str(), &fa, nullptr, argv.data(),
                               vorel::EnvironmentPointers(env).data());
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns the error number itself instead of setting errno, hence strerror(rc).
  if (rc != 0) {
    vorel::AddLog(vorel::lolError,
                  std::string(kDialerClass) + " / the dialer did not start : " + std::strerror(rc));
    return false;
  }
  s.children.push_back(pid);
  return true;
}

vorel::TSharedMemMap& ShareMap() {
  auto& s = DialerState();
  if (!s.map)
    s.map = std::make_unique<vorel::TSharedMemMap>(kDialerShareMapName, kDialerShareMapSize, true);
  return *s.map;
}

// The program file in the folder, or empty when it is not there.
std::string DialerProgram(const std::string& aDialerFolder, std::string& aDir) {
  // aDir is set even when the program is missing. It must end in a separator, since the file name
  // is appended directly and the folder also serves as working folder.
  aDir = aDialerFolder.empty() ? vorel::GetAppModulePath() : vorel::WclAddBackSlash(aDialerFolder);
  std::string exe = aDir + kDialerFileName;
  struct stat st {};
  if (::stat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    vorel::AddLog(vorel::lolInfo, std::string(kDialerClass) + " / no dialer program : " + exe);
    return {};
  }
  return exe;
}

EDialerResult StartDialer(const std::string& aDialerFolder, const std::vector<std::string>& aArgs) {
  std::string dir;
  const std::string exe = DialerProgram(aDialerFolder, dir);
  if (exe.empty()) return EDialerResult::drNoProgram;
  // A failed spawn gives the same result as a missing file; only the log tells them apart.
  return SpawnDialer(exe, aArgs, dir) ? EDialerResult::drStarted : EDialerResult::drNoProgram;
}

}  // namespace

TDialSyncRecord EncodeDialSyncInfo(EDialSyncCmd aCmd, const std::string& aNumber,
                                   const std::string& aModel) {
  // Starts zeroed, as PutText needs. The offsets follow from 1 command byte and 21 bytes per text:
  // 1, then 22, ending at 43. For a call to "010-1234", byte 0 is 1, byte 1 is 8 and the number
  // fills bytes 2 to 9.
  TDialSyncRecord rec{};
  rec[0] = static_cast<uint8_t>(aCmd);
  PutText(rec, 1, aNumber);
  PutText(rec, 22, aModel);
  return rec;
}

bool IsDialableNumber(const std::string& aNumber) {
  bool digit = false;
  for (char c : aNumber) {
    if ((c >= '0' && c <= '9') || c == '+' || c == '*' || c == '#') {
      digit = true;
      continue;
    }
    if (c == '-' || c == '.' || c == '(' || c == ')' || c == ' ') continue;
    return false;
  }
  // The flag is also set by "+", "*" and "#", so "*" alone passes, while an empty text or "(-)"
  // does not.
  return digit && aNumber.size() <= 64;
}

EDialerResult TVorelDialerCallIntf::ConnCall(const std::string& aModel, const std::string& aNumber,
                                             const std::string& aDialerFolder) {
  if (!IsDialableNumber(aNumber) || !PlainModel(aModel)) {
    vorel::AddLog(vorel::lolWarn, std::string(kDialerClass) +
                                      ".ConnCall / refused a number or model that is not plain");
    return EDialerResult::drRefused;
  }
  // Taken before the window search, so the map is set up even when the dialer is only started.
  vorel::TSharedMemMap& map = ShareMap();
  const uint64_t wnd = FindDialerWindow();
  if (!wnd) return StartDialer(aDialerFolder, {"-m:" + aModel, "-c:" + aNumber});
  RaiseDialerWindow(wnd);
  if (!map.Memory) return EDialerResult::drRefused;
  const uint32_t wait = map.Lock(kDialerLockTimeoutMs);
  // An abandoned mutex still belongs to the caller, and the whole record is overwritten below, so
  // a half-written one left by its last owner does no harm. After any other result the mutex is
  // not held and must not be released.
  if (wait != vorel::kWaitObject0 && wait != vorel::kWaitAbandoned) return EDialerResult::drBusy;
  const TDialSyncRecord rec = EncodeDialSyncInfo(EDialSyncCmd::dscCall, aNumber, aModel);
  std::memcpy(map.Memory, rec.data(), rec.size());
  map.Unlock();
  map.SetEvent();
  return EDialerResult::drSent;
}

EDialerResult TVorelDialerCallIntf::ExecDialer(const std::string& aModel,
                                               const std::string& aDialerFolder) {
  if (!PlainModel(aModel)) {
    vorel::AddLog(vorel::lolWarn,
                  std::string(kDialerClass) + ".ExecDialer / refused a model that is not plain");
    return EDialerResult::drRefused;
  }
  // A running dialer is only raised: aModel is not passed on and the shared block stays untouched.
  if (const uint64_t wnd = FindDialerWindow()) {
    RaiseDialerWindow(wnd);
    return EDialerResult::drRaised;
  }
  return StartDialer(aDialerFolder, {"-m:" + aModel});
}

}  // namespace talk
