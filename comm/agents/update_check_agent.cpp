/*
 * Fetches a signed manifest, decides whether it offers another version, and reports a find to the
 * owner. A timer thread or a direct caller enters through Check, which downloads the text, has
 * Decide judge it and stores a positive decision in gUcaLast. gUcaLock guards that value and the
 * process-wide instance, and is not held during the download. After a find the timer disables
 * itself until Restart. VerifyPackageSha256 is the separate test for a package file on disk.
 */
#include "comm/agents/update_check_agent.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <vector>

#include "comm/transport/http.h"
#include "comm/transport/json.h"
#include "foundation/crypto/hash.h"
#include "foundation/crypto/secure_random.h"
#include "foundation/crypto/sha256.h"
#include "foundation/runtime/logger.h"
#include "foundation/system/constants.h"
#include "foundation/system/deploy_settings.h"
#include "foundation/system/program_info.h"

namespace talk {

namespace {

constexpr const char* kUcaAppCode = "FMTfrmQelloTalk";
constexpr const char* kUcaManifestPath = "/QelloTalk/setupV2-win.json";

std::mutex gUcaLock;  // the instance and the class values
std::unique_ptr<TUpdateCheckAgent> gUcaCheckAgent;
TUpdateDecision gUcaLast;

// Succeeds only for exactly aBytes * 2 digits, in either case. aOut may be partly filled after a
// failure, so callers use it only on true.
bool UcaHexDecode(const std::string& aHex, std::vector<unsigned char>& aOut, size_t aBytes) {
  if (aHex.size() != aBytes * 2) return false;
  aOut.assign(aBytes, 0);
  for (size_t i = 0; i < aHex.size(); ++i) {
    const char c = aHex[i];
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      return false;
    // The first digit of a pair moves up when the second arrives: "a7" makes the byte 0x0a, then
    // 0xa7.
    aOut[i / 2] = static_cast<unsigned char>(aOut[i / 2] << 4 | v);
  }
  return true;
}

std::string UcaLowerHex(const unsigned char* aData, size_t aLen) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < aLen; ++i) {
    s += digits[aData[i] >> 4];
    s += digits[aData[i] & 15];
  }
  return s;
}

