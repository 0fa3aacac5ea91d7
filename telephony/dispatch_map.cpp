// Late binding: the control's dispatch table. It serves DISPIDs 1 to 12,
// including EncConnectServer (11) and GetEncStr (12), which the type library
// never described but hosts reach by number.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "telephony/halvex.h"
#include "telephony/halvex_ctrl.h"

using halvex::CHalvexCtrl;

namespace {

enum EArg { aStr, aBool, aI2 };

// Reads arguments by position without checking their count or whether they are strings:
// halvex_invoke has done both before it builds this. A NULL string reads as empty.
struct TArgs {
  const halvex_variant* v;
  std::string Str(int i) const { return v[i].strVal ? v[i].strVal : ""; }
  bool Bool(int i) const { return v[i].vt == HALVEX_VT_BOOL ? v[i].boolVal != 0 : v[i].iVal != 0; }
  std::int16_t I2(int i) const {
    // A Boolean given for a number becomes -1 or 0, the automation values of true and false.
    return v[i].vt == HALVEX_VT_I2 ? v[i].iVal : static_cast<std::int16_t>(v[i].boolVal ? -1 : 0);
  }
};

// Writes a method's return value into the caller's variant, or drops it when the caller passed
// none.
struct TResult {
  halvex_variant* r;
  void Bool(bool b) {
    if (!r) return;
    r->vt = HALVEX_VT_BOOL;
    r->boolVal = b ? 1 : 0;
  }
  void Str(const std::string& s) {
    if (!r) return;
    // Allocated with malloc because halvex_variant_clear releases it with free. The type is set
    // only once the copy exists, so no variant is marked as a string without its text.
    char* copy = static_cast<char*>(std::malloc(s.size() + 1));
    if (!copy) return;
    std::memcpy(copy, s.c_str(), s.size() + 1);
    r->vt = HALVEX_VT_STR;
    r->strVal = copy;
  }
};

// One callable method. params drives the count and type checks, and call relies on them when it
// indexes its arguments, so a changed entry must keep the two in step.
struct TDispEntry {
  std::int32_t dispid;
  const char* name;
  std::vector<EArg> params;
  void (*call)(CHalvexCtrl&, const TArgs&, TResult&);
};

const std::vector<TDispEntry>& DispatchMap() {
  // Built on the first call, which may throw when memory runs out; both callers catch that.
  static const std::vector<TDispEntry> map = {
      {HALVEX_DISPID_CONNECTSERVER,
       "ConnectServer",
       {aStr, aStr, aStr, aStr},
       [](CHalvexCtrl& c, const TArgs& a, TResult& r) {
         r.Bool(c.ConnectServer(a.Str(0), a.Str(1), a.Str(2), a.Str(3)));
       }},
      {HALVEX_DISPID_GETLOGMESSAGE,
       "GetLogMessage",
       {},
       [](CHalvexCtrl& c, const TArgs&, TResult& r) { r.Str(c.GetLogMessage()); }},
      {HALVEX_DISPID_ISCONNECTED,
       "IsConnected",
       {},
       [](CHalvexCtrl& c, const TArgs&, TResult& r) { r.Bool(c.IsConnected()); }},
      {HALVEX_DISPID_DISCONNECTSERVER,
       "DisconnectServer",
       {},
       [](CHalvexCtrl& c, const TArgs&, TResult&) { c.DisconnectServer(); }},
      {HALVEX_DISPID_CLICK2CALL,
       "Click2Call",
       {aStr, aStr, aStr},
       [](CHalvexCtrl& c, const TArgs& a, TResult&) {
         c.Click2Call(a.Str(0), a.Str(1), a.Str(2));
       }},
      {HALVEX_DISPID_SETLOGMODE,
       "SetLogMode",
       {aBool},
       [](CHalvexCtrl& c, const TArgs& a, TResult&) { c.SetLogMode(a.Bool(0)); }},
      {HALVEX_DISPID_SETENCRYPTION,
       "SetEncryption",
       {aBool},
       [](CHalvexCtrl& c, const TArgs& a, TResult&) { c.SetEncryption(a.Bool(0)); }},
      {HALVEX_DISPID_SENDSIPCOMMAND,
       "SendSIPCommand",
       {aStr},
       [](CHalvexCtrl& c, const TArgs& a, TResult&) { c.SendSIPCommand(a.Str(0)); }},
      {HALVEX_DISPID_SETUSEMODE,
       "SetUseMode",
       {aI2},
       [](CHalvexCtrl& c, const TArgs& a, TResult&) { c.SetUseMode(a.I2(0)); }},
      {HALVEX_DISPID_CONNECTTRAY,
       "ConnectTray",
       {aStr, aStr},
       [](CHalvexCtrl& c, const TArgs& a, TResult& r) {
         r.Bool(c.ConnectTray(a.Str(0), a.Str(1)));
       }},
      {HALVEX_DISPID_ENCCONNECTSERVER,
       "EncConnectServer",
       {aStr, aStr, aStr, aStr},
       [](CHalvexCtrl& c, const TArgs& a, TResult& r) {
         r.Bool(c.EncConnectServer(a.Str(0), a.Str(1), a.Str(2), a.Str(3)));
       }},
      {HALVEX_DISPID_GETENCSTR,
       "GetEncStr",
       {aStr},
       [](CHalvexCtrl& c, const TArgs& a, TResult& r) { r.Str(c.GetEncStr(a.Str(0))); }},
  };
  return map;
}

// Strings match only strings, while Boolean and I2 stand in for each other; TArgs does the
// conversion.
bool Accepts(EArg param, std::int32_t vt) {
  if (param == aStr) return vt == HALVEX_VT_STR;
  return vt == HALVEX_VT_BOOL || vt == HALVEX_VT_I2;
}

}  // namespace

