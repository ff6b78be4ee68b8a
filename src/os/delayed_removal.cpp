#include "os/delayed_removal.h"

namespace os {

// The interpreter waits (three echo requests of up to 3 s each, output
// discarded), then removes the folder with everything in it, quietly. The
// folder is quoted so that a blank cannot split it into two folders; the
// caller refuses folders holding characters that cmd would still expand.
std::wstring RemovalCommandParameters(const std::wstring& folder) {
    return L"/c ping 1.1.1.1 -n 3 -w 3000 > Nul & rmdir --ignore-fail-on-non-empty /q /s \"" + folder + L"\"";
}

}  // namespace os