// Returns false for a malformed key as for a signature that does not match; the caller cannot tell
// them apart.
bool UcaVerifyEd25519(const std::string& aMessage, const std::vector<unsigned char>& aSig,
                      const std::string& aPublicKeyHex) {
  std::vector<unsigned char> key;
  if (!UcaHexDecode(aPublicKeyHex, key, 32)) return false;
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  if (!pkey) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 does its own hashing, so the digest argument must be null and the message goes in with
  // one call. A null ctx ends the chain early, and EVP_MD_CTX_free accepts null.
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, aSig.data(), aSig.size(),
                             reinterpret_cast<const unsigned char*>(aMessage.data()),
                             aMessage.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

// A whole number: an optional minus and digits, nothing else.
bool UcaWholeNumber(const std::string& aText, int& aValue) {
  if (aText.empty()) return false;
  const char* end = aText.data() + aText.size();
  auto r = std::from_chars(aText.data(), end, aValue);
  return r.ec == std::errc() && r.ptr == end;
}

bool UcaParseVersion(const std::string& aText, int& aMajor, int& aMinor, int& aRelease) {
  const size_t d1 = aText.find('.');
  if (d1 == std::string::npos || d1 == 0) return false;
  const size_t d2 = aText.find('.', d1 + 1);
  if (d2 == std::string::npos) return false;
  return UcaWholeNumber(aText.substr(0, d1), aMajor) &&
         UcaWholeNumber(aText.substr(d1 + 1, d2 - d1 - 1), aMinor) &&
         UcaWholeNumber(aText.substr(d2 + 1), aRelease);
}

// A package name from the manifest is a plain file name: no folder, no "..",
// no control characters.
bool UcaPlainFileName(const std::string& aName) {
  if (aName.empty() || aName == "." || aName == ".." || aName.size() > 255) return false;
  for (unsigned char c : aName)
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
  return true;
}

// A URL in the settings object replaces the whole address. Otherwise trailing slashes are cut from
// the configured base, because kUcaManifestPath brings its own leading one.
std::string UcaManifestUrl(const TUpdateCheckConsts& c) {
  if (!c.ManifestUrl.empty()) return c.ManifestUrl;
  std::string base =
      vorel::DeploySetting("update", "serverurl", vorel::constants::kUpdateServerUrl);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + kUcaManifestPath;
}

std::string UcaPublicKey(const TUpdateCheckConsts& c) {
  return !c.PublicKeyHex.empty() ? c.PublicKeyHex
                                 : vorel::DeploySetting("update", "manifestkey",
                                                        vorel::constants::kUpdateManifestPublicKey);
}

std::string UcaRunningVersion(const TUpdateCheckConsts& c) {
  return !c.RunningVersion.empty() ? c.RunningVersion : vorel::GetVersion();
}

// One check with these settings; the class values change when it finds an
// update.
bool UcaCheckOnce(const TUpdateCheckConsts& c) {
  std::string body;
  try {
    TIdHttpClient http(true, true);
    http.ConnectTimeout = c.ConnectTimeout;
    http.ReadTimeout = c.ReadTimeout;
    http.MaxReplyBytes = static_cast<int64_t>(c.MaxManifestBytes);
    http.Get(UcaManifestUrl(c), body);
  } catch (const std::exception&) {
    return false;  // no server, no update
  }
  // An empty or overlong body ends the check quietly, before any parsing.
  if (body.empty() || body.size() > c.MaxManifestBytes) return false;
  TUpdateDecision d = TUpdateCheckAgent::Decide(body, UcaRunningVersion(c), UcaPublicKey(c));
  if (!d.Update) {
    // Reason stays empty when the manifest simply offers nothing new, so the log gets a warning
    // only for a manifest that was refused.
    if (!d.Reason.empty()) vorel::AddLog(vorel::lolWarn, "TUpdateCheckThread.Check / " + d.Reason);
    return false;
  }
  // Taken only now, after the network work, so LastDecision and Instance do not wait for a slow
  // server.
  std::lock_guard<std::mutex> g(gUcaLock);
  gUcaLast = std::move(d);
  return true;
}

}  // namespace

// ---- Decision

bool TUpdateCheckAgent::ReleaseOnlyChanged(const std::string& aFileVer,
                                           const std::string& aGetVer) {
  int fMaj, fMin, fRel, gMaj, gMin, gRel;
  if (!UcaParseVersion(aFileVer, fMaj, fMin, fRel) || !UcaParseVersion(aGetVer, gMaj, gMin, gRel))
    return false;
  // Compared as numbers: 5.2.9 to 5.2.10 is true, though as text "9" sorts after "10". 5.2.10 to
  // 5.2.9 and 5.2.10 to 5.3.11 are both false.
  return fMaj == gMaj && fMin == gMin && fRel < gRel;
}

