#pragma once
// QxBivaneBinaryDocument (wx class "QxBivaneBinaryDocument", creatable by
// name): the comparison or merge of two or three binary files. It reads no
// bytes itself: each side (0 left, 1 right, 2 ancestor) is a
// QxGuiCompositeBinaryDocument whose editor is the file of that number in
// the document's dynamic comparison controller; a merge controller over a
// schema of the used sides and the difference statistics follow it.
//
// The comparison is switched on only by start_comparison (at the end of
// load_and_compare). Every rebuild (schema, sides, options, swaps) switches
// it off first and restores the state it found. compute_step runs one round
// of the controller, the merge and the statistics (2009 when they changed)
// and tells the watchers once per transition to complete (2011, the first
// time flagged). Display-only option changes never restart it.
//
// The fields of a side's binary file type become user associations of the
// controller (the fields matcher): one per field and side, over the field's
// bytes clipped to the side; a field whose role is in fields_to_ignore is
// an ignored association with an enabled side, any other keeps its side
// disabled.
//
// Statistics: per couple block b (0 ancestor-left, 1 ancestor-right, 2
// left-right) at b × 10000 the byte-block counters 2030-2033, 2036 and the
// byte counters 2040-2043, 2046 (changed and unchanged bytes those of one
// side, as cmp counts them; a change of unequal lengths counts the mean of
// its sides); with both sides used the flags 1, 2000, 3 and
// the total 9900; three-way kinds also 102035 (conflicting zones), 100002
// and 100003. Reports: "object-type" "binary-file", "title", "options"
// (the "binaries" options), "statistics"; a side that could not be read
// refuses the report with its error. Templates keep the sources and the
// option set ("session-options"); a loaded template's converters and
// binary file-type scripts are the local option set's. Status files, text
// output and conversions are refused.
//
// Navigation (doc_binary_zones.cpp): the zones of interest of the
// built-in whole-file association and the change lists of its couples, by
// the files of the merge schema. Status texts (doc_binary_status.cpp,
// documents/binary/doc_binary_status.h). Scripts (doc_binary_scripting.cpp):
// "BinaryDocument" adds "zones_of_interest", "differences" and
// "finalize_differences"; its collections hold the document weakly.
#include <cstdint>
#include <memory>
#include <vector>

#include "diff/dyn/dyn_algorithms.h"
#include "diff/dyn/dyn_controller.h"
#include "diff/dyn/dyn_merge_controller.h"
#include "diff/dyn/dyn_merge_schema.h"
#include "diff/dyn/dyn_statistics.h"
#include "diff/seq/seq_zones.h"
#include "documents/binary/doc_binary_composite.h"
#include "documents/binary/doc_binary_events.h"
#include "documents/binary/doc_binary_file_type.h"
#include "documents/binary/doc_binary_options.h"
#include "documents/doc_command_processor.h"
#include "documents/doc_dynamic_document.h"
#include "foundation/concurrency/qel_watched.h"
#include "foundation/core/qel_dictionary.h"
#include "foundation/text/qel_text_editor.h"

class QelDataSet;
struct SQxBinaryFocusedViewer;
struct STextDisplayOptions;

