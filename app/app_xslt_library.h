// The default stylesheet processor's run inside this process: what
// `xsltproc --nonet -o OUTPUT STYLESHEET INPUT` does, over the same libraries
// (libxslt with EXSLT, libxml2), loaded at the first report that needs them.
// A report's stylesheet then costs no process and no second start of those
// libraries. The parse options, the entity and network rules, EXSLT, the
// output file and the exit codes are xsltproc's:
//   0 done, 4 the stylesheet could not be parsed, 5 it has errors, 6 the
//   input could not be parsed, 9 the transformation failed, 10 a terminating
//   message stopped it, 11 the result could not be written.
#pragma once

#include <string>

// False when the libraries cannot be loaded (nothing was run: the caller
// runs the processor as a program instead). Otherwise true, with the exit
// code xsltproc would have given in `exit_code` and its diagnostics (what it
// writes on standard error, messages of the stylesheet included) in
// `messages`. Paths are in the file system's encoding (UTF-8). One run at a
// time; safe from any thread.
[[nodiscard]] bool qx_run_xslt_in_process(const std::string& input, const std::string& stylesheet,
                                          const std::string& output, int& exit_code, std::string& messages);

// The default text stylesheet's folder report (data/en/text-report.xsl)
// written from the XML report without a transformation
// (app/app_folder_text_report.h), the XML read as it streams. False when
// that cannot be done (the libraries missing, the XML unreadable or no
// folder report this writer follows, the output not written: nothing is
// left at output): the caller runs the stylesheet. written is true once
// the output holds the report.
[[nodiscard]] bool qx_write_folder_text_report(const std::string& input, const std::string& output, bool& written);