// Works on its arguments alone, without network or shared state. Each early return leaves Update
// false; Reason is set where the manifest is refused and stays empty where it has no news for this
// program.
TUpdateDecision TUpdateCheckAgent::Decide(const std::string& aManifest,
                                          const std::string& aRunningVersion,
                                          const std::string& aPublicKeyHex) {
  TUpdateDecision d;
  TJson doc = ParseJsonText(aManifest);
  if (doc.is_discarded() || !doc.is_object()) {
    d.Reason = "manifest is not a JSON object";
    return d;
  }
  auto sigIt = doc.find("signature");
  std::vector<unsigned char> sig;
  // The signature is decoded into its own buffer here because the erase below removes the member
  // it came from.
  if (sigIt == doc.end() || !sigIt->is_string() ||
      !UcaHexDecode(sigIt->get<std::string>(), sig, 64)) {
    d.Reason = "manifest without a signature";
    return d;
  }
  doc.erase("signature");
  // The signed text is written anew from the parsed document, so white space in the download does
  // not matter, but a change to how dump() orders or formats members would make valid manifests
  // fail.
  if (!UcaVerifyEd25519(doc.dump(), sig, aPublicKeyHex)) {
    d.Reason = "manifest signature does not check";
    return d;
  }
  try {
    auto apps = doc.find("targetapps");
    if (apps == doc.end() || !apps->is_array()) return d;
    for (const TJson& app : *apps) {
      if (!app.is_object()) continue;
      auto code = app.find("appcode");
      if (code == app.end() || !code->is_string() || code->get<std::string>() != kUcaAppCode)
        continue;
      // The first entry of this program decides.
      auto ver = app.find("appver");
      if (ver == app.end() || !ver->is_string()) return d;
      const std::string offered = ver->get<std::string>();
      // Plain text comparison, so a lower version counts as an offer too, and so would "5.2.01"
      // against "5.2.1".
      if (offered == aRunningVersion) return d;
      auto pkg = app.find("linuxpkg");
      auto sha = app.find("linuxsha256");
      std::vector<unsigned char> digest;
      if (pkg == app.end() || !pkg->is_string() || !UcaPlainFileName(pkg->get<std::string>()) ||
          sha == app.end() || !sha->is_string() ||
          !UcaHexDecode(sha->get<std::string>(), digest, 32)) {
        d.Reason = "manifest names no Linux package with its SHA-256";
        return d;
      }
      d.Update = true;
      d.OnlyReleaseChanged = ReleaseOnlyChanged(aRunningVersion, offered);
      d.Version = offered;
      d.Package = pkg->get<std::string>();
      // Encoding the decoded bytes again gives lower case whatever case the manifest used.
      d.PackageSha256 = UcaLowerHex(digest.data(), digest.size());
      auto v = doc.find("version");
      auto dir = doc.find("pkginitialdir");
      auto url = doc.find("subscriptionurl");
      // The folder address is optional: if one of the three members is missing or of another type,
      // DownloadUrl stays empty and the update still stands. With "base", "win_" and 12 it becomes
      // "base/win_12/".
      if (v != doc.end() && v->is_number_integer() && dir != doc.end() && dir->is_string() &&
          url != doc.end() && url->is_string())
        d.DownloadUrl = url->get<std::string>() + "/" + dir->get<std::string>() +
                        std::to_string(v->get<int64_t>()) + "/";
      return d;
    }
  } catch (const std::exception& e) {
    // The decision may already be half filled with Update set, so it is started over before the
    // reason goes in.
    d = TUpdateDecision();
    d.Reason = std::string("manifest unreadable: ") + e.what();
  }
  return d;
}

// A malformed hash, a file that does not open and a read error all count as a mismatch.
bool VerifyPackageSha256(const std::string& aFilePath, const std::string& aHexSha256) {
  std::vector<unsigned char> want;
  if (!UcaHexDecode(aHexSha256, want, 32)) return false;
  std::ifstream in(aFilePath, std::ios::binary);
  if (!in) return false;
  vorel::THashContext ctx;
  vorel::SHA256Init(ctx);
  std::vector<char> buf(std::size_t{64} * 1024);
  // The last read usually comes up short and sets the fail state, yet its bytes are still hashed
  // through gcount() before the loop ends.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const std::streamsize n = in.gcount();
    if (n > 0) vorel::SHA256UpdateXL(ctx, buf.data(), static_cast<int32_t>(n));
  }
  // End of file is normal here, but a read error would leave a hash of only the first part of the
  // file.
  if (in.bad()) return false;
  vorel::TSHA256Digest got{};
  vorel::SHA256Final(ctx, got);
  return std::equal(got.begin(), got.end(), want.begin());
}

// ---- The agent

