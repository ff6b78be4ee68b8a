#include "telemetry/web_logger.h"

// Placeholder until the request layer lands: reports go nowhere.
WebLogger& WebLogger::GetInstance() {
    static WebLogger instance;
    return instance;
}

void WebLogger::LogEvent(int) {}
void WebLogger::Log(const std::wstring&) {}
void WebLogger::Shutdown() {}
