/*
 * Defines the document types that the tests share, as global objects built during static
 * initialisation. Each is constructed from a description holding its key, recogniser factory and
 * priority; the text type also brings statistics tables, commands and its own rule for accepting
 * activities. The objects have internal linkage, and tests reach them through the doc_test
 * functions, which return references to objects that last as long as the program.
 */
#include "test_doc_types.h"

// Defines the class information whose address wxCLASSINFO takes in the text type's description.
wxIMPLEMENT_DYNAMIC_CLASS(TestTextFileTypeOptions, SQxBivaneSpecificFileTypeOptions);

namespace {

// Turns a recogniser class into a plain function that can be stored as a factory; each call
// creates a new object owned by the returned pointer.
template <class R>
QelSmartPtr<QelMime::Recognizer> make_recognizer() {
  return QelSmartPtr<QelMime::Recognizer>(new R());
}

// The row count is given separately in description(), so adding or removing a row here means
// changing pair_statistics_count too.
const QelDataSetProfile::SMemberRecord kPairCounters[] = {
    {1000, -1, qel_lit(u"granularity[@type='files-text']/@changed"), QelDataType::int64},
    {1030, -1, qel_lit(u"granularity[@type='blocks']/@changed"), QelDataType::int64},
    {1036, -1, qel_lit(u"granularity[@type='lines']/@changed"), QelDataType::int64},
};
const QelDataSetProfile::SMemberRecord kGlobalCounters[] = {
    {1035, -1, qel_lit(u"granularity[@type='blocks']/@conflict"), QelDataType::int64},
};

// The null name in the last row is not an end mark: command_count is 4 and includes that row,
// which carries a number in place of a name.
const SQxDocumentCommandDefinition kTextCommands[] = {
    {u"ID_MERGE_RESOLVE_CONFLICT_L", 0, 10, nullptr, nullptr, nullptr},
    {u"ID_MERGE_RESOLVE_CONFLICT_LR", 0, 10, u"resolve_left_then_right", nullptr, u"resolve-conflict-left-right"},
    {u"ID_EDIT_GOTO_LINE", 0, 0, u"edit_goto_line", u"Ctrl-G", nullptr},
    {nullptr, 5037, 0, nullptr, nullptr, nullptr},
};

class TextType final : public QxBivaneDocumentType {
 public:
  // description() has to be static because it runs before the base class is constructed.
  TextType() : QxBivaneDocumentType(description()) {}
  int32_t get_type_number() const override { return 601; }
  bool accepts_activity(QxApp*, const SActivity& activity, const SQxBivaneAllDocumentsOptions*,
                        bool& exclude) const override {
    exclude = false;
    // Only imports are filtered by format: an import with format 2 is refused and one with format
    // 3 accepted, while any other mode passes whatever its format.
    return activity.mode != SActivity::kImport || activity.format == 3;
  }

 private:
  static SQxDocumentTypeDescription description() {
    SQxDocumentTypeDescription d;
    d.key = QelDescStr(u"texts");
    d.label = QelDescStr(u"Text Document");
    d.viewer_name = QelDescStr(u"Text Editor");
    d.mime_pattern = QelDescStr(u"text/*");
    d.file_type_options_class = wxCLASSINFO(TestTextFileTypeOptions);
    d.pair_statistics = kPairCounters;
    d.pair_statistics_count = 3;
    d.global_statistics = kGlobalCounters;
    d.global_statistics_count = 1;
    d.recognizer_factory = make_recognizer<QelMime::SimpleTextRecognizer>;
    d.recognition_priority = 1000;
    d.commands = kTextCommands;
    d.command_count = 4;
    return d;
  }
};

// The folder flag also selects the kind number, 1 for folders and 8 otherwise. Fields not set here
// keep the defaults of the description.
SQxDocumentTypeDescription simple(const char16_t* key, QxRecognizerFactory factory, int32_t priority,
                                  bool folder = false) {
  SQxDocumentTypeDescription d;
  d.key = QelDescStr(key);
  d.folder = folder;
  d.kind_number = folder ? 1 : 8;
  d.recognizer_factory = factory;
  d.recognition_priority = priority;
  return d;
}

// Built in this order at start-up: the registration order of the tests.
QxBivaneDocumentType g_folder(simple(u"folder", make_recognizer<QelMime::FolderRecognizer>, 0, true));
TextType g_texts;
QxBivaneDocumentType g_late(simple(u"texts-late", make_recognizer<QelMime::SimpleTextRecognizer>, 1000));
QxBivaneDocumentType g_binaries(simple(u"binaries", make_recognizer<QelMime::AnyFileRecognizer>, 1000000));
QxBivaneDocumentType g_plain(simple(u"plain", nullptr, 5));

}  // namespace

namespace doc_test {
QxBivaneDocumentType& folder_type() { return g_folder; }
QxBivaneDocumentType& text_type() { return g_texts; }
QxBivaneDocumentType& late_text_type() { return g_late; }
QxBivaneDocumentType& binary_type() { return g_binaries; }
QxBivaneDocumentType& plain_type() { return g_plain; }
}  // namespace doc_test
