// The system's proxy settings as libcurl takes them. Windows keeps one text
// for the proxy ("host:port", or per scheme "http=host:port;https=host:port")
// and a bypass list ("*.example.com;<local>;10.1.2.3"); Linux has none of
// its own here: libcurl reads the usual proxy environment variables itself.
#pragma once

#include <string>

namespace proxy_settings {

struct CurlProxy {
    bool configured = false;  // false: leave libcurl's own defaults alone
    std::string proxy;        // CURLOPT_PROXY ("" with configured: go direct)
    std::string noProxy;      // CURLOPT_NOPROXY
};

// The proxy for a URL of the given scheme ("http" or "https") from the
// system's proxy text: the entry named for the scheme, else an entry without
// a name; a text of only other schemes' entries means no proxy.
std::string ProxyForScheme(const std::string& proxyText, const std::string& scheme);

// The bypass list in libcurl's form (comma-separated): host names and
// addresses as they are, "*.example.com" as the domain "example.com",
// "<local>" as the loopback names. Patterns libcurl cannot express (a
// wildcard inside a name) are left out.
std::string NoProxyList(const std::string& bypassText);

// Both for one URL; `configured` when the system names a proxy at all.
CurlProxy ForUrl(const std::string& url, const std::string& proxyText, const std::string& bypassText);

}  // namespace proxy_settings
