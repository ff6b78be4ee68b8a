/*
 * Turns the system's proxy text and bypass text into the two values libcurl takes. Both texts are
 * cut into entries by the same splitter; ForUrl picks the proxy for the URL's scheme and converts
 * the whole bypass list for each request.
 */
#include "telemetry/proxy_settings.h"

#include <cctype>
#include <vector>

namespace proxy_settings {

namespace {

std::vector<std::string> Split(const std::string& text, const std::string& separators) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        // A run of separators yields no empty parts, so ";;a" gives only "a".
        if (separators.find(c) != std::string::npos) {
            if (!current.empty()) parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) parts.push_back(current);
    return parts;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string ProxyForScheme(const std::string& proxyText, const std::string& scheme) {
    std::string unnamed;
    for (const std::string& entry : Split(proxyText, "; \t")) {
        size_t eq = entry.find('=');
        if (eq == std::string::npos) {
            if (unnamed.empty()) unnamed = entry;
            continue;
        }
        // A named entry wins even after an unnamed one: for "x:1;https=b:443" and scheme "https"
        // the result is "b:443", and for "http" it is "x:1".
        if (Lower(entry.substr(0, eq)) == scheme) return entry.substr(eq + 1);
    }
    return unnamed;
}

std::string NoProxyList(const std::string& bypassText) {
    std::string list;
    auto add = [&list](const std::string& host) {
        if (!list.empty()) list += ',';
        list += host;
    };
    for (std::string entry : Split(bypassText, "; \t,")) {
        if (Lower(entry) == "<local>") {
            add("localhost");
            add("127.0.0.1");
            add("::1");
            continue;
        }
        if (entry.rfind("*.", 0) == 0) entry = entry.substr(2);
        if (entry.empty() || entry.find('*') != std::string::npos || entry.find('<') != std::string::npos) continue;
        add(entry);
    }
    return list;
}

CurlProxy ForUrl(const std::string& url, const std::string& proxyText, const std::string& bypassText) {
    CurlProxy result;
    if (proxyText.empty()) return result;
    // The scheme is the text before the first ':', lowercased, which matches ProxyForScheme's
    // lowercased names.
    std::string scheme = Lower(url.substr(0, url.find(':')));
    result.configured = true;
    result.proxy = ProxyForScheme(proxyText, scheme);
    result.noProxy = NoProxyList(bypassText);
    return result;
}

}  // namespace proxy_settings
