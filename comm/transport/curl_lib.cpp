/*
 * Loads libcurl at run time and hands out its functions through one table of pointers. The first
 * call to Curl() opens the library, looks up every function, runs the global initialisation and
 * keeps the table; later calls return the same one. Any failure on the way closes the library if
 * it was opened and throws EHttpConnectionError, so a caller never sees a half-filled table.
 */
#include "comm/transport/curl_lib.h"

#include <dlfcn.h>

#include <string>

#include "comm/transport/http.h"

namespace talk {

namespace {

// The library's name by its ABI version, as the package installs it.
constexpr const char* kCurlSoName = "libcurl.so.4";

// F is deduced from the table field, and the cast is unchecked: the field's type must match the
// real libcurl signature. On failure it closes aLib itself, so the caller must not use or close it
// again.
template <typename F>
void CurlSymbol(void* aLib, const char* aName, F& aFn) {
  void* p = ::dlsym(aLib, aName);
  if (!p) {
    const std::string what = std::string(kCurlSoName) + " lacks " + aName;
    ::dlclose(aLib);
    throw EHttpConnectionError(THttpFailure::hfOther, what);
  }
  aFn = reinterpret_cast<F>(p);
}

TCurlLib LoadCurl() {
  // RTLD_NOW resolves the library's own dependencies here, so a broken install fails at load and
  // not in a later call.
  void* lib = ::dlopen(kCurlSoName, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    // Read once and kept, because dlerror clears its message and can return null.
    const char* why = ::dlerror();
    throw EHttpConnectionError(THttpFailure::hfOther,
                               std::string("cannot load ") + kCurlSoName + ": " + (why ? why : ""));
  }
  TCurlLib c{};
  CurlSymbol(lib, "curl_global_init", c.global_init);
  CurlSymbol(lib, "curl_easy_init", c.easy_init);
  CurlSymbol(lib, "curl_easy_cleanup", c.easy_cleanup);
  CurlSymbol(lib, "curl_easy_reset", c.easy_reset);
  CurlSymbol(lib, "curl_easy_setopt", c.easy_setopt);
  CurlSymbol(lib, "curl_easy_getinfo", c.easy_getinfo);
  CurlSymbol(lib, "curl_easy_strerror", c.easy_strerror);
  CurlSymbol(lib, "curl_easy_escape", c.easy_escape);
  CurlSymbol(lib, "curl_free", c.free);
  CurlSymbol(lib, "curl_multi_init", c.multi_init);
  CurlSymbol(lib, "curl_multi_cleanup", c.multi_cleanup);
  CurlSymbol(lib, "curl_multi_add_handle", c.multi_add_handle);
  CurlSymbol(lib, "curl_multi_remove_handle", c.multi_remove_handle);
  CurlSymbol(lib, "curl_multi_perform", c.multi_perform);
  CurlSymbol(lib, "curl_multi_poll", c.multi_poll);
  CurlSymbol(lib, "curl_multi_info_read", c.multi_info_read);
  CurlSymbol(lib, "curl_slist_append", c.slist_append);
  CurlSymbol(lib, "curl_slist_free_all", c.slist_free_all);
  CurlSymbol(lib, "curl_mime_init", c.mime_init);
  CurlSymbol(lib, "curl_mime_free", c.mime_free);
  CurlSymbol(lib, "curl_mime_addpart", c.mime_addpart);
  CurlSymbol(lib, "curl_mime_name", c.mime_name);
  CurlSymbol(lib, "curl_mime_data", c.mime_data);
  CurlSymbol(lib, "curl_mime_filedata", c.mime_filedata);
  CurlSymbol(lib, "curl_mime_type", c.mime_type);
  CurlSymbol(lib, "curl_mime_encoder", c.mime_encoder);
  // Once per process, before any handle; the library stays loaded for the
  // life of the process (handles may live until static destruction).
  if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    ::dlclose(lib);
    throw EHttpConnectionError(THttpFailure::hfOther, "libcurl failed to initialise");
  }
  return c;
}

}  // namespace

// Initialisation of a local static is thread-safe, so simultaneous first callers wait for one
// load.
const TCurlLib& Curl() {
  // A throwing initialiser leaves the static unset: the next call retries.
  static const TCurlLib lib = LoadCurl();
  return lib;
}

}  // namespace talk
