// The switches a game platform passes on the launcher's command line, and
// the notice sent back to the platform's window when the launcher hands over
// to the game or closes.
//
// Grammar of the argument text (converted to the ANSI code page): tokens
// separated by runs of blanks (tabs and quotes are ordinary characters); the
// first two characters of a token are a prefix and skipped; the name runs up
// to the token's first '=' and the value follows it. A token without '=' (or
// with its first '=' inside the prefix) has the whole rest after the prefix
// as its name and the whole token as its value. Names are compared byte for
// byte; the first match wins.
//
// The "token" switch is a credential: every log line that shows argument
// text shows its value as "***".
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CWindowMessageHandler {
public:
    static CWindowMessageHandler& GetInstance();

    // Set by start-up before anything reads the switches: the argument text
    // after the program name, and the application's name (default: the
    // executable's file name without folder and extension).
    void SetCommandLine(const std::wstring& argumentText);
    void SetApplicationName(const std::wstring& name);

    // The value of the first switch named `key`; "" when there is none.
    std::wstring GetVeskParamFromCommandLine(const std::wstring& key);
    // Reads winid, token and source.
    void GetVeskTokenFromCommandLine();
    // Sets fileparam from the application name and returns the query text
    // "fileparam=<suffix>&<name>=<value>&..." built from all switches.
    std::wstring GetVeskUriFromCommandLine();
    // Sends the notice to the window named by "winid" (nothing without one).
    // wParam is the launcher's main window.
    void SendShowWindowMessage(uint64_t wParam);

    // The suffix after the last underscore of the launcher's own file name;
    // empty before GetVeskUriFromCommandLine ran, or without a suffix.
    std::wstring fileparam() const;
    std::wstring winid() const;
    std::wstring token() const;
    std::wstring source() const;

    static constexpr int32_t kMessageKind = 1;
    static constexpr size_t kPayloadSize = 2056;

    // The grammar on ANSI bytes, for the getters and the tests.
    static std::string FindParam(const std::string& arguments, const std::string& key);
    // The switches' part of the query text (no fileparam); masked: the
    // "token" value as "***".
    static std::string BuildQuery(const std::string& arguments, bool masked);
    // The argument text with every "token" value shown as "***".
    static std::wstring MaskArguments(const std::wstring& arguments);
    // The 2056-byte payload: kind, 1024 UTF-16 units ('1' then zeros), 1.
    static std::vector<uint8_t> BuildPayload(int32_t kind);
    // Leading decimal digits (after blanks and a sign), 0 when there are none.
    static uint64_t ParseWindowHandle(const std::wstring& text);

private:
    CWindowMessageHandler();
    std::wstring Arguments() const;

    mutable std::mutex mutex_;
    int32_t message_kind_ = kMessageKind;
    bool parsed_ = false;
    std::wstring winid_;
    std::wstring token_;
    std::wstring source_;
    std::wstring fileparam_;
    std::wstring arguments_;
    std::wstring applicationName_;
};
