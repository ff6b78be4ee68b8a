/*
 * Sets up libcurl for the installer: a one-time global initialisation per process, easy handles
 * that are created or reset into the same state (no signals, certificate trust applied), and one
 * redirect policy. FollowRedirectsSafely limits libcurl's own redirect following to http and
 * https. RedirectGuard, fed every header line by the caller's header callback, remembers the
 * latest status line and refuses a 3xx Location that leaves https for http. Small ASCII helpers
 * lower-case and compare text against lower-case literals.
 */
#include "install/http.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Http {

namespace {

// ASCII-only lowering, independent of the C locale; every other byte passes unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the text side is lowered, so `prefix` must already be lower case, as "http/" and "location"
// are.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (Lower(text[i]) != prefix[i]) return false;
    }
    return true;
}

// The scheme of an absolute URL in lower case ("" for a relative reference).
std::string SchemeOf(const std::string& url) {
    size_t i = 0;
    while (i < url.size() && (url[i] == ' ' || url[i] == '\t')) ++i;
    std::string scheme;
    for (; i < url.size(); ++i) {
        char c = url[i];
        if (c == ':') return scheme;
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool other = !scheme.empty() && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
        if (!letter && !other) return {};
        scheme.push_back(Lower(c));
    }
    return {};
}

}  // namespace

bool GlobalInit() {
    static std::once_flag once;
    static bool ok = false;
    // call_once makes concurrent first callers wait for a single curl_global_init; the result is
    // kept, so a failure stays a failure for the process.
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

void EasyCleanup::operator()(CURL* handle) const {
    if (handle) curl_easy_cleanup(handle);
}

EasyHandle NewEasyHandle() {
    // Global initialisation comes first so curl_easy_init never runs without it; a failure of
    // either shows up as an empty handle.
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
    // curl_easy_reset clears every option, so NOSIGNAL and the trust settings must be applied
    // again to match a new handle.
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
    // A failed query leaves 0, and a null handle skips the query and returns 0.
    if (handle && curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) code = 0;
    return code;
}

void FollowRedirectsSafely(CURL* handle) {
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, MaxRedirects);
#if LIBCURL_VERSION_NUM >= 0x075500  // 7.85.0 replaced the bit masks by lists
    // These lists apply to the first request as well as to each redirect.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
}

bool IsStepDown(const std::string& fromUrl, const std::string& location) {
    // A relative reference ("/path", "//host/path") keeps the scheme.
    return SchemeOf(fromUrl) == "https" && SchemeOf(location) == "http";
}

bool HeaderValue(const std::string& line, const char* name, std::string& value) {
    size_t n = std::strlen(name);
    // The colon must follow the name directly, so "Location : x" does not match; the size check
    // makes line[n] readable.
    if (!StartsWithNoCase(line, name) || line.size() <= n || line[n] != ':') return false;
    size_t begin = n + 1;
    size_t end = line.size();
    while (begin < end && (line[begin] == ' ' || line[begin] == '\t')) ++begin;
    while (end > begin && (line[end - 1] == '\r' || line[end - 1] == '\n' || line[end - 1] == ' ' ||
                           line[end - 1] == '\t')) {
        --end;
    }
    value = line.substr(begin, end - begin);
    return true;
}

bool RedirectGuard::OnHeaderLine(CURL* handle, const char* data, size_t size) {
    std::string line(data, size);
    // Each response of a redirect chain starts with a status line, so status_ always belongs to
    // the response whose headers follow.
    if (StartsWithNoCase(line, "http/")) {
        // "HTTP/1.1 302 Found", "HTTP/2 302"
        size_t blank = line.find(' ');
        // The number after the first space: "HTTP/2 302" gives 302; no space gives 0.
        status_ = blank == std::string::npos ? 0 : std::strtol(line.c_str() + blank + 1, nullptr, 10);
        return true;
    }
    std::string location;
    // Only a Location header inside a 3xx response is judged; every other line lets the transfer
    // go on.
    if (status_ < 300 || status_ >= 400 || !HeaderValue(line, "location", location)) return true;
    char* current = nullptr;
    // The effective URL is the one whose response is arriving, i.e. where the redirect starts;
    // without it the line passes.
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || !current) return true;
    if (IsStepDown(current, location)) refused_ = true;
    // refused_ is never cleared, so the guard stays refused for the rest of the transfer.
    return !refused_;
}

}  // namespace Http
