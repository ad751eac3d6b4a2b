// Time stamps the client prints: UTC, "2026-12-17T09:40:00Z".
#pragma once

#include <string>

namespace zentrel::cli {

std::string UtcNow();

}  // namespace zentrel::cli
