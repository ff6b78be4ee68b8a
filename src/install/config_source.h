// ConfigSource: the channel's configuration document for one run. It fetches
// the document (capped in size, stoppable, redirects within the limits),
// parses it and keeps the map.
//
// Threads: Fetch runs on the run's worker. The map is published in one step,
// so readers on any thread (Snapshot, GetValue, Value) see either the empty
// map or the whole document.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "install/install_settings.h"
#include "install/progress_reporter.h"
#include "install/remote_config.h"

class ConfigSource {
public:
    ConfigSource();

    // Fetches and parses the document. On failure the reporter shows the
    // numbered error; a stop (`stop` set, checked about once a second while
    // the server keeps silent) ends the fetch with no error shown. True when
    // the document is in.
    bool Fetch(const InstallSettings& settings, const std::atomic<bool>& stop, ProgressReporter& reporter);

    // The whole map (empty before the fetch).
    std::shared_ptr<const RemoteConfigMap> Snapshot() const;
    // A value; a missing key and an empty value both give "".
    std::wstring GetValue(RemoteConfigKey key) const;
    std::wstring Value(const std::wstring& key) const;

private:
    std::shared_ptr<const RemoteConfigMap> map_;
};
