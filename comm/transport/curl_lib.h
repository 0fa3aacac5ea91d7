// libcurl, loaded on the first HTTP request instead of at program start. The
// library and the two dozen it needs (TLS, Kerberos, LDAP, SSH, IDN) were a
// quarter of the libraries the dynamic loader mapped before the login screen
// could show, and no HTTP request is made before it. Only the HTTP clients
// (http.cpp) use this table; the rest of the program never sees libcurl.
#pragma once

#include <curl/curl.h>

namespace talk {

struct TCurlLib {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_escape) easy_escape;
  decltype(&::curl_free) free;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_mime_init) mime_init;
  decltype(&::curl_mime_free) mime_free;
  decltype(&::curl_mime_addpart) mime_addpart;
  decltype(&::curl_mime_name) mime_name;
  decltype(&::curl_mime_data) mime_data;
  decltype(&::curl_mime_filedata) mime_filedata;
  decltype(&::curl_mime_type) mime_type;
  decltype(&::curl_mime_encoder) mime_encoder;
};

// The loaded library, with curl_global_init done. The first call loads it
// (thread-safe); when it cannot be loaded the call throws
// EHttpConnectionError (hfOther) saying why, and a later call tries again.
const TCurlLib& Curl();

}  // namespace talk
