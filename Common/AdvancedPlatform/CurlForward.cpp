// The libcurl functions the HTTP client calls, forwarded to libcurl.so.4,
// which is opened on the first of them (see OsLayer/LazyLibrary.h): a run
// that sends no request never loads libcurl and the Kerberos, LDAP, SSH and
// GnuTLS stacks it pulls in. The prototypes are the library's own.
#include <cstdarg>

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "OsLayer/LazyLibrary.h"

namespace {
Os::LazyLibrary g_Curl("libcurl.so.4");
}  // namespace

#define HV_CURL(name) HV_LAZY_CALL(g_Curl, name)

extern "C" {

void curl_easy_cleanup(CURL* a0) { HV_CURL(curl_easy_cleanup)(a0); }
CURL* curl_easy_init() { return HV_CURL(curl_easy_init)(); }
CURLcode curl_easy_perform(CURL* a0) { return HV_CURL(curl_easy_perform)(a0); }
void curl_free(void* a0) { HV_CURL(curl_free)(a0); }
CURLcode curl_global_init(long a0) { return HV_CURL(curl_global_init)(a0); }
struct curl_slist* curl_slist_append(struct curl_slist* a0, const char* a1) {
    return HV_CURL(curl_slist_append)(a0, a1);
}
void curl_slist_free_all(struct curl_slist* a0) { HV_CURL(curl_slist_free_all)(a0); }
CURLU* curl_url() { return HV_CURL(curl_url)(); }
void curl_url_cleanup(CURLU* a0) { HV_CURL(curl_url_cleanup)(a0); }
CURLUcode curl_url_get(CURLU* a0, CURLUPart a1, char** a2, unsigned int a3) {
    return HV_CURL(curl_url_get)(a0, a1, a2, a3);
}
CURLUcode curl_url_set(CURLU* a0, CURLUPart a1, const char* a2, unsigned int a3) {
    return HV_CURL(curl_url_set)(a0, a1, a2, a3);
}

// One argument after the option, of the type its number range names (as
// libcurl itself reads it).
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    va_list args;
    va_start(args, option);
    const auto set = HV_CURL(curl_easy_setopt);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = set(handle, option, va_arg(args, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        result = set(handle, option, va_arg(args, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        using Function = void (*)();
        result = set(handle, option, va_arg(args, Function));
    } else if (option < CURLOPTTYPE_BLOB) {
        result = set(handle, option, va_arg(args, curl_off_t));
    } else {
        result = set(handle, option, va_arg(args, void*));
    }
    va_end(args);
    return result;
}

// Every information item is written through one pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    va_list args;
    va_start(args, info);
    void* out = va_arg(args, void*);
    va_end(args);
    return HV_CURL(curl_easy_getinfo)(handle, info, out);
}

}  // extern "C"
