#pragma once

#include <string>

#include "app/core/logging_setup.h"

namespace morvek::app {

// {"log_directory":...,"error":...}: compact, each a string or null.
std::string serialize_diagnostics_info(const DiagnosticsInfo& info);

}  // namespace morvek::app
