/*
 * Builds a command's UTF-8 argument vector: its own arguments when there are any, otherwise the
 * command line split into words.
 */
#include "documents/doc_process_list.h"

#include "platform/process.h"

std::vector<std::string> qx_process_argv(const QxProcessParams& params) {
  if (params.arguments.empty()) return platform::split_command_line(qx_utf8_bytes(params.command_line));
  std::vector<std::string> argv;
  argv.reserve(params.arguments.size());
  for (const QelDescStr& argument : params.arguments) argv.push_back(qx_utf8_bytes(argument));
  return argv;
}
