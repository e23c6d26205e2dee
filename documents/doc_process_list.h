#pragma once
// Lists of external commands that the application's process runner
// (QxApp::run_process_lists) serves through a few parallel slots: a list
// hands out the parameters of its next command and takes the outcome of
// the command it handed out last. The converter chain makes one list per
// source; the application's single commands and its XSLT runs make a
// fixed list of their own.
//
// A command runs from an argument vector, never through a shell: the
// `arguments` of the parameters, or, when they are empty, the command
// line split on blanks with double quotes grouping. The command line is
// also the text that messages show.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_list.h"

// The parameters of one command.
struct QxProcessParams {
  QelDescStr name;            // label of the command, carried along
  QelDescStr command_line;    // what runs; empty: the list has no more commands
  QelDescStr logged_command;  // written to the debug log instead, when not empty
  bool flag = false;          // carried along, not used by the runner
  CQELList<QelDescStr> extra;  // carried along, not used by the runner
  bool check_exit_code = false;
  int32_t expected_exit_code = 0;
  // The program and its arguments; empty: the command line split.
  std::vector<QelDescStr> arguments;
};

// The parameters with the outcome of the command.
struct QxProcessParamsWithReturn : QxProcessParams {
  int32_t return_code = -1;  // the exit code of the process
  QelSavedError error;       // the outcome, code 0 at first
  QelDescStr output;         // the launch log or the process's standard error
};

// The outcome of one command, handed to its list.
struct QxProcessResult {
  const QelSavedError& error;
  int32_t exit_code;
  const QelDescStr& output;
};

class IQxProcessList {
 public:
  // The parameters of the next command; an empty command line means that
  // the list is exhausted.
  virtual void next(QxProcessParams& params) = 0;
  // The outcome of the command handed out last.
  virtual void set_error(const QxProcessResult& result) = 0;

 protected:
  ~IQxProcessList() = default;
};

// --- UTF-8 at the process boundary ------------------------------------------

// The text's UTF-8 bytes.
inline std::string qx_utf8_bytes(const QelDescStr& text) {
  const QelDescStr converted = text.get_converted(QelEncoding::utf8, 0);
  return std::string(reinterpret_cast<const char*>(converted.get_data()), converted.byte_length());
}

// A text from UTF-8 bytes.
inline QelDescStr qx_from_utf8(const std::string& bytes) {
  if (bytes.empty()) return QelDescStr();
  return QelDescStr(bytes.c_str(), static_cast<int64_t>(bytes.size()), QelEncoding::utf8);
}

// The arguments that run the parameters: their own, or the command line
// split on blanks with double quotes grouping.
std::vector<std::string> qx_process_argv(const QxProcessParams& params);
