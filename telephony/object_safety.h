// The control's IObjectSafety answers, as plain functions. Interface ids are
// given in registry form ("{CB5BDC81-93C1-11CF-8F20-00805F2CD064}"), compared
// without regard to case.
#pragma once

#include <cstdint>
#include <string_view>

#include "telephony/halvex.h"

namespace halvex {

// True for the interfaces a query on the control succeeds for: IUnknown,
// IDispatch, _DHalvex and IObjectSafety.
HALVEX_API bool ControlAnswersInterface(std::string_view riid);

// Both outputs are 3 (safe for untrusted callers and data) whatever the
// interface; the result is HALVEX_S_OK or HALVEX_E_NOINTERFACE.
HALVEX_API std::int32_t GetInterfaceSafetyOptions(std::string_view riid,
                                                  std::uint32_t* pdwSupportedOptions,
                                                  std::uint32_t* pdwEnabledOptions);

// HALVEX_E_NOINTERFACE for an interface the control does not answer;
// HALVEX_S_OK when the mask holds no bit above the two lowest and every bit of
// the mask is also enabled; HALVEX_E_FAIL otherwise.
HALVEX_API std::int32_t SetInterfaceSafetyOptions(std::string_view riid,
                                                  std::uint32_t dwOptionSetMask,
                                                  std::uint32_t dwEnabledOptions);

}  // namespace halvex
