#pragma once
// The auto-detection of installed source-control tools: each tool
// definition's auto_detection_script runs as the body of a function of one
// argument, "plugin_settings", the tool's settings (active, scc_id,
// app_path, arguments), which it fills in where it finds the tool.
#include "vfs/scc/scc_settings.h"

class QelInterpreterInstance;

namespace scc {

// The caption of the errors that detection reports.
inline constexpr char16_t kAutoDetectionCaption[] = u"CLISCC Plugin Auto-detection";

// Runs the scripts of every tool of the drivers (null: get_scc_drivers) in
// the interpreter (null: the application's) over the "cliscc" settings of
// plugin_settings, made when absent, each tool's record made when absent. A
// script that fails to compile or run is reported (report_result, shown,
// with the caption) and leaves its tool's settings as they were (what a
// script that fails half-way changed is undone); the other tools are still detected.
// Without an interpreter nothing runs. The number of failures.
int32_t auto_detect_tools(QxConfig& plugin_settings, const QxFSCliSccGlobalOptions::Drivers* drivers = nullptr,
                          QelInterpreterInstance* interpreter = nullptr);

}  // namespace scc
