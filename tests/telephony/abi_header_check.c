/* The C interface header must compile as C for hosts that are not C++. */
#include "telephony/halvex.h"

int halvex_header_check(halvex_ctrl* ctrl);

int halvex_header_check(halvex_ctrl* ctrl) {
  halvex_variant v = {HALVEX_VT_BOOL, 1, 0, 0};
  halvex_events events = {0};
  (void)events;
  return halvex_invoke(ctrl, HALVEX_DISPID_ISCONNECTED, 0, 0, &v) == HALVEX_S_OK;
}
