// What a run of the install sequence is given from outside: where the
// configuration document comes from and the limits on the network. The
// launcher runs with the defaults; the tool and the tests set their own.
#pragma once

#include <string>

// Limits on the network: the launcher's behaviour with the defaults; tools
// and tests may shorten them.
struct TransferLimits {
    long configConnectSeconds = 15;
    long configTotalSeconds = 60;
    long downloadConnectSeconds = 30;
    // A download that receives no byte for this long fails (and stays resumable).
    long downloadStallSeconds = 60;
    // Connections of the client download (1: one stream).
    int downloadConnections = 4;
};

struct InstallSettings {
    // The configuration document's URL; empty: the launcher's own.
    std::wstring configUrl;
    TransferLimits limits;
    // An update of an installed client may fetch only the changed entries;
    // false: always the whole archive, as before (the tool's --whole-archive).
    bool entryUpdates = true;
};
