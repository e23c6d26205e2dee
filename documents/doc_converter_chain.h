#pragma once
// The converter chain: before a document compares its sources, each source
// that needs it passes through the external converters of the shared
// documents options that apply to it, in their configured order, the
// output of one being the input of the next. The processes of all sources
// run through the application's runner, two at a time; each source's
// converted file or error stays in its cached record, and its file type is
// settled afterwards.
//
// A converter's command runs from an argument vector: `application`, then
// the `arguments` template split on blanks (double quotes group) with
// "$(input)", "$(output)", "$(nake-input)" and "$(nake-output)" replaced
// inside each argument by the raw paths; the command line with the quoted
// paths is the text of messages.
#include <cstdint>
#include <vector>

#include "documents/doc_process_list.h"
#include "documents/doc_sources_cache.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "vfs/vfs_object_model.h"

class QxApp;
class QxBivaneDocumentType;
class QxBivaneUserFilterOptions;
class QxConfig;
class SQxBivaneSharedDocumentsOptions;
class VqUserInterface;

// What the sources are prepared for: the document type (none while it is
// still to be chosen) and whether they are loaded as a sub-document.
struct SQxPreparationContext {
  const QxBivaneDocumentType* type = nullptr;
  bool as_sub_document = false;
  // The key the records remember: the type's registry position (31 for
  // none) and the flag.
  SQxPreparationKey key() const;
};

// The process list of one source.
class QxProcessedFilters final : public IQxProcessList {
 public:
  QxProcessedFilters() = default;
  QxProcessedFilters(const QelDescStr& input_path, VqUserInterface* ui, QxApp* application,
                     SSourceCachedInformation* record, QxConfig* converters, const SQxPreparationContext& context);

  // The position of the next converter that applies (external converters
  // only), or -1.
  int32_t choose_next_converter();
  bool has_converter() { return choose_next_converter() != -1; }
  // The next converter's process; an empty record when none is left, when
  // the source already failed, or when its output cannot be named
  // ("Evaluating filter '$0' output file name:" logged).
  void next(QxProcessParams& params) override;
  // The outcome of the converter that ran: its output becomes the
  // source's converted file, or its failure the source's error (1001
  // "Error while applying converter: $0\nCommand line was: $1", the
  // expected output deleted); a success without output is 1001 "$0 failed
  // to produce expected output, though it reports normal execution.".
  void set_error(const QxProcessResult& result) override;

  const QelDescStr& current_file() const noexcept { return m_current_file; }

 private:
  QelDescStr m_input_path;
  QxApp* m_application = nullptr;
  VqUserInterface* m_ui = nullptr;
  SSourceCachedInformation* m_record = nullptr;
  QxConfig* m_converters = nullptr;
  SQxPreparationContext m_context;
  int32_t m_position = 0;
  QelDescStr m_current_file;
  QxUrlPtr m_output_url;
  QelDescStr m_command_line;
  QelDescStr m_converter_name;
};

// The command of a converter on an input and an output: the text for
// messages and the arguments that run.
void qx_converter_command(const QxBivaneUserFilterOptions& converter, const QelDescStr& input,
                          const QelDescStr& output, QelDescStr& command_line, std::vector<QelDescStr>& arguments);

// Prepares every cached source of the proxy that needs it for the context:
// converters run, then each source is marked prepared, its file type
// settled and its stream closed (kept open when the record asks it to and
// still reads the source itself). 0 or the first failure (QEL_ERR_CANCELED when the wait is
// cancelled); work arrays that cannot be had throw QEL_ERR_NO_MEMORY
// "FixedStorage". A failing converter fails only its source (its record's
// conversion_result).
[[nodiscard]] QelSavedError prepare_sources(QxApp* application, SQxBivaneSharedDocumentsOptions& shared,
                                            SSourcesCachePointersProxy& sources, VqUserInterface* ui,
                                            const SQxPreparationContext& context);

// Lets the records prepared for `from` count as prepared for `to`, a
// context of the same sub-document flag, when the two preparations could not
// differ: every active external converter of the shared options is chosen
// by name patterns and names no output document type, or `to`'s (a
// converter chosen by script sees the type). Their key becomes `to`'s and
// their file types are checked against `to`'s type; the converted files,
// local copies and errors stay as they are. Otherwise nothing changes, and
// the next preparation for `to` runs again.
void qx_carry_preparation_over(SQxBivaneSharedDocumentsOptions& shared, SSourcesCachePointersProxy& sources,
                               const SQxPreparationContext& from, const SQxPreparationContext& to);

// One source: unless it has an open stream, prepare_sources over it (a
// failure, or the source's conversion error, is the result); then its
// effective URL opened for reading.
[[nodiscard]] QelSavedError prepare_source(SSourceCachedInformation& record, QxApp* application, VqUserInterface* ui,
                                           SQxBivaneSharedDocumentsOptions& shared,
                                           const SQxPreparationContext& context,
                                           uint32_t open_mode = SSourceCachedInformation::kReadMode);
