// The game keeps its window size in its own preferences; a size outside the
// normal range (a broken monitor set-up, a value the game wrote while
// minimised) would start the game unusable, so the launcher puts the game's
// stored default size in its place.
#include <cstdint>

#include "app/format.h"
#include "app/logger.h"
#include "install/records.h"
#include "os/registry.h"

namespace Records {

namespace {
constexpr char kAdjustWindowSize[] = "CGameRemoteConfig::AdjustWindowSize";
constexpr wchar_t kWidth[] = L"Screenmanager Resolution Width_h182942802";
constexpr wchar_t kHeight[] = L"Screenmanager Resolution Height_h2627697771";
constexpr wchar_t kDefaultWidth[] = L"Screenmanager Resolution Width Default_h680557497";
constexpr wchar_t kDefaultHeight[] = L"Screenmanager Resolution Height Default_h1380706816";
}  // namespace

bool IsNormalWindowSize(uint32_t width, uint32_t height) {
    return !(height < 180 || width < 320 || height > 10000 || width > 10000);
}

void AdjustWindowSize() {
    uint32_t width = 0, height = 0, defaultWidth = 0, defaultHeight = 0;
    {
        os::registry::Key key;
        if (key.Open(os::registry::Root::CurrentUser, WindowSizeKey(), os::registry::Access::Read) ==
            os::registry::kSuccess) {
            // A value that is absent or unreadable stays 0.
            if (key.QueryDword(kWidth, width) != os::registry::kSuccess) width = 0;
            if (key.QueryDword(kHeight, height) != os::registry::kSuccess) height = 0;
            if (key.QueryDword(kDefaultWidth, defaultWidth) != os::registry::kSuccess) defaultWidth = 0;
            if (key.QueryDword(kDefaultHeight, defaultHeight) != os::registry::kSuccess) defaultHeight = 0;
        }
    }
    // The numbers are shown as the game's signed view of them.
    LOG_INFO_AS(kAdjustWindowSize,
                Util::Format(L"AdjustWindowSize origin data windowWidth:%d windowHeight:%d windowDefaultWidth:%d "
                             L"windowDefaultHeight:%d",
                             static_cast<int32_t>(width), static_cast<int32_t>(height),
                             static_cast<int32_t>(defaultWidth), static_cast<int32_t>(defaultHeight)));
    if (IsNormalWindowSize(width, height)) return;
    LOG_INFO_AS(kAdjustWindowSize, L"The size of window is unnormal, reset to default setting.");
    os::registry::Key key;
    if (key.Open(os::registry::Root::CurrentUser, WindowSizeKey(), os::registry::Access::Write) !=
        os::registry::kSuccess) {
        return;  // the game never ran: the launcher does not create its key
    }
    key.SetDword(kWidth, defaultWidth);
    key.SetDword(kHeight, defaultHeight);
}

}  // namespace Records
