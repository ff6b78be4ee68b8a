// The report URLs: base, then client id, sub-channel, MAC address, the
// escaped OS text and either the event's parameter or the escaped message.
#pragma once

#include <cstddef>
#include <string>

namespace report_url {

// Longest escaped value carried (the escape buffer's 2084 units less the
// terminator).
inline constexpr size_t MaxEscapedLength = 2083;

// Escapes text as one URL segment that is also one query value. Kept as they
// are: ASCII letters and digits and - _ . ~ ! $ ' ( ) * , : @. Everything
// else goes as %XX of its UTF-8 bytes (uppercase hex): blanks, controls,
// / ? # & = + ; % and every character outside ASCII. A result longer than
// maxLength is cut after the last whole character that fits, so no escape
// sequence or UTF-8 sequence is ever split.
std::wstring EscapeSegment(const std::wstring& text, size_t maxLength = MaxEscapedLength);

// "&ac=create", "&ac=download_start", "&ac=unzip_start", "&ac=game_start" for
// the types 1, 2, 3 and 9; "" for any other type.
std::wstring EventParameter(int eventType);

// What every report carries about the machine.
struct MachineFields {
    std::wstring clientUid;
    std::wstring macAddress;
    std::wstring osVersion;
};

// base + "?client_uid=" + uid + "&ditch_name=" + DitchName + "&mac=" + mac +
// "&os_version=" + escaped OS text.
std::wstring CommonPart(const std::wstring& base, const MachineFields& machine);

std::wstring EventReportUrl(const std::wstring& base, const MachineFields& machine, int eventType);
std::wstring MessageReportUrl(const std::wstring& base, const MachineFields& machine, const std::wstring& message);

}  // namespace report_url
