#include "install/http.h"

#include <curl/curl.h>

#include <mutex>

namespace Http {

bool GlobalInit() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

void EasyCleanup::operator()(CURL* handle) const {
    if (handle) curl_easy_cleanup(handle);
}

EasyHandle NewEasyHandle() {
    GlobalInit();
    EasyHandle handle(curl_easy_init());
    if (handle) curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
    return handle;
}

long ResponseCode(CURL* handle) {
    long code = 0;
    if (handle && curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) code = 0;
    return code;
}

}  // namespace Http
