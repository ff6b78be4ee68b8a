// The switches a game platform passes on the launcher's command line, and
// the notice sent back to the platform's window.
#pragma once

#include <string>

class CWindowMessageHandler {
public:
    static CWindowMessageHandler& GetInstance();

    // Reads the process's command line into the switches (once) and returns
    // the query text built from them.
    std::wstring GetVeskUriFromCommandLine();

    // The suffix after the last underscore of the launcher's own file name;
    // empty before GetVeskUriFromCommandLine ran, or without a suffix.
    std::wstring fileparam() const { return fileparam_; }

private:
    CWindowMessageHandler() = default;
    std::wstring fileparam_;
};