TUpdateCheckAgent::TUpdateCheckAgent(TNotifyEvent aCallBackProc, const TUpdateCheckConsts& aConsts)
    : FConsts(aConsts),
      FCallBackProc(std::move(aCallBackProc)),
      FCheckThread(new vorel::TThreadTimer()) {
  // With the defaults the first check falls between 5000 and 7999 ms. A spread of 0 skips the
  // random draw and uses the base alone.
  const auto spread = static_cast<uint32_t>(FConsts.FirstIntervalSpread.count());
  FCheckThread->SetFirstInterval(static_cast<uint32_t>(FConsts.FirstIntervalBase.count()) +
                                 (spread ? vorel::SecureRandomBelow(spread) : 0));
  FCheckThread->SetInterval(static_cast<uint32_t>(FConsts.Interval.count()));
  FCheckThread->SetOnTimer([this](vorel::TThreadTimer*) { UpdateCheckTimer(); });
  // Enabled last, once the intervals and the handler are in place.
  FCheckThread->SetEnabled(true);
}

TUpdateCheckAgent::~TUpdateCheckAgent() {
  // Joined while FCheckThread still points at it: a check in flight uses it.
  FCheckThread->Stop();
  FCheckThread.reset();
  // Comes after the join, so no timer call can still post through FAlive.
  FAlive.Revoke();
}

// May run on the timer thread and on a caller of ExistsUpdate at once; FConsts is const, and the
// result is stored under gUcaLock.
bool TUpdateCheckAgent::Check() {
  return UcaCheckOnce(FConsts);
}

void TUpdateCheckAgent::UpdateCheckTimer() {
  vorel::AddLog(vorel::lolDebug, "TUpdateCheckThread.DoTimer / FirstInterval : " +
                                     std::to_string(FCheckThread->FirstInterval()) +
                                     ", Interval : " + std::to_string(FCheckThread->Interval()));
  // A failed or empty check leaves the timer enabled, so the next interval tries again.
  if (!Check()) return;
  // No further timed check until the main window restarts the timer.
  FCheckThread->SetEnabled(false);
  // Posted rather than called, since this runs on the timer thread and the owner expects the main
  // thread.
  FAlive.Post([this] {
    if (FCallBackProc) FCallBackProc(this);
  });
}

void TUpdateCheckAgent::Init(TNotifyEvent aCallBackProc, const TUpdateCheckConsts& aConsts) {
  std::lock_guard<std::mutex> g(gUcaLock);
  if (!gUcaCheckAgent)
    gUcaCheckAgent = std::make_unique<TUpdateCheckAgent>(std::move(aCallBackProc), aConsts);
}

// The agent is moved out under the lock and destroyed after its release. The destructor joins the
// timer thread, which may be waiting for gUcaLock to store a decision; joining with the lock held
// would deadlock.
void TUpdateCheckAgent::Deinit() {
  std::unique_ptr<TUpdateCheckAgent> agent;
  {
    std::lock_guard<std::mutex> g(gUcaLock);
    agent = std::move(gUcaCheckAgent);
  }
  agent.reset();  // a check in flight takes the lock itself
}

// The lock covers reading the pointer, not its later use: the agent lives until Deinit, so callers
// must not keep the pointer past that.
TUpdateCheckAgent* TUpdateCheckAgent::Instance() {
  std::lock_guard<std::mutex> g(gUcaLock);
  return gUcaCheckAgent.get();
}

// Blocks the caller for the whole download, up to the configured timeouts.
bool TUpdateCheckAgent::ExistsUpdate() {
  TUpdateCheckAgent* a = Instance();
  return a ? a->Check() : false;
}

// Returns a copy, because a timed check may replace the value at any moment. Later checks without
// an update leave the earlier decision in place.
TUpdateDecision TUpdateCheckAgent::LastDecision() {
  std::lock_guard<std::mutex> g(gUcaLock);
  return gUcaLast;
}

void TUpdateCheckAgent::Stop() {
  if (TUpdateCheckAgent* a = Instance()) a->FCheckThread->SetEnabled(false);
}

// Also what brings timed checks back after UpdateCheckTimer has disabled them on a find.
void TUpdateCheckAgent::Restart() {
  if (TUpdateCheckAgent* a = Instance()) a->FCheckThread->SetEnabled(true);
}

}  // namespace talk
