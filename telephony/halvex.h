/* The C interface of libhalvex.so, the Halvex telephony event control, for
 * hosts that are not C++.
 *
 * Strings are UTF-8 both ways; the control converts them to the server's code
 * page (CP949 by default, halvex_settings.code_page) on the wire.
 *
 * Threads: a control belongs to the thread that created it (its host thread).
 * Call every function of one control on that thread. Events fire only inside
 * halvex_dispatch, on the thread that calls it: poll halvex_event_fd for
 * readability and call halvex_dispatch when it is readable.
 *
 * Strings returned by the library (halvex_get_log_message, halvex_get_enc_str,
 * string results of halvex_invoke) are the caller's, freed with
 * halvex_free_string or halvex_variant_clear.
 *
 * Errors: no C++ exception leaves the library. A function that fails inside
 * (out of memory, no thread to be had) returns HALVEX_E_OUTOFMEMORY or
 * HALVEX_E_FAIL where it returns a result code, 0 where it returns a Boolean,
 * -1 from halvex_dispatch, and NULL where it returns a string or a control.
 * The methods that had no result return a result code: HALVEX_S_OK, or
 * HALVEX_E_INVALIDARG for a NULL control. */
#ifndef HALVEX_H
#define HALVEX_H

#include <stdint.h>

#include "telephony/halvex_ids.h"

#if defined(HALVEX_BUILDING)
#define HALVEX_API __attribute__((visibility("default")))
#else
#define HALVEX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct halvex_ctrl halvex_ctrl;

/* The seven events. Each pointer may be NULL; strings are valid for the call
 * only (changes a host makes to a copy are not seen by the control). */
typedef struct halvex_events {
  void* context;
  void (*SendRingEvent)(void* context, const char* bstrRingEvent);
  void (*SendChannelListEvent)(void* context, const char* bstrChannelList);
  void (*SendChannelOutEvent)(void* context, const char* bstrChannelOut);
  void (*SendNetworkErrorEvent)(void* context);
  void (*SendLoginResultEvent)(void* context, const char* bstrLoginResult);
  void (*SendCommandResultEvent)(void* context, const char* bstrCommandResult);
  void (*SendEtcEvent)(void* context, const char* bstrEventName, const char* bstrEventValue);
} halvex_events;

/* Installation settings. Fill with halvex_default_settings, change fields,
 * then halvex_configure while disconnected. */
typedef struct halvex_settings {
  uint32_t struct_size;        /* sizeof(halvex_settings) */
  const char* code_page;       /* the server's code page, an iconv name; default "CP949" */
  unsigned char key_table[10]; /* the scrambler's key table, each 1..9; shared with the server */
  const char* log_folder;      /* NULL or "": the per-user folder ($XDG_DATA_HOME/Halvex) */
  int32_t event_delay_ms;      /* pause after each line handed over; default 10 */
  int32_t stop_wait_ms;        /* wait for the receive thread after "Bye."; default 1000 */
  int32_t max_probes;          /* "CHECK SERVER" probes in a row before giving up; default 3 */
  int32_t send_timeout_ms;     /* a line that stalls this long in all fails with "SEND ERROR" and
                                  drops the connection; default 5000 */
} halvex_settings;

HALVEX_API int32_t halvex_default_settings(halvex_settings* settings);
/* HALVEX_S_OK; HALVEX_E_INVALIDARG for a code page that is unknown or not
 * ASCII-compatible (UTF-16, UTF-32, UCS-2, "" are refused: see
 * telephony/README.md), a key outside 1..9, or a wrong struct_size;
 * HALVEX_E_FAIL while connected. Strings are copied. */
HALVEX_API int32_t halvex_configure(halvex_ctrl* ctrl, const halvex_settings* settings);

/* Creation and release. `events` is copied; it may be NULL. */
HALVEX_API halvex_ctrl* halvex_create(const halvex_events* events);
HALVEX_API void halvex_release(halvex_ctrl* ctrl);
/* 1 when no control is alive (the library may be unloaded), else 0. */
HALVEX_API int halvex_can_unload_now(void);

/* Host-thread hand-over: the descriptor turns readable when events wait;
 * halvex_dispatch fires them all on the calling thread and returns how many
 * (-1 when it failed inside). */
