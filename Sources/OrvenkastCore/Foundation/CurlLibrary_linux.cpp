/*
 * Opens libcurl at the first call of functions(), looks up each table entry by its symbol name and
 * keeps the result for the life of the process. load() records a failure as text in Loaded, and
 * functions() turns that text into a LauncherError for the caller.
 */
#include "Foundation/CurlLibrary.hpp"

#include <dlfcn.h>

#include <string>

#include "Foundation/Errors.hpp"

namespace orvenkast::curlLibrary {
namespace {

// The library's soname: the ABI these headers describe.
constexpr const char* libraryName = "libcurl.so.4";

struct Loaded {
    Functions functions{};
    std::string error;  ///< empty once every function was found
};

template <typename Function>
bool find(void* library, const char* name, Function& slot, std::string& error) {
    slot = reinterpret_cast<Function>(dlsym(library, name));
    // Only the first missing name is kept: if curl_multi_poll and curl_multi_wakeup are both
    // absent, the text names curl_multi_poll.
    if (slot == nullptr && error.empty()) {
        error = std::string("La biblioteca de red ") + libraryName + " no tiene la función " + name + ".";
    }
    return slot != nullptr;
}

Loaded load() {
    Loaded loaded;
    // Never closed: the table lives as long as the process.
    void* library = dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror may return null, which must not reach the string concatenation, hence the
        // fallback text.
        const char* reason = dlerror();
        loaded.error = std::string("No se pudo cargar la biblioteca de red ") + libraryName + ": " +
                       (reason ? reason : "motivo desconocido") + ".";
        return loaded;
    }
    Functions& f = loaded.functions;
    std::string& e = loaded.error;
    // The results are ignored because e carries the failure. The cast in find accepts any
    // signature, so the compiler cannot notice a name paired with the wrong slot.
    find(library, "curl_global_init", f.globalInit, e);
    find(library, "curl_easy_init", f.easyInit, e);
    find(library, "curl_easy_cleanup", f.easyCleanup, e);
    find(library, "curl_easy_setopt", f.easySetopt, e);
    find(library, "curl_easy_getinfo", f.easyGetinfo, e);
    find(library, "curl_easy_strerror", f.easyStrerror, e);
    find(library, "curl_slist_append", f.slistAppend, e);
    find(library, "curl_slist_free_all", f.slistFreeAll, e);
    find(library, "curl_multi_init", f.multiInit, e);
    find(library, "curl_multi_cleanup", f.multiCleanup, e);
    find(library, "curl_multi_add_handle", f.multiAddHandle, e);
    find(library, "curl_multi_remove_handle", f.multiRemoveHandle, e);
    find(library, "curl_multi_perform", f.multiPerform, e);
    find(library, "curl_multi_poll", f.multiPoll, e);
    find(library, "curl_multi_wakeup", f.multiWakeup, e);
    find(library, "curl_multi_info_read", f.multiInfoRead, e);
    find(library, "curl_url", f.url, e);
    find(library, "curl_url_cleanup", f.urlCleanup, e);
    find(library, "curl_url_set", f.urlSet, e);
    find(library, "curl_url_get", f.urlGet, e);
    find(library, "curl_free", f.freeMemory, e);
    return loaded;
}

}  // namespace

const Functions& functions() {
    // A load that ended with an error text is kept as well, so later calls throw the same message
    // without trying the library again.
    static const Loaded loaded = load();
    if (!loaded.error.empty()) throw LauncherError(loaded.error);
    return loaded.functions;
}

}  // namespace orvenkast::curlLibrary
