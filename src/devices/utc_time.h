// Time stamps of backups and of the client's watch lines: UTC, to the
// second, as "2026-12-17T09:40:00Z".
#pragma once

#include <chrono>
#include <string>

namespace zentrel {

std::string UtcTimeText(std::chrono::system_clock::time_point time);
std::string UtcNow();

}  // namespace zentrel