HALVEX_API int halvex_event_fd(halvex_ctrl* ctrl);
HALVEX_API int halvex_dispatch(halvex_ctrl* ctrl);

/* The methods (Boolean results are 1 or 0; the methods without a result
 * return a result code, which says nothing about the line sent: that is in
 * halvex_get_log_message). */
HALVEX_API int halvex_connect_server(halvex_ctrl* ctrl, const char* strAddress, const char* strPort,
                                     const char* strUserID, const char* strUserPwd);
HALVEX_API char* halvex_get_log_message(halvex_ctrl* ctrl);
HALVEX_API int halvex_is_connected(halvex_ctrl* ctrl);
HALVEX_API int32_t halvex_disconnect_server(halvex_ctrl* ctrl);
HALVEX_API int32_t halvex_click2call(halvex_ctrl* ctrl, const char* strUserID,
                                     const char* strPhoneNum, const char* strContext);
HALVEX_API int32_t halvex_set_log_mode(halvex_ctrl* ctrl, int bSave);
HALVEX_API int32_t halvex_set_encryption(halvex_ctrl* ctrl, int bUse);
HALVEX_API int32_t halvex_send_sip_command(halvex_ctrl* ctrl, const char* strCommand);
HALVEX_API int32_t halvex_set_use_mode(halvex_ctrl* ctrl, int16_t nMode);
HALVEX_API int halvex_connect_tray(halvex_ctrl* ctrl, const char* strAddress, const char* strPort);
HALVEX_API int halvex_enc_connect_server(halvex_ctrl* ctrl, const char* strAddress,
                                         const char* strPort, const char* strUserID,
                                         const char* strUserPwd);
HALVEX_API char* halvex_get_enc_str(halvex_ctrl* ctrl, const char* strText);
HALVEX_API void halvex_free_string(char* text);

/* Late binding, as automation hosts call the control. */
enum halvex_vartype {
  HALVEX_VT_EMPTY = 0,
  HALVEX_VT_I2 = 2,
  HALVEX_VT_STR = 8,
  HALVEX_VT_BOOL = 11
};
typedef struct halvex_variant {
  int32_t vt;         /* enum halvex_vartype */
  int32_t boolVal;    /* HALVEX_VT_BOOL: nonzero is true */
  int16_t iVal;       /* HALVEX_VT_I2 */
  const char* strVal; /* HALVEX_VT_STR; in results owned by the caller */
} halvex_variant;

/* The DISPID of a method name (1..12), or -1. */
HALVEX_API int32_t halvex_get_dispid(const char* name);
/* Calls method `dispid` with `argc` arguments in declaration order. `result`
 * may be NULL; it is set to HALVEX_VT_EMPTY for methods without a result.
 * Returns HALVEX_S_OK or HALVEX_DISP_E_MEMBERNOTFOUND, _BADPARAMCOUNT,
 * _TYPEMISMATCH. A Boolean argument also takes an I2 and the other way round. */
HALVEX_API int32_t halvex_invoke(halvex_ctrl* ctrl, int32_t dispid, const halvex_variant* args,
                                 int32_t argc, halvex_variant* result);
/* Frees a result's string and empties the variant. */
HALVEX_API void halvex_variant_clear(halvex_variant* value);

/* IObjectSafety. `iid` is the interface id in registry form ("{...}").
 * Get: both outputs are always 3; the result is HALVEX_S_OK when the control
 * answers that interface, else HALVEX_E_NOINTERFACE.
 * Set: HALVEX_E_NOINTERFACE for an interface the control does not answer;
 * HALVEX_S_OK when `mask` has no bit above the two lowest and every bit of
 * `mask` is also set in `enabled`; HALVEX_E_FAIL otherwise. */
HALVEX_API int32_t halvex_get_interface_safety_options(halvex_ctrl* ctrl, const char* iid,
                                                       uint32_t* supported, uint32_t* enabled);
HALVEX_API int32_t halvex_set_interface_safety_options(halvex_ctrl* ctrl, const char* iid,
                                                       uint32_t mask, uint32_t enabled);

#ifdef __cplusplus
}
#endif

#endif /* HALVEX_H */
