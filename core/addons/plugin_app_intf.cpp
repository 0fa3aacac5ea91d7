/*
 * Keeps the add-on records that the domain policy grants and answers lookups by add-on code. The
 * static calls take a global lock, reach a lazily made registry through Mgr() and pass the work
 * on; the registry then takes its own lock around its list, so the order is global lock first,
 * list lock second. Parsing empties the list and refills it from checked JSON entries. Lookups
 * hand out shared pointers, so a record outlives its removal from the list while a holder keeps
 * it.
 */
#include "core/addons/plugin_app_intf.h"

#include "foundation/runtime/vorel_error.h"

#include <stdexcept>

namespace talk {

namespace {

// "platform" bit 0: the add-on is offered to this desktop client.
constexpr int64_t kPluginPlatformDesktop = 1;

// Made where the caller fails: the trace names the caller.
[[noreturn]] void PluginAppBadEntry(
    size_t aIndex, const std::string& aWhy,
    const vorel::TSourcePlace& aWhere = vorel::TSourcePlace::current()) {
  throw vorel::EVorelError("pluginapps[" + std::to_string(aIndex) + "]: " + aWhy, aWhere);
}

// The check wants a JSON integer, so 1.0 or the text "1" throws instead of being converted.
int64_t PluginAppInt(const TJson& aEntry, const char* aKey, size_t aIndex) {
  auto it = aEntry.find(aKey);
  if (it == aEntry.end()) PluginAppBadEntry(aIndex, std::string("no \"") + aKey + "\"");
  if (!it->is_number_integer())
    PluginAppBadEntry(aIndex, std::string("\"") + aKey + "\" not an integer");
  return it->get<int64_t>();
}

std::string PluginAppText(const TJson& aEntry, const char* aKey, size_t aIndex, bool aRequired) {
  auto it = aEntry.find(aKey);
  if (it == aEntry.end()) {
    if (aRequired) PluginAppBadEntry(aIndex, std::string("no \"") + aKey + "\"");
    return {};
  }
  // An optional key may be missing, but when present it must hold a text: a null throws too.
  if (!it->is_string()) PluginAppBadEntry(aIndex, std::string("\"") + aKey + "\" not a text");
  return it->get<std::string>();
}

}  // namespace

// ---- TPluginAppParams ---------------------------------------------------------------

std::string TPluginAppParams::Values(const std::string& aName) const {
  std::lock_guard lock(FLock);
  for (const auto& [name, value] : FPairs)
    if (name == aName) return value;
  return {};
}

void TPluginAppParams::SetValue(const std::string& aName, const std::string& aValue) {
  std::lock_guard lock(FLock);
  // Replacing the value in place keeps the names unique, so Values can stop at its first match.
  for (auto& [name, value] : FPairs)
    if (name == aName) {
      value = aValue;
      return;
    }
  FPairs.emplace_back(aName, aValue);
}

void TPluginAppParams::Clear() {
  std::lock_guard lock(FLock);
  FPairs.clear();
}

// ---- TPluginAppMgr ------------------------------------------------------------------

void TPluginAppMgr::addPluginApp(TPluginAppInfoPtr aInfo) {
  if (!aInfo) return;
  std::lock_guard lock(FLock);
  for (const auto& info : FPluginAppInfoList)
    if (info->AppCode == aInfo->AppCode) return;
  FPluginAppInfoList.push_back(std::move(aInfo));
}

void TPluginAppMgr::clear() {
  std::lock_guard lock(FLock);
  FPluginAppInfoList.clear();
}

void TPluginAppMgr::parseDomainPolicyPluginApps(const TJson* aPluginApps) {
  // No lock is held here: clear and addPluginApp each take FLock, which is not recursive, so
  // holding it across them would deadlock.
  clear();
  if (!aPluginApps || !aPluginApps->is_array()) return;
  for (size_t i = 0; i < aPluginApps->size(); ++i) {
    const TJson& entry = (*aPluginApps)[i];
    if (!entry.is_object()) PluginAppBadEntry(i, "not an object");
    const int64_t code = PluginAppInt(entry, "appcode", i);
    // Codes this client does not know (3 and above) belong to newer clients.
    if (code < 0 || code >= static_cast<int64_t>(TPluginAppType::patMax)) continue;
    auto info = std::make_shared<TPluginAppInfo>();
    info->AppCode = static_cast<TPluginAppType>(code);
    info->Caption = PluginAppText(entry, "caption", i, true);
    const int64_t platform = PluginAppInt(entry, "platform", i);
    info->SvcName = PluginAppText(entry, "svcname", i, false);
    info->Method = PluginAppText(entry, "method", i, false);
    info->Url = PluginAppText(entry, "url", i, false);
    info->ApiKey = PluginAppText(entry, "apikey", i, false);
    // Tested after the fields are read, so a malformed entry throws even when it is meant for
    // another platform. A platform of 3 has bit 0 set and is kept; 2 is skipped.
    if ((platform & kPluginPlatformDesktop) == 0) continue;
    addPluginApp(std::move(info));
  }
}

TPluginAppInfoPtr TPluginAppMgr::getPluginAppInfo(TPluginAppType aAppCode) const {
  std::lock_guard lock(FLock);
  for (const auto& info : FPluginAppInfoList)
    if (info->AppCode == aAppCode) return info;
  return nullptr;
}

bool TPluginAppMgr::PlugInEnableCheck(TPluginAppType aAppCode) const {
  return getPluginAppInfo(aAppCode) != nullptr;
}

size_t TPluginAppMgr::Count() const {
  std::lock_guard lock(FLock);
  return FPluginAppInfoList.size();
}

// ---- TPlugInAppIntf -----------------------------------------------------------------

namespace {

// Guards the pointer below and is held through the whole of each static operation, so Deinit
// cannot free the registry while a lookup or a parse is using it.
std::mutex gPluginAppMgrLock;
std::unique_ptr<TPluginAppMgr> gPluginAppMgr;

}  // namespace

// The caller must already hold gPluginAppMgrLock; taking it here would lock it twice on one
// thread. After Deinit the next call makes a new, empty registry.
TPluginAppMgr& TPlugInAppIntf::Mgr() {
  if (!gPluginAppMgr) gPluginAppMgr = std::make_unique<TPluginAppMgr>();
  return *gPluginAppMgr;
}

void TPlugInAppIntf::Init() {
  std::lock_guard lock(gPluginAppMgrLock);
  Mgr();
}

void TPlugInAppIntf::Deinit() {
  std::lock_guard lock(gPluginAppMgrLock);
  gPluginAppMgr.reset();
}

void TPlugInAppIntf::ParseDomainPolicy(const TJson* aPluginApps) {
  std::lock_guard lock(gPluginAppMgrLock);
  Mgr().parseDomainPolicyPluginApps(aPluginApps);
}

TPluginAppInfoPtr TPlugInAppIntf::getPluginAppInfo(TPluginAppType aAppCode) {
  std::lock_guard lock(gPluginAppMgrLock);
  return Mgr().getPluginAppInfo(aAppCode);
}

bool TPlugInAppIntf::PlugInEnableCheck(TPluginAppType aAppCode) {
  std::lock_guard lock(gPluginAppMgrLock);
  return Mgr().PlugInEnableCheck(aAppCode);
}

}  // namespace talk
