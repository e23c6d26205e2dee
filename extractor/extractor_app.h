#pragma once
// The application object of cligraspel: its command line, the registry of
// extractors and the run of one extraction, and the exit codes: 0 success
// (or the version printed), 1 a failed extraction, -1 help and command-line
// errors. Every text goes to wxWidgets' message output (standard error);
// standard output stays empty.
#include <cstdint>

#include <wx/app.h>
#include <wx/cmdline.h>

#include "extractor/extractor.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_list.h"

class VqExtractorApp : public wxAppConsole {
 public:
  VqExtractorApp();
  ~VqExtractorApp() override;
  VqExtractorApp(const VqExtractorApp&) = delete;
  VqExtractorApp& operator=(const VqExtractorApp&) = delete;

  bool OnInit() override;
  int OnRun() override;
  void CleanUp() override;
  void OnFatalException() override;
  void OnInitCmdLine(wxCmdLineParser& parser) override;
  bool OnCmdLineParsed(wxCmdLineParser& parser) override;

  // One instance of every extractor, appended in dispatch order.
  void register_extractors();
  // The extraction the command line asks for: the first extractor that takes
  // the name (the --treat-as value, else the input with its working-copy
  // decorations removed) extracts; QEL_ERR_NOT_SUPPORTED, "NAME not in a
  // recognized format", when none does.
  [[nodiscard]] int32_t run_extraction();

  // The extractors, deleted in list order by CleanUp.
  const CQELList<Extractor*>& get_extractors() const { return extractors; }

 private:
  void delete_extractors();

  QelDescStr input_path;
  QelDescStr output_path;
  QelDescStr treat_as;
  bool force = false;
  bool version_requested = false;
  bool quiet = false;
  EOutputFormat format = format_text;
  CQELList<Extractor*> extractors;
};

// The program's version line, "1.2 build 10".
inline constexpr const char* kExtractorVersionMajor = "1";
inline constexpr const char* kExtractorVersionMinor = "2";
inline constexpr const char* kExtractorBuild = "10";
