#pragma once
// One run of the program as its command line asks for it: every switch,
// option and file parameter of the program's table (app/app_command_line.h)
// as the arguments gave it, read once from them and nothing interpreted
// yet. Applying it (the settings it names, the URLs of its paths, the
// document of its sources) is the run's work, done in the command line's
// order by QxBivaneAppServices::process_command_line, so that the first
// refusal of a run is the one its order meets.
//
// Per-source values are indexed as the switches number them: 0 the base
// (ancestor, "--title0"), 1 the source (left), 2 the target (right), 3 the
// result (the "to" switches: --to-title, --to-encoding, --to-flags).
#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/core/qel_desc_str.h"

// A switch that may be negated ("-i-"): not given, given, given switched off.
enum class QxSwitchState { absent, on, off };

struct SQxBatchRequest {
  // The value of an option that takes one; empty when it was not given.
  using Text = std::optional<QelDescStr>;
  static constexpr int kSources = 3;
  static constexpr int kResult = 3;

  // Run modes.
  bool version = false;  // --version
  Text language;         // -L, --language
  bool sleep = false;    // -Z
  bool quiet = false;    // -q
  bool sip = false;      // --sip
  bool locked_ui = false;  // -l
  bool watch_merge = false;

  // Settings, logs and answers.
  Text settings_file;  // --app-settings-file
  bool settings_read_only = false;
  Text log_to;  // "+" first: appended to
  Text yes;     // -Y, comma-separated keywords
  Text no;      // -N

  // Scripts and macros.
  Text stdout_encoding;  // the encoding's name
  Text script;           // --script, a path
  QelDescStr script_text;
  Text pdl_script;
  QelDescStr pdl_script_text;
  Text compile_macros;
  bool no_macros = false;

  // The option set: at most one of the four.
  bool factory = false;
  bool use_default = false;  // --default
  Text options_set;
  Text doc_settings;  // a template's path

  // The document: its mode, type, sources and their per-source values.
  bool open_conflict = false;
  Text mode;
  Text document_type;  // --doc-type
  std::vector<QelDescStr> files;
  Text titles[4];
  Text encodings[4];
  Text flags[4];
  Text output;     // -o, --to
  Text export_to;  // -O, --export-to

  // Comparison switches.
  QxSwitchState ignore_case = QxSwitchState::absent;
  QxSwitchState ignore_eol = QxSwitchState::absent;
  QxSwitchState ignore_all_space = QxSwitchState::absent;
  QxSwitchState recursive = QxSwitchState::absent;

  // Export format and options.
  Text export_format;  // -X
  bool normal_patch = false;
  bool context_patch = false;  // -c
  bool unified_patch = false;  // -u
  std::optional<long> context_lines;  // -C n
  std::optional<long> unified_lines;  // -U n
  bool embed = false;  // -E
  Text sub_export;     // -x
  Text scope;
  Text report_title;  // -T
  Text stylesheet;    // -S

  // Whether the run can never open a window: quiet, --version, or an export
  // (-X other than "none", a patch style, -S).
  bool is_windowless() const noexcept;
};
