#pragma once
// The libcurl functions that the URL type and the HTTP client call, reached
// through one table. On Linux libcurl is opened at the first call rather
// than at the process's start: it brings some thirty libraries (TLS,
// Kerberos, LDAP, SSH) whose loading delayed the launcher's first frame,
// which needs none of them. On macOS the table holds the functions linked
// directly.

#include <curl/curl.h>

namespace orvenkast::curlLibrary {

struct Functions {
    decltype(&::curl_global_init) globalInit;
    decltype(&::curl_easy_init) easyInit;
    decltype(&::curl_easy_cleanup) easyCleanup;
    decltype(&::curl_easy_setopt) easySetopt;
    decltype(&::curl_easy_getinfo) easyGetinfo;
    decltype(&::curl_easy_strerror) easyStrerror;
    decltype(&::curl_slist_append) slistAppend;
    decltype(&::curl_slist_free_all) slistFreeAll;
    decltype(&::curl_multi_init) multiInit;
    decltype(&::curl_multi_cleanup) multiCleanup;
    decltype(&::curl_multi_add_handle) multiAddHandle;
    decltype(&::curl_multi_remove_handle) multiRemoveHandle;
    decltype(&::curl_multi_perform) multiPerform;
    decltype(&::curl_multi_poll) multiPoll;
    decltype(&::curl_multi_wakeup) multiWakeup;
    decltype(&::curl_multi_info_read) multiInfoRead;
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) urlCleanup;
    decltype(&::curl_url_set) urlSet;
    decltype(&::curl_url_get) urlGet;
    decltype(&::curl_free) freeMemory;
};

/// The table, filled once; safe from any thread. Throws LauncherError when
/// libcurl cannot be loaded or lacks one of the functions, every time it is
/// asked for.
const Functions& functions();

}  // namespace orvenkast::curlLibrary
