// The add-on applications that the domain policy enables for this
// organisation (the voice and video meeting, the internet telephone), kept in
// one process-wide registry. The session manager replaces the registry's
// records from the policy's "pluginapps" array; the windows and the meeting
// code ask whether an add-on is enabled and read its record.
//
// A record is shared: a running meeting keeps the meeting add-on's record
// while a new policy replaces the registry's, so the record it holds stays
// valid until the meeting lets it go.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "comm/transport/json.h"

namespace talk {

// The add-on codes of the policy's "appcode".
enum class TPluginAppType { patNone = 0, patVA = 1, patInetPhone = 2, patMax = 3 };

// The name=value parameters of an add-on record, filled by the meeting code
// from the add-on's answer ("vaserverhost", "vaserverport"). The session
// writes them on the main thread while a meeting may read them, so each
// access locks.
class TPluginAppParams {
 public:
  // The value of aName, empty when absent.
  std::string Values(const std::string& aName) const;
  // Sets aName's value, adding the pair at the end when absent.
  void SetValue(const std::string& aName, const std::string& aValue);
  void Clear();

 private:
  mutable std::mutex FLock;
  std::vector<std::pair<std::string, std::string>> FPairs;
};

// One add-on.
class TPluginAppInfo {
 public:
  TPluginAppType AppCode = TPluginAppType::patNone;
  std::string SvcName;  // for the internet telephone: the dialer model
  std::string Caption;  // display name
  std::string Method;   // call method of the add-on's address
  std::string Url;      // the add-on's address (the meeting's authorisation)
  std::string ApiKey;   // sent with the meeting's authorisation request
  TPluginAppParams Params;
};

using TPluginAppInfoPtr = std::shared_ptr<TPluginAppInfo>;

// The registry: one record per add-on code, in the order the policy gave.
class TPluginAppMgr {
 public:
  // Adds the record unless one with its code is present (then it is dropped).
  void addPluginApp(TPluginAppInfoPtr aInfo);
  void clear();
  // Empties the registry and reads the policy's add-on array: elements with
  // an "appcode" outside 0..2, or without bit 0 of "platform" (offered to
  // this desktop client), are skipped. An element that is not an object, or
  // lacks "appcode", "caption" or "platform", or holds a value of the wrong
  // kind, throws std::runtime_error; the records added before it stay. A
  // value that is not an array (none, null) leaves the registry empty.
  void parseDomainPolicyPluginApps(const TJson* aPluginApps);
  // The first record with this code, or none.
  TPluginAppInfoPtr getPluginAppInfo(TPluginAppType aAppCode) const;
  bool PlugInEnableCheck(TPluginAppType aAppCode) const;
  size_t Count() const;

 private:
  mutable std::mutex FLock;
  std::vector<TPluginAppInfoPtr> FPluginAppInfoList;
};

// The process-wide registry, made on the first call of any operation.
class TPlugInAppIntf {
 public:
  static void Init();
  // Frees the registry (the records live on while a holder keeps them).
  static void Deinit();
  // Replaces the registry's records from the policy's "pluginapps" array (or
  // none); throws as TPluginAppMgr::parseDomainPolicyPluginApps.
  static void ParseDomainPolicy(const TJson* aPluginApps);
  static TPluginAppInfoPtr getPluginAppInfo(TPluginAppType aAppCode);
  static bool PlugInEnableCheck(TPluginAppType aAppCode);

 private:
  static TPluginAppMgr& Mgr();
};

}  // namespace talk
