// libcurl set-up shared by the configuration fetch and the client download:
// one global initialisation per process, one easy handle per transfer (and
// so per thread), never signals, and one redirect policy.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

typedef void CURL;

namespace Http {

// curl_global_init, once per process. The launcher's entry calls it at
// start-up before any thread exists; later calls are no-ops. False when
// libcurl could not be initialised.
bool GlobalInit();

struct EasyCleanup {
    void operator()(CURL* handle) const;
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

// A new easy handle with CURLOPT_NOSIGNAL set and the certificate trust in
// force; empty when libcurl fails.
EasyHandle NewEasyHandle();

// curl_easy_reset, then the same settings as a new handle.
void ResetEasyHandle(CURL* handle);

// https is checked against the system's certificate store. Development
// builds (VMOX_ALLOW_CONFIG_OVERRIDE) also take the authority in the file
// that VMOX_CA_FILE names, so that tests can use a throwaway one (with
// Schannel that file then stands in for the system store); release builds
// never read it.
void ApplyCertificateTrust(CURL* handle);

// The response code of the last transfer on the handle (0 without a response).
long ResponseCode(CURL* handle);

// Redirects are followed, at most this many per request.
inline constexpr long MaxRedirects = 10;

// Follows redirects within the limits: at most MaxRedirects, http and https
// only (for the first request too, so a configured file:// or ftp:// address
// reads nothing). Steps from https down to http are caught by RedirectGuard,
// which the caller's header callback must feed.
void FollowRedirectsSafely(CURL* handle);

// True when a redirect from `fromUrl` to `location` (a Location header's
// value, absolute or relative) would leave https for plain http.
bool IsStepDown(const std::string& fromUrl, const std::string& location);

// Watches the header lines of each response of a transfer and refuses a
// redirect that steps down from https to http.
class RedirectGuard {
public:
    // One header line as libcurl hands it to the header callback. False when
    // the transfer must stop (the callback then returns 0).
    bool OnHeaderLine(CURL* handle, const char* data, size_t size);
    // True once a redirect was refused.
    bool refused() const { return refused_; }

private:
    long status_ = 0;
    bool refused_ = false;
};

// The value of header line `line` when its name is `name` (case-insensitive,
// given in lower case, without the colon); blanks and the line end trimmed.
// False when the line is another header.
bool HeaderValue(const std::string& line, const char* name, std::string& value);

}  // namespace Http