class QxBivaneBinaryDocument : public QelWatchableForward<QxBivaneDynamicFileBasedDocument>,
                               public Qel::ITextEditorWatcher,
                               public Qel::Differentiation::DynamicText::AlgorithmsController,
                               public IQxBinaryDocumentEvents {
 public:
  using DiffController = Qel::Differentiation::DynamicText::DiffController;
  using MergeController = Qel::Differentiation::DynamicText::MergeController;
  using FileDiffStatistics = Qel::Differentiation::DynamicText::FileDiffStatistics;
  using FieldList = QxBvBinaryFileTypeOptions::FieldList;
  using DynamicFields = QxGuiCompositeBinaryDocument::TDynamicFields;

  static constexpr int32_t kSides = 4;
  static constexpr int64_t kStatisticsRefreshDelay = 2500;
  // The data-set blocks of the couples and the role code of each.
  static constexpr int32_t kAncestorLeftBlock = 0;
  static constexpr int32_t kAncestorRightBlock = 1;
  static constexpr int32_t kLeftRightBlock = 2;

  // The fields of the sides' file types as associations of the controller.
  class FieldsMatcher {
   public:
    struct SField {
      struct SKey {
        uint64_t start = 0;
        uint64_t end = 0;
        QelDescStrE<65001> role;
        bool operator==(const SKey& other) const {
          return start == other.start && end == other.end && role == other.role;
        }
        struct Hashing {
          uint32_t operator()(const SKey& key) const;
        };
      };
      // The association's key; all ones before one is made.
      uint64_t key = ~uint64_t(0);
    };
    using TFields = CQELDictionary<SField::SKey, SField, SField::SKey::Hashing>;

    FieldsMatcher();
    // Brings side s's table and associations up to date with the declared
    // fields (not dynamic ones), then the dynamic ones, each clipped to
    // [0, length); a field starting at or past the end gives none. Kept
    // keys keep their association. A side other than 0-2 does nothing.
    void update_side_fields(int32_t side, const FieldList* declared, const DynamicFields* dynamic,
                            uint64_t length);
    // Replaces the ignored roles; only associations whose ignored flag
    // changes are registered and placed again.
    void apply_fields_to_ignore(const CQELList<QelDescStr>& roles);
    bool is_ignored(const QelDescStrE<65001>& role) const;
    const TFields& fields(int32_t side) const { return *tables[size_t(side)]; }

    std::unique_ptr<TFields> tables[kSides];
    CQELDictionary<QelDescStrE<65001>, bool> ignored_roles{11};
    DiffController* controller = nullptr;

   private:
    void place(int32_t side, const SField::SKey& key, SField& field);
  };

  struct SBinaryDocState : SDynamicDocState {
    SBinaryDocState();
    ~SBinaryDocState() override;

    QelWatcher<Qel::TextEditor> editor_watchers[kSides];
    QelSerializableSmartPtr<QxBvBinaryFileTypeOptions> file_types[kSides];
    std::unique_ptr<DiffController> diff_controller;
    std::unique_ptr<FileDiffStatistics> statistics;
    std::unique_ptr<MergeController> merge_controller;
    std::unique_ptr<Qel::Differentiation::DynamicText::FourWayMergeSchema> four_way_schema;
    std::unique_ptr<Qel::Differentiation::DynamicText::SingleFileSchema> single_file_schema;
    Qel::Differentiation::Seq::LessThanAgglomerator agglomerator{0};
    FieldsMatcher fields_matcher;
    DiffController* controller = nullptr;
  };

  QxBivaneBinaryDocument();
  ~QxBivaneBinaryDocument() override;

  // --- the road of a comparison ---
  // The sides made by the base, then the ignored roles, the sides' editors
  // as files 0-2, this document as the algorithms' owner and the schema.
  QelSavedError initialise(QxApp* context, const SOptions& options, SSourceCachedInformation* sources_cache,
                           SQxBivaneAllDocumentsOptions* options_set, const SActivity& activity,
                           uint32_t context_word, uint32_t flags, VqUserInterface* ui) override;
  // Each side loaded (its failure stays its own) and, when it names a
  // source, its file type and fields refreshed; then start_comparison. 0.
  QelSavedError load_and_compare(VqUserInterface* ui) override;
  // The comparison switched on; 0.
  QelSavedError start_comparison();
  // One round: the controller's run, the merge's update, the statistics'
  // refresh (2009 when changed), then 2011 on a transition to complete.
  // Always false.
  bool compute_step(bool single_step, bool& pending, VqUserInterface* ui);
  // Runs the controller and the merge until settled; false as soon as the
  // context says not to go on. The statistics computed in full.
  bool run_until_complete(VqUserInterface* ui);
  // Settled, no used side failed to load, and every compared couple
  // without differences.
  bool are_sources_identical(VqUserInterface* ui);
  // The controller idle and the merge complete.
  bool is_comparison_complete() const;
  // Settled and identical (the batch's exit code).
  bool is_merge_complete(SVqUserSettings* settings, VqUserInterface* ui) override;
  // With a context: settled first (1004 when it gives up); without one:
  // 1028 while the statistics do not cover every couple. Then the blocks.
  QelSavedError compute_statistics(QelDataSet& statistics, VqUserInterface* ui) override;
  void fill_couple_statistics(QelDataSet& statistics, int32_t block) const;
  // The side's file type and dynamic fields, then the side's fields into
  // the matcher.
  void refresh_side_file_type(int32_t side);
  // The side's editor watcher follows the side's current editor.
  void attach_side_editor(int32_t side);
  // The side's composite document, null when the slot holds none.
  QxGuiCompositeBinaryDocument* get_side_document(int32_t side) const;
  // Sides exchanged (descriptions, contents, file types); 2007.
  void swap_sources(int32_t a, int32_t b);
  void swap_sources() override { swap_sources(0, 1); }
  // The view commands of the binary panes' menu.
  QelSavedError execute_view_option(const QelDescStr& command, VqUserInterface* ui);
  // The shared options or the binary comparison sections differ.
  bool options_need_recomputation(SQxBivaneAllDocumentsOptions& current, SQxBivaneAllDocumentsOptions& next) const;
  const QxBvBinaryDiffOptions& binary_options() const;

  SBinaryDocState& state() { return m_state; }
  const SBinaryDocState& state() const { return m_state; }
  DiffController& diff_controller() const { return *m_state.diff_controller; }
  MergeController& merge_controller() const { return *m_state.merge_controller; }
  FileDiffStatistics& statistics() const { return *m_state.statistics; }

  // --- the dynamic document's part ---
  QelSavedError compute_differences(VqUserInterface* ui, bool tell_coordinators) override;
  IQelWatcher* get_sub_document_receiver() override { return static_cast<IQxBinaryDocumentEvents*>(this); }
  void on_source_replaced(int32_t slot) override { refresh_side_file_type(slot); }
  void on_sub_document_attached(int32_t slot) override { attach_side_editor(slot); }
  bool is_comparison_stable() override { return is_comparison_complete(); }
  SDynamicDocState& get_dynamic_state() override { return m_state; }
  const SDynamicDocState& get_dynamic_state() const override { return m_state; }

  // --- the comparison document's operations ---
  QxCommandProcessor* get_command_processor() override { return &m_command_processor; }
  QxBivaneDocumentType* get_document_type() const override;
  bool has_viewer() const override { return true; }
  // A document made for an export that named this type keeps exporting
  // itself; otherwise the sources choose as for any document.
  QxBivaneDocumentType* choose_document_type(const SActivity& activity, VqUserInterface* ui,
                                             SSourceCachedInformation* sources_cache) override;
  bool is_loaded() const override { return m_loaded; }
  // 0 when the asked read-only state is the kind's, else 1091.
  QelSavedError set_read_only(bool read_only, VqUserInterface* ui) override;
  // The option change: nothing for equal options; the comparison
  // restarted only when the shared options or the comparison section
  // changed (the sides reloaded for the former); then 2008 and 2006.
  bool apply_options(SQxBivaneAllDocumentsOptions* options, bool forced, uint32_t flags, VqUserInterface* ui) override;
  QelSavedError change_kind(int32_t kind, VqUserInterface* ui) override;
  bool get_source_error(int32_t slot, QelSavedError& error) override;
  QelSavedError save_to_xml_inner(int32_t format, XmlSerializer& serializer, XmlSerializer::Node* root,
                                  SSourceDescription* target, QxBivaneDocumentExportOptions* export_options,
                                  VqUserInterface* ui) override;
  QelSavedError export_xml_html(XmlSerializer& serializer, XmlSerializer::Node* root,
                                QxBivaneDocumentExportOptions* export_options, VqUserInterface* ui) override;
  QelSavedError load_from_xml_inner(QxApp* context, int32_t format, XmlSerializer& serializer,
                                    XmlSerializer::Node* root, SLoadedStartOptions& record,
                                    VqUserInterface* ui) override;
  // Status files are refused before anything is written (1091).
  QelSavedError serialize_output(QelByteStream* stream, int32_t format, SSourceDescription* target,
                                 VqUserInterface* ui, QxBivaneDocumentExportOptions* export_options,
                                 SVqUserSettings* settings, bool no_signature) override;
  // The shipped text stylesheet's report written from the XML report's
  // elements (QxFilePairTextReport), refused as the XML report is.
  QelSavedError write_text_report(QelByteStream* stream, SSourceDescription* target, VqUserInterface* ui,
                                  QxBivaneDocumentExportOptions* export_options, bool& written) override;
  bool has_text_report_writer() const override { return true; }
  // 1091 "no write support for binary documents".
  QelSavedError save_outputs(SVqUserSettings* settings, VqUserInterface* ui) override;
  // 1003 "called conversion function on binary document".
  QelSavedError check_result_encoding(const SEncodingProperties& encoding) override;
  // The viewers belong to the GUI: refused here.
  QelSavedError create_viewer(IQxCoordinator* coordinator, wxWindow* parent, const QelDescStr& placeholder,
                              const SQxViewerCreation& creation, QxDiffViewer*& viewer) override;
  QelSavedError create_coordinator(QxFrame* frame, IQxCoordinator*& coordinator) override;
  QelSavedError set_encoding(bool loading, int32_t slot, const SEncodingProperties& encoding) override;
  QelSavedError change_sources(const SDocumentSourcesInfo& sources, VqUserInterface* ui) override;
  // The status fields handed to the "status_bar" window (get_status_summary
  // over the first coordinator); a batch run has none.
  QelSavedError update_status_bar(VqUserInterface* ui) override;
  QelDescStr get_toolbar_name() const override { return QelDescStr(); }
  QelDescStr get_options_menu_name() const override { return QelDescStr(); }
  bool describe_work_at_risk(SQxBivaneAllDocumentsOptions* options, QelDescStr& description) override;

  // --- zones of interest and changes (doc_binary_zones.cpp) ---
  // The kinds of navigation: every difference, conflicts, unresolved
  // conflicts.
  static constexpr int32_t kNavigateDifferences = 0;
  static constexpr int32_t kNavigateConflicts = 1;
  static constexpr int32_t kNavigateUnresolved = 2;
  // The class of a zone's metadata word: 4 while not compared (state 2),
  // else 0 without differences, 2 for a conflict (draft, or a state other
  // than 1), else 1.
  static int32_t zone_class(uint32_t word);
  // Whether a zone qualifies for a kind of navigation.
  static bool zone_qualifies(uint32_t word, int32_t navigation);
  // The files of the merge schema, in the order the zones hold them.
  void get_compared_files(std::vector<int32_t>& files) const;
  // The zone list of the whole-file association; null for one-source kinds
  // and before the merge has one.
  const Qel::Differentiation::Seq::ZoneOfInterestList* get_zones_of_interest() const;
  // The next zone qualifying for the navigation from the position of file
  // k of get_compared_files (an unknown or negative position: 0, never
  // counted as found), forward or backward. A position inside a zone, or at
  // one of its ends, moves past that zone first; backward always starts
  // with the zone before. True with the zone; false (out untouched) when
  // none qualifies in that direction. The position array is the call's (a
  // shared one is copied before it is changed).
  bool find_zone(bool forward, Qel::SPointDyn positions, uint32_t file_index, int32_t navigation,
                 Qel::Differentiation::Seq::SZoneOfInterest& out) const;
  // The whole-file change list of the couple (a, b), else of (b, a) with
  // swapped set; null for one-source kinds or when neither couple exists.
  // A couple without changes yet gives the shared empty list.
  const Qel::Differentiation::Seq::IChangeListConst* get_couple_changes(int32_t a, int32_t b, bool& swapped) const;

  // --- status texts (doc_binary_status.cpp) ---
  // The reserved fields of the page: summary and offset for the comparison
  // kinds, the offset alone for one source. The remembered side follows a
  // focused left or right pane; a failed statistics pass shows "Running"
  // or "Comparison not computed". Never fails.
  std::vector<QelDescStr> get_status_summary(IQxCoordinator* coordinator);
  // The legend squares and counts of a block of the data set; with the
  // merge flag the bold conflict part in the conflict marker's colour.
  static QelDescStr format_difference_summary(const QelDataSet& statistics, int32_t block, bool merge,
                                              bool three_way, const STextDisplayOptions& display);
  // "Running (N%)" of done over the larger of not-yet-compared and total,
  // rounded up; empty when both are 0.
  static QelDescStr format_progress(uint64_t not_compared, uint64_t total, uint64_t done);
  // "Offset $0/$1" in the viewer's base (2 "b", 8 "o", 10, 16 "h"; a base
  // below 3 as 2, any other as 16); empty without a viewer.
  static QelDescStr format_offset(const SQxBinaryFocusedViewer* viewer);

  // --- scripting (doc_binary_scripting.cpp) ---
  class MergeContextAccessor;
  class InlineDifferencesScripter;
  class InlineDifferenceScripter;
  class ZonesOfInterestScripter;
  class ZoneOfInterestScripter;
  class BinaryRuntimeSourceInfoScripter;
  // The side's "BinaryDocument.Content", none without a side document.
  QelScriptableObject* create_content_scripter(int32_t slot) override;
  RuntimeSourceInfoScripter* create_source_info_scripter(int32_t slot) override;
  // "zones_of_interest" besides the document's own members.
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  void put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                      const QelVariant& value) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;
  // The base's references, then the zones and the three differences.
  void mark_references(QelInterpretRuntime& runtime) override;
  // Collected: the cached collections are forgotten with the base's objects.
  void gc_notify(int32_t code, QelInterpretRuntime& runtime) override;
  // The cached collections: zones of interest, differences per couple
  // (0 ancestor-left, 1 ancestor-right, 2 left-right).
  QelScriptableObject* zones_object = nullptr;
  QelScriptableObject* difference_collections[3] = {};

  // --- the algorithms' owner ---
  // A new algorithm (DRHDiff or positional, from the options) and a new
  // match space at every call. With a minimal match above 1 the algorithm
  // is wrapped: a zone shorter than the minimal match on both sides is
  // compared byte for byte (equal: no change), every other zone is the
  // algorithm's.
  void get_differentiation_algorithm(Qel::Differentiation::Seq::DiffAlgorithmPtr& algorithm, int32_t code,
                                     Qel::Differentiation::Seq::MatchSpacePtr& match_space) override;
  void get_detailing_algorithms(int32_t code, std::vector<int32_t>& codes) override;
  Qel::Differentiation::Seq::InputPtr get_input(int32_t code) override;
  // The algorithm get_differentiation_algorithm chose, without its wrapper.
  static Qel::Differentiation::Seq::DiffAlgorithm* chosen_algorithm(Qel::Differentiation::Seq::DiffAlgorithm* algorithm);

  // --- the sides' editors and documents ---
  void on_spliced(Qel::TextEditor* source, Qel::TextRange removed, uint64_t inserted_length) override;
  void on_side_spliced(int32_t side, uint64_t position, uint64_t removed, uint64_t inserted);
  void on_document_reloaded(QxBvDocument* document, const QelWatcherEvent& event) override;
  void on_document_snapshots(QxBvDocument* document, const QelWatcherEvent& event) override;
  void on_side_reload(int32_t side, const QelWatcherEvent& event);
  void on_side_snapshots(int32_t side);

 private:
  // Why an XML or HTML report of the document cannot be written (a
  // single-source document, a side that failed to load); OK when it can.
  QelSavedError report_refusal();
  // The slot of a side document, -1 when it is none of them.
  int32_t side_of(const QxBvDocument* document) const;
  bool side_used(int32_t side) const;
  // Runs the set-up of the schema for the kind, the comparison off meanwhile.
  void set_up_merge_schema();
  // The sides hold the document's own shared options.
  void share_own_options();
  // The couple of a block in the statistics' order, -1 when none.
  int32_t couple_of_block(int32_t block) const;
  void notify_stabilisation();

  SBinaryDocState m_state;
  // What get_couple_changes hands out for an association on one file only.
  mutable Qel::Differentiation::Seq::SingleChangeList m_single_changes;
  QxCommandProcessor m_command_processor{-1};
  // Why a side's source could not be opened at all (the side then has no
  // part and nothing of its own to report).
  QelSavedError m_open_errors[kSides];
  bool m_loaded = false;

  wxDECLARE_DYNAMIC_CLASS_NO_COPY(QxBivaneBinaryDocument);
};
