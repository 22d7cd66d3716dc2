/*
 * Fills the same table with the addresses of linked functions, so callers use functions() as on
 * Linux, but here nothing is opened at run time and no LauncherError is thrown.
 */
#include "Foundation/CurlLibrary.hpp"

namespace orvenkast::curlLibrary {

// libcurl is part of the system and linked; its functions are there already.
const Functions& functions() {
    // The entries must follow the order of the fields in Functions. A field left out would
    // silently be null, so a new one needs its line here too.
    static const Functions linked{
        .globalInit = &::curl_global_init,
        .easyInit = &::curl_easy_init,
        .easyCleanup = &::curl_easy_cleanup,
        .easySetopt = &::curl_easy_setopt,
        .easyGetinfo = &::curl_easy_getinfo,
        .easyStrerror = &::curl_easy_strerror,
        .slistAppend = &::curl_slist_append,
        .slistFreeAll = &::curl_slist_free_all,
        .multiInit = &::curl_multi_init,
        .multiCleanup = &::curl_multi_cleanup,
        .multiAddHandle = &::curl_multi_add_handle,
        .multiRemoveHandle = &::curl_multi_remove_handle,
        .multiPerform = &::curl_multi_perform,
        .multiPoll = &::curl_multi_poll,
        .multiWakeup = &::curl_multi_wakeup,
        .multiInfoRead = &::curl_multi_info_read,
        .url = &::curl_url,
        .urlCleanup = &::curl_url_cleanup,
        .urlSet = &::curl_url_set,
        .urlGet = &::curl_url_get,
        .freeMemory = &::curl_free,
    };
    return linked;
}

}  // namespace orvenkast::curlLibrary
