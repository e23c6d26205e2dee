// libcurl, loaded when the first transfer needs it rather than at every
// start of a program.
//
// The programs do not name libcurl among their shared libraries: with the
// libraries it pulls in (TLS, Kerberos, LDAP, SSH, ...) it was most of the
// start of a run that never goes on the network. This library defines the
// libcurl functions the web plug-in calls; each loads "libcurl.so.4" on its
// first call (once, under a lock) and forwards to it. curl_global_init and
// curl_global_cleanup made before that are counted and replayed when the
// library loads, so a plug-in that only initialises and cleans up never
// loads it.
//
// When the library cannot be loaded every function answers its own failure
// value (a null handle, CURLE_FAILED_INIT, CURLM_BAD_HANDLE, a null list);
// curl_multi_wait still waits its time-out, so that a loop over it does not
// spin.
#pragma once

#include "foundation/core/qel_desc_str.h"

// Loads libcurl if no call has yet; false when it cannot be loaded, with the
// loader's reason in `failure` (when given). Safe from any thread.
[[nodiscard]] bool qx_curl_library_load(QelDescStr* failure);

// Whether libcurl is loaded in this process by the functions here (no
// attempt is made).
[[nodiscard]] bool qx_curl_library_is_loaded() noexcept;
