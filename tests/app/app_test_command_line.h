#pragma once
// An argument vector read with the program's table, as the toolkit's parser
// holds it for the readers of the command line.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <wx/cmdline.h>

#include "app/app_command_line.h"

class ParsedCommandLine {
 public:
  // The arguments after the program's name.
  explicit ParsedCommandLine(std::vector<std::string> arguments) : m_arguments(std::move(arguments)) {
    m_arguments.insert(m_arguments.begin(), "bivane");
    for (std::string& argument : m_arguments) m_argv.push_back(argument.data());
    m_parser = std::make_unique<wxCmdLineParser>(static_cast<int>(m_argv.size()), m_argv.data());
    qx_install_command_line(*m_parser);
    m_parsed = m_parser->Parse(false) == 0;
  }
  ParsedCommandLine(const ParsedCommandLine&) = delete;
  ParsedCommandLine& operator=(const ParsedCommandLine&) = delete;

  // Whether the parser took the line.
  bool parsed() const noexcept { return m_parsed; }
  wxCmdLineParser& parser() { return *m_parser; }
  // The line's request, as the program reads it.
  SQxBatchRequest request() const { return qx_read_command_line(*m_parser); }

 private:
  std::vector<std::string> m_arguments;
  std::vector<char*> m_argv;
  std::unique_ptr<wxCmdLineParser> m_parser;
  bool m_parsed = false;
};
