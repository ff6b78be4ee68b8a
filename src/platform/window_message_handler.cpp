#include "platform/window_message_handler.h"

// Placeholder until the hand-off lands.
CWindowMessageHandler& CWindowMessageHandler::GetInstance() {
    static CWindowMessageHandler instance;
    return instance;
}

std::wstring CWindowMessageHandler::GetVeskUriFromCommandLine() { return {}; }
