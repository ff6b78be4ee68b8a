// Fire-and-forget reports of milestones (events) and messages to the
// channel's two report endpoints.
#pragma once

#include <string>

class WebLogger {
public:
    static WebLogger& GetInstance();

    // Event types: 1 create, 2 download_start, 3 unzip_start, 6 unzip done,
    // 9 game_start.
    void LogEvent(int eventType);
    void Log(const std::wstring& message);

    // Stops requests still in flight (bounded wait); called at exit.
    void Shutdown();

private:
    WebLogger() = default;
};