namespace halvex {
// The control inside a C handle (halvex_abi.cpp).
CHalvexCtrl& ControlOf(halvex_ctrl* ctrl);
}  // namespace halvex

extern "C" {

int32_t halvex_get_dispid(const char* name) {
  if (!name) return -1;
  try {
    // Automation names are matched without regard to case.
    for (const auto& e : DispatchMap())
      if (strcasecmp(e.name, name) == 0) return e.dispid;
  } catch (...) {
    // The table is built on first use; no exception reaches a C host.
  }
  return -1;
}

// The function try block covers the whole body, so a throw from building the table, copying
// arguments or the method itself becomes a result code.
int32_t halvex_invoke(halvex_ctrl* ctrl, int32_t dispid, const halvex_variant* args, int32_t argc,
                      halvex_variant* result) try {
  // Emptied before any check, so the caller may clear the result after every return code. A string
  // already in it is not freed here: clear a reused variant first.
  if (result) *result = halvex_variant{};
  if (!ctrl) return HALVEX_E_INVALIDARG;
  for (const auto& e : DispatchMap()) {
    if (e.dispid != dispid) continue;
    // A negative argc fails the comparison too. args may be NULL only for methods without
    // parameters.
    if (argc != static_cast<int32_t>(e.params.size()) || (argc > 0 && !args))
      return HALVEX_DISP_E_BADPARAMCOUNT;
    // All types are checked before the call, so a mismatch has no effect on the control.
    for (int32_t i = 0; i < argc; ++i)
      if (!Accepts(e.params[static_cast<std::size_t>(i)], args[i].vt))
        return HALVEX_DISP_E_TYPEMISMATCH;
    TArgs a{args};
    TResult r{result};
    e.call(halvex::ControlOf(ctrl), a, r);
    return HALVEX_S_OK;
  }
  return HALVEX_DISP_E_MEMBERNOTFOUND;
} catch (const std::bad_alloc&) {
  // No C++ exception crosses into a C host.
  return HALVEX_E_OUTOFMEMORY;
} catch (...) {
  return HALVEX_E_FAIL;
}

void halvex_variant_clear(halvex_variant* value) {
  if (!value) return;
  // Meant for results: the string must come from malloc, so a variant holding a literal must not
  // be passed. Emptying the variant afterwards makes a second clear do nothing.
  if (value->vt == HALVEX_VT_STR) std::free(const_cast<char*>(value->strVal));
  *value = halvex_variant{};
}

}  // extern "C"
