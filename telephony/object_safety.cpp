/*
 * Answers object-safety queries from a fixed list of interface ids and one fixed option mask; a
 * set call only checks the request and stores nothing, so later queries give the same answer.
 */
#include "telephony/object_safety.h"

#include <strings.h>

#include <string>

namespace halvex {
namespace {

constexpr std::uint32_t kSafeOptions =
    HALVEX_INTERFACESAFE_FOR_UNTRUSTED_CALLER | HALVEX_INTERFACESAFE_FOR_UNTRUSTED_DATA;

}  // namespace

bool ControlAnswersInterface(std::string_view riid) {
  static constexpr const char* kAnswered[] = {HALVEX_IID_IUNKNOWN, HALVEX_IID_IDISPATCH,
                                              HALVEX_IID_DISPATCH, HALVEX_IID_IOBJECTSAFETY};
  // strcasecmp needs a terminating zero, which a string_view does not promise, hence the copy.
  std::string id(riid);
  for (const char* known : kAnswered)
    if (strcasecmp(id.c_str(), known) == 0) return true;
  return false;
}

std::int32_t GetInterfaceSafetyOptions(std::string_view riid, std::uint32_t* pdwSupportedOptions,
                                       std::uint32_t* pdwEnabledOptions) {
  if (pdwSupportedOptions) *pdwSupportedOptions = kSafeOptions;
  if (pdwEnabledOptions) *pdwEnabledOptions = kSafeOptions;
  return ControlAnswersInterface(riid) ? HALVEX_S_OK : HALVEX_E_NOINTERFACE;
}

std::int32_t SetInterfaceSafetyOptions(std::string_view riid, std::uint32_t dwOptionSetMask,
                                       std::uint32_t dwEnabledOptions) {
  if (!ControlAnswersInterface(riid)) return HALVEX_E_NOINTERFACE;
  // Mask 1 with enabled 1 or 3 succeeds and with enabled 2 fails; mask 0 succeeds with any enabled
  // value, since bits outside the mask are not looked at.
  if ((dwOptionSetMask & ~kSafeOptions) == 0 &&
      (dwOptionSetMask & dwEnabledOptions) == dwOptionSetMask)
    return HALVEX_S_OK;
  return HALVEX_E_FAIL;
}

}  // namespace halvex
