// libcurl set-up shared by the configuration fetch and the client download:
// one global initialisation per process, one easy handle per transfer (and
// so per thread), never signals.
#pragma once

#include <memory>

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

}  // namespace Http
