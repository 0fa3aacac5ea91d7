// The update check: shortly after the home screen is shown and then every two
// hours, the setup description of the program (the manifest
// "/QelloTalk/setupV2-win.json" on the maker's file server, fetched with a
// plain GET) is read and its offered version compared with the running one;
// any difference is offered (a signed lower version is the maker's rollback)
// and the main window is told on the main thread.
//
// The manifest travels over plain HTTP, so it is trusted only with a valid
// Ed25519 signature by the maker's key ([update] manifestkey of the
// deployment settings, compiled default in foundation/system/constants.h):
//   "signature": 128 hexadecimal digits, over the compact JSON text of the
//                document without its "signature" member (keys in document
//                order, as nlohmann's dump() writes them).
// This program's entry of "targetapps" names the Linux package and its
// SHA-256 ("linuxpkg": a file name, "linuxsha256": 64 hexadecimal digits);
// the download runs a package only when VerifyPackageSha256 holds for it.
// A manifest without a valid signature, package or hash offers nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/runtime/alive_guard.h"
#include "foundation/runtime/sync_thread.h"
#include "foundation/runtime/thread_timer.h"

namespace talk {

struct TUpdateCheckConsts {
  // The first check comes Base plus a random 0..Spread-1 after Init (5 to
  // 8 s), the next ones every Interval (2 hours).
  std::chrono::milliseconds FirstIntervalBase{5000};
  std::chrono::milliseconds FirstIntervalSpread{3000};
  std::chrono::milliseconds Interval{7200000};
  std::chrono::milliseconds ConnectTimeout{10000};
  std::chrono::milliseconds ReadTimeout{10000};
  // A larger manifest is refused unread.
  size_t MaxManifestBytes = 1 << 20;
  // Empty: the build's version, the deployment settings' server and key.
  std::string RunningVersion;
  std::string ManifestUrl;
  std::string PublicKeyHex;
};

// What one check decided, from a manifest whose signature held.
struct TUpdateDecision {
  bool Update = false;
  bool OnlyReleaseChanged = false;
  std::string Version;        // offered
  std::string DownloadUrl;    // "%s/%s%d/" of the package folder, or empty
  std::string Package;        // file name in the folder
  std::string PackageSha256;  // lower-case hexadecimal
  std::string Reason;         // why there is no update (for the log)
};

class TUpdateCheckAgent {
 public:
  using TNotifyEvent = std::function<void(TUpdateCheckAgent* Sender)>;

  // ---- The process-wide agent (main thread)
  // Makes the agent unless it exists (a second call does nothing) and starts
  // the timer.
  static void Init(TNotifyEvent aCallBackProc, const TUpdateCheckConsts& aConsts = {});
  // Stops and joins the timer thread and frees the agent.
  static void Deinit();
  static TUpdateCheckAgent* Instance();
  // One check now, on the caller's thread; false without an agent.
  static bool ExistsUpdate();
  // Disable or enable the timed checks (the next one Interval later).
  static void Stop();
  static void Restart();

  // The values of the last check that found an update (shared with the
  // update download).
  static TUpdateDecision LastDecision();

  // True when both texts read as three whole numbers, majors and minors are
  // equal and the running release is smaller than the offered one.
  static bool ReleaseOnlyChanged(const std::string& aFileVer, const std::string& aGetVer);
  // The decision for manifest bytes: the signature first, then the version
  // rule.
  static TUpdateDecision Decide(const std::string& aManifest, const std::string& aRunningVersion,
                                const std::string& aPublicKeyHex);

  TUpdateCheckAgent(TNotifyEvent aCallBackProc, const TUpdateCheckConsts& aConsts);
  ~TUpdateCheckAgent();
  TUpdateCheckAgent(const TUpdateCheckAgent&) = delete;
  TUpdateCheckAgent& operator=(const TUpdateCheckAgent&) = delete;

  // One check: fetch, verify, decide; the class values are kept when an
  // update was found.
  bool Check();

 private:
  class TUpdateCheckThread;
  void UpdateCheckTimer();

  const TUpdateCheckConsts FConsts;
  TNotifyEvent FCallBackProc;
  int FSkipCount = 0;
  vorel::TAliveGuard FAlive;
  vorel::TThreadPtr<vorel::TThreadTimer> FCheckThread;
};

// True when the file's SHA-256 is aHexSha256 (64 hexadecimal digits, any
// case). Nothing downloaded may run unless this holds.
[[nodiscard]] bool VerifyPackageSha256(const std::string& aFilePath, const std::string& aHexSha256);

}  // namespace talk
