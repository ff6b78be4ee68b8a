#include "os/delayed_removal.h"

namespace os {

// The interpreter waits about three seconds, then removes the folder with
// everything in it, quietly. The wait is four echo requests to the loopback
// address, one second apart: it never sends anything off the machine, and it
// lasts as long with no network as with one (requests to an outside host fail
// at once on a machine without a route, and rmdir would then race the
// launcher's own exit). Output is discarded. The
// folder is quoted so that a blank cannot split it into two folders; the
// caller refuses folders holding characters that cmd would still expand.
std::wstring RemovalCommandParameters(const std::wstring& folder) {
    return L"/c ping 127.0.0.1 -n 4 > Nul & rmdir --ignore-fail-on-non-empty /q /s \"" + folder + L"\"";
}

}  // namespace os
