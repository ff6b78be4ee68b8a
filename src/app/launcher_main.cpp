#include "app/launcher_main.h"

#include "app/logger.h"

// Placeholder run until the application object lands: it only opens the log.
int LauncherMain(const std::wstring& commandTail) {
    LOG_INFO(L"Launcher Start");
    return 0;
}
