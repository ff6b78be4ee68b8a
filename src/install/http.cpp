#include "install/http.h"

#include <curl/curl.h>

#include <cstdlib>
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
    if (handle) {
        curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
        ApplyCertificateTrust(handle.get());
    }
    return handle;
}

void ResetEasyHandle(CURL* handle) {
    if (!handle) return;
    curl_easy_reset(handle);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    ApplyCertificateTrust(handle);
}

void ApplyCertificateTrust(CURL* handle) {
    // libcurl's defaults already verify the peer and the host name against
    // the system's store; nothing here ever turns a check off.
#ifdef VMOX_ALLOW_CONFIG_OVERRIDE
    if (const char* file = std::getenv("VMOX_CA_FILE"); handle && file && *file) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, file);
    }
#else
    (void)handle;
#endif
}

long ResponseCode(CURL* handle) {
    long code = 0;
    if (handle && curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) code = 0;
    return code;
}

}  // namespace Http
