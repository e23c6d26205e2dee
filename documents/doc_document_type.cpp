/*
 * Keeps the process-wide list of document types and answers questions about them: which type
 * belongs to a key, which commands it has, how its statistics are laid out and which recognizer
 * finds its files. A type enters the list in its constructor and leaves it in its destructor,
 * while its command table, its statistics profile and the recognition list are built on first use
 * and then kept. Command rows pass from a type's description through the id resolver into a table
 * that finds them by id or by name. All of this state sits behind one recursive lock, so the
 * resolver should be set before a table is built and the types constructed before recognition is
 * first asked for.
 */
#include "documents/doc_document_type.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "documents/doc_app.h"
#include "documents/doc_bivane_document.h"
#include "documents/doc_comparison_statistics.h"
#include "documents/doc_document.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "options/filetypes/options_document_types.h"
#include "options/sets/options_all_documents.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_scriptable.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"

namespace {

constexpr uint32_t kCommonCommandBuckets = 50;
// Limits get_position to the answers 0 to 30; a type further back in the list gets
// kUnregisteredPosition, although get_type_at still reaches it.
constexpr int32_t kMaskPositions = 31;
constexpr int32_t kFirstOwnXrcId = 20000;

// The registry's state, made on the first registration and kept until exit.
struct Registry {
  // Must be recursive: get_table, add_common_commands and common_table hold it while they add
  // rows, and a row with an xrc name takes it again in qx_resolve_xrc_id on the same thread.
  std::recursive_mutex lock;
  // In order of registration and not owned: the destructor of a type removes its pointer. The
  // order decides which type find_by_key meets first and which of two equal recognition priorities
  // wins.
  std::vector<QxBivaneDocumentType*> types;
  bool recognition_built = false;
  std::vector<SQxTypeRecognizer> recognition;
  QelMime::Chain recognizers;
  // Kept after the common table is built from them. The rows are copied, but their names,
  // shortcuts and icons are pointers to text that has to stay alive until the table has been made.
  std::vector<SQxDocumentCommandDefinition> common_rows;
  QxDocumentCommandTable* common = nullptr;
  const SQelScriptRegistration* base_scripts = nullptr;
  QxXrcIdResolver resolver = nullptr;
  // Ids handed out while no resolver is set, so that a name asked for twice gets the same id.
  std::map<std::u16string, int32_t> own_ids;
  int32_t next_own_id = kFirstOwnXrcId;

  ~Registry() { delete common; }
};

// The instance is complete before the constructor of a type that calls this ends, so a type with
// static storage is destroyed before the registry and can still remove itself from it.
Registry& registry() {
  static Registry instance;
  return instance;
}

// Copies the text as UTF-16 units, the form of the map keys here. The length is halved because a
// unit takes two bytes: three letters are 6 bytes and give 3 units.
std::u16string wide_units(const QelDescStr& text) {
  const QelDescStr wide = text.to_wide();
  return std::u16string(reinterpret_cast<const char16_t*>(wide.get_data()), wide.byte_length() / 2);
}

QelDescStr text_of(const char16_t* text) { return text ? QelDescStr(text) : QelDescStr(); }

// The caller holds the lock. The list is built once, so a type registered afterwards is not added
// to it.
void build_recognition_locked(Registry& state) {
  if (state.recognition_built) return;
  // Set before the factories run: one that asked for the list on this thread would return at once
  // with what is there so far instead of starting a second build.
  state.recognition_built = true;
  std::vector<QxBivaneDocumentType*> ordered;
  for (QxBivaneDocumentType* type : state.types)
    if (type->description().recognizer_factory) ordered.push_back(type);
  // Stable: of equal priorities the first registered comes first, and only
  // that one is taken.
  std::stable_sort(ordered.begin(), ordered.end(), [](const QxBivaneDocumentType* a, const QxBivaneDocumentType* b) {
    return a->recognition_priority() < b->recognition_priority();
  });
  // Lower priorities come first. With priorities 10, 10 and 20 the second type is skipped and the
  // list gets the first and the third. The comparison is with the neighbour in the sorted order,
  // so the second is skipped even when the factory of the first returned null.
  for (size_t i = 0; i < ordered.size(); ++i) {
    if (i > 0 && ordered[i]->recognition_priority() == ordered[i - 1]->recognition_priority()) continue;
    QelSmartPtr<QelMime::Recognizer> recognizer = ordered[i]->description().recognizer_factory();
    if (!recognizer) continue;
    state.recognition.push_back({recognizer, ordered[i]});
    state.recognizers.push_back(recognizer);
  }
  // The system recognizer stands last in the chain and has no pair in recognition, since it
  // belongs to no document type. The chain is therefore one entry longer than the list of pairs.
  state.recognizers.push_back(QelSmartPtr<QelMime::Recognizer>(new QelMime::SystemRecognizer()));
}

// A type's table behind the file-level items every block starts with; an
// item of the type's own with one of their ids keeps the type's.
QelRefPtr<QelDataSetProfile> profile_of(const QelDataSetProfile::SMemberRecord* rows, uint32_t count) {
  QelRefPtr<QelDataSetProfile> profile(new QelDataSetProfile());
  if (rows && count) {
    const int32_t code = profile->load_members(rows, count);
    if (qel_is_error(code)) throw QelError(code);
  }
  // Made on the first call and shared by every later one. It is merged after the type's own rows,
  // at offset 0 and without a prefix, so the ids of the file items stay as they are.
  static const QelRefPtr<QelDataSetProfile> file_items(
      new QelDataSetProfile(QxComparisonStatistics::file_items(), QxComparisonStatistics::kFileItemCount));
  const int32_t code = profile->merge(*file_items, 0, QelDescStr());
  if (qel_is_error(code)) throw QelError(code);
  return profile;
}

}  // namespace

// --- command tables ----------------------------------------------------------------------------

uint32_t qx_set_xrc_id_resolver(QxXrcIdResolver resolver) {
  Registry& state = registry();
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  state.resolver = resolver;
  return static_cast<uint32_t>(state.own_ids.size());
}

// A resolver, once set, answers alone. Without one, names are numbered in the order they are first
// asked for: the first gets 20000, the second 20001, and asking for the first again gives 20000.
int32_t qx_resolve_xrc_id(const QelDescStr& name) {
  Registry& state = registry();
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  if (state.resolver) return state.resolver(name);
  auto [at, added] = state.own_ids.try_emplace(wide_units(name), state.next_own_id);
  if (added) ++state.next_own_id;
  return at->second;
}

QxDocumentCommandTable::QxDocumentCommandTable(const SQxDocumentCommandDefinition* rows, uint32_t count)
    : m_by_id(count ? count : 1) {
  for (uint32_t i = 0; i < count; ++i) add(rows[i]);
}

// The id index is filled anew from the copied commands. Ids are unique within m_commands, so each
// insertion succeeds and command i is found at position i.
QxDocumentCommandTable::QxDocumentCommandTable(const QxDocumentCommandTable& other)
    : m_commands(other.m_commands), m_by_id(other.m_by_id.bucket_count()), m_by_name(other.m_by_name) {
  for (uint32_t i = 0; i < m_commands.size(); ++i) (void)m_by_id.insert_if_absent(m_commands[i].id, i);
}

QxDocumentCommandTable& QxDocumentCommandTable::operator=(const QxDocumentCommandTable& other) {
  // Without this test clear would empty the very table that is to be copied.
  if (this == &other) return *this;
  clear();
  m_commands = other.m_commands;
  for (uint32_t i = 0; i < m_commands.size(); ++i) (void)m_by_id.insert_if_absent(m_commands[i].id, i);
  m_by_name = other.m_by_name;
  return *this;
}

void QxDocumentCommandTable::assign_from_table(const SQxDocumentCommandDefinition* rows, uint32_t count) {
  *this = QxDocumentCommandTable(rows, count);
}

void QxDocumentCommandTable::add(const SQxDocumentCommandDefinition& row) {
  SQxDocumentCommand command;
  // A row with an xrc name gets its id from the resolver and its fixed id is ignored. The id is
  // settled at this moment and is not looked up again later.
  command.id = row.xrc_name ? qx_resolve_xrc_id(QelDescStr(row.xrc_name)) : row.fixed_id;
  command.kind = row.kind;
  command.name = text_of(row.name);
  command.shortcut = text_of(row.shortcut);
  command.icon = text_of(row.icon);
  add(command);
}

// A new id goes to the end, while a known id has its command replaced in place, so the positions
// held by the index stay right. In a table with the ids 5, 6 and 7, adding 9 puts it at position
// 3, and adding 6 again overwrites position 1.
void QxDocumentCommandTable::add(const SQxDocumentCommand& command) {
  const uint32_t position = static_cast<uint32_t>(m_commands.size());
  if (m_by_id.insert_if_absent(command.id, position)) m_commands.push_back(command);
  else m_commands[*m_by_id.find_value(command.id)] = command;
  if (!command.name.is_empty()) m_by_name[wide_units(command.name)] = command.id;
}

// Unlike add, this does not let an unnamed command replace a named one. If ours has the name
// "copy" and the incoming one of the same id has none, ours stays whole, with its kind, shortcut
// and icon; in the other cases the incoming command replaces it entirely.
void QxDocumentCommandTable::merge(const QxDocumentCommandTable& other) {
  if (this == &other) return;
  for (const SQxDocumentCommand& incoming : other.m_commands) {
    const uint32_t* position = m_by_id.find_value(incoming.id);
    if (!position) {
      (void)m_by_id.insert_if_absent(incoming.id, static_cast<uint32_t>(m_commands.size()));
      // The position was entered as the size before this push, which is the index the command gets
      // here. The two steps belong together.
      m_commands.push_back(incoming);
    } else if (m_commands[*position].name.is_empty() || !incoming.name.is_empty()) {
      m_commands[*position] = incoming;
    }
  }
  // An incoming name always has one: by the rule it replaces ours.
  for (const auto& [name, id] : other.m_by_name) m_by_name[name] = id;
}

void QxDocumentCommandTable::clear() {
  m_commands.clear();
  m_by_id.remove_all();
  m_by_name.clear();
}

// The pointer leads into the table's own storage, so it should not be kept across add, merge,
// clear or an assignment.
const SQxDocumentCommand* QxDocumentCommandTable::find(int32_t id) const {
  const uint32_t* position = m_by_id.find_value(id);
  return position ? &m_commands[*position] : nullptr;
}

// Works on a converted copy because the keys are UTF-16 units. The match is exact, and a name that
// cannot be converted is answered like an unknown one, with -1.
int32_t QxDocumentCommandTable::find_id_by_name(const QelDescStr& name) const {
  QelDescStr wide = name;
  if (qel_is_error(wide.convert(QelEncoding::utf16, 0))) return -1;
  const auto found = m_by_name.find(wide_units(wide));
  return found != m_by_name.end() ? found->second : -1;
}

// When the id is unknown, flags keeps the value the caller put there.
bool QxDocumentCommandTable::find_flags(int32_t id, int32_t& flags) const {
  const SQxDocumentCommand* command = find(id);
  if (!command) return false;
  flags = command->kind;
  return true;
}

// --- the type ---------------------------------------------------------------------------------

QxBivaneDocumentType::QxBivaneDocumentType(const SQxDocumentTypeDescription& description)
    : m_description(description) {
  SQxRegisteredDocumentType entry;
  // Types that share an options key also share one entry in the options model; a type without such
  // a key is entered there under its own key.
  entry.key = description.options_key.is_empty() ? description.key : description.options_key;
  entry.label = description.label;
  entry.short_label = description.viewer_name;
  entry.options_class = description.comparison_options_class;
  entry.file_type_options_class = description.file_type_options_class;
  entry.compares_collections = description.folder;
  entry.kind = description.kind_number;
  // The first type of a key makes the options model's entry.
  m_options_entry = qx_find_document_type(entry.key);
  if (!m_options_entry) m_options_entry = qx_register_document_type(entry);
  Registry& state = registry();
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  // From here on the type can be found by the registry's lookups. The object has to stay at its
  // address, as the list holds the pointer.
  state.types.push_back(this);
}

namespace {
SQxDocumentTypeDescription minimal_description(const QelDescStr& key, bool listed, bool folder) {
  SQxDocumentTypeDescription description;
  description.key = key;
  description.listed = listed;
  description.folder = folder;
  description.kind_number = folder ? 1 : 0;
  return description;
}
}  // namespace

QxBivaneDocumentType::QxBivaneDocumentType(const QelDescStr& key, bool listed, bool folder)
    : QxBivaneDocumentType(minimal_description(key, listed, folder)) {}

QxBivaneDocumentType::~QxBivaneDocumentType() {
  Registry& state = registry();
  {
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    std::erase(state.types, this);
    const size_t before = state.recognition.size();
    std::erase_if(state.recognition, [this](const SQxTypeRecognizer& pair) { return pair.type == this; });
    // The chain holds recognizers without their types, so it cannot be trimmed directly and is
    // rebuilt from the remaining pairs, with the system recognizer last again. If this type had no
    // pair, or the list was not built yet, the chain is left alone.
    if (state.recognition.size() != before) {
      state.recognizers.clear();
      for (const SQxTypeRecognizer& pair : state.recognition) state.recognizers.push_back(pair.recognizer);
      state.recognizers.push_back(QelSmartPtr<QelMime::Recognizer>(new QelMime::SystemRecognizer()));
    }
  }
  delete m_table;
}

// The default for types that do not override it: every request is accepted except one whose first
// is 3, and no detail is reported.
bool QxBivaneDocumentType::accepts_request(const SQxDocumentTypeRequest& request, bool& detail) const {
  detail = false;
  return request.first != 3;
}

// By default there are no insertion tables. The output arguments are left untouched, so a caller
// may read them after true and not after false.
bool QxBivaneDocumentType::get_find_inserter_tables(bool /*flag*/, const SQxTextInsertion*& /*find_table*/,
                                                    uint32_t& /*find_count*/, SQxInsertionHelp& /*find_help*/,
                                                    const SQxTextInsertion*& /*replace_table*/,
                                                    uint32_t& /*replace_count*/,
                                                    SQxInsertionHelp& /*replace_help*/) const {
  return false;
}

// By default a type takes part in every activity but an import and does not ask to be excluded.
bool QxBivaneDocumentType::accepts_activity(QxApp* /*application*/, const SActivity& activity,
                                            const SQxBivaneAllDocumentsOptions* /*options*/, bool& exclude) const {
  exclude = false;
  return activity.mode != SActivity::kImport;
}

bool QxBivaneDocumentType::has_command(int32_t id) const {
  return get_table().find(id) != nullptr || common_table().find(id) != nullptr;
}

// Looks in the type's own table alone: for a command found just in the common table the answer is
// -1, although has_command says true.
int32_t QxBivaneDocumentType::get_command_kind(int32_t id) const {
  const SQxDocumentCommand* command = get_table().find(id);
  return command ? command->kind : -1;
}

// The type's own names come before the common ones, so a type can give a common name to a command
// of its own.
int32_t QxBivaneDocumentType::find_command(const QelDescStr& name) const {
  const int32_t id = get_table().find_id_by_name(name);
  return id != -1 ? id : common_table().find_id_by_name(name);
}

QelSavedError QxBivaneDocumentType::make_source_from_data(wxDataObject* /*data*/, SSourceDescription& /*source*/) const {
  return qx_code_result(QEL_ERR_NOT_SUPPORTED);
}

QelDescStr QxBivaneDocumentType::get_label(bool long_form) const {
  const QelDescStr& text = long_form ? m_description.label : m_description.viewer_name;
  if (text.is_empty()) return text;
  const std::u16string units = wide_units(text);
  const QelDescStr translated = qel_translate(units.c_str());
  // Without a translation the answer is attached to units, which goes now:
  // the caller gets a copy of its own.
  if (!translated.is_attached()) return translated;
  return QelDescStr(reinterpret_cast<const char16_t*>(translated.get_data()),
                    static_cast<int64_t>(translated.byte_length() / 2));
}

// Built on first use and not at construction, so that a resolver set in between still supplies the
// ids. The rows of the description have to stay valid until then. The finished table is not
// rebuilt and lives as long as the type.
const QxDocumentCommandTable& QxBivaneDocumentType::get_table() const {
  Registry& state = registry();
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  if (!m_table) {
    auto* table = new QxDocumentCommandTable();
    for (uint32_t i = 0; i < m_description.command_count; ++i) table->add(m_description.commands[i]);
    m_table = table;
  }
  return *m_table;
}

// The layout is stored after all merges have succeeded. If one throws, m_statistics stays empty
// and the next call starts again instead of handing out a partial layout.
QelRefPtr<QelDataSetProfile> QxBivaneDocumentType::get_statistics_profile() const {
  Registry& state = registry();
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  if (m_statistics) return m_statistics;
  const QelRefPtr<QelDataSetProfile> pair =
      profile_of(m_description.pair_statistics, m_description.pair_statistics_count);
  const QelRefPtr<QelDataSetProfile> global =
      profile_of(m_description.global_statistics, m_description.global_statistics_count);
  QelRefPtr<QelDataSetProfile> layout(new QelDataSetProfile());
  static const struct {
    int32_t offset;
    bool global;
    const char16_t* prefix;
  } kParts[] = {
      {0, false, u"all/pair[@roles='0,1']/"},
      {10000, false, u"all/pair[@roles='0,2']/"},
      {20000, false, u"all/pair[@roles='1,2']/"},
      {100000, true, u"all/"},
      {100000, false, u"conflicts/pair[@roles='0,1']/"},
      {110000, false, u"conflicts/pair[@roles='0,2']/"},
  };
  for (const auto& part : kParts) {
    const int32_t code = layout->merge(part.global ? *global : *pair, part.offset, QelDescStr(part.prefix));
    if (qel_is_error(code)) throw QelError(code);
  }
  m_statistics = layout;
  return m_statistics;
}

// --- the registry ---------------------------------------------------------------------------------

QxBivaneDocumentType* QxBivaneDocumentType::find_by_key(const QelDescStr& key) {
  Registry& state = registry();
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  for (QxBivaneDocumentType* type : state.types)
    if (type->key().compare(key, 0) == 0) return type;
  if (key.is_empty()) return nullptr;
  for (QxBivaneDocumentType* type : state.types)
    if (type->options_key().compare(key, 0) == 0) return type;
  return nullptr;
}

// Success does not mean a type was found: an empty text gives code 0 and a null type. A failed
// conversion and an unknown key both return a code other than 0, with type null as well.
int32_t QxBivaneDocumentType::find_for_script(QelInterpretStack& stack, const QelVariant& value,
                                              QxBivaneDocumentType*& type) {
  type = nullptr;
  int32_t code = 0;
  QelDescStr text;
  stack.runtime()->to_string(code, stack, value, text);
  if (code) return code;
  if (text.is_empty()) return 0;
  type = find_by_key(text);
  if (!type)
    stack.raise_error_with_parameters(code, QEL_SCRIPT_ERROR, QEL_STR(u"unknown document type '$0'"), text);
  return code;
}

// Accepts any position below count and answers null for others, negative ones included. Positions
// are not lasting names: when a type is destroyed, those behind it move up by one.
QxBivaneDocumentType* QxBivaneDocumentType::get_type_at(int32_t position) {
  Registry& state = registry();
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  if (position < 0 || static_cast<size_t>(position) >= state.types.size()) return nullptr;
  return state.types[static_cast<size_t>(position)];
}

int32_t QxBivaneDocumentType::get_position(const QxBivaneDocumentType* type) {
  Registry& state = registry();
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  for (size_t i = 0; i < state.types.size() && i < static_cast<size_t>(kMaskPositions); ++i)
    if (state.types[i] == type) return static_cast<int32_t>(i);
  return kUnregisteredPosition;
}

uint32_t QxBivaneDocumentType::count() {
  Registry& state = registry();
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  return static_cast<uint32_t>(state.types.size());
}

// Returns a copy, so that callers can walk the types and call into them without holding the lock.
std::vector<QxBivaneDocumentType*> QxBivaneDocumentType::types() {
  Registry& state = registry();
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  return state.types;
}

void QxBivaneDocumentType::add_common_commands(const SQxDocumentCommandDefinition* rows, uint32_t count) {
  Registry& state = registry();
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  for (uint32_t i = 0; i < count; ++i) {
    state.common_rows.push_back(rows[i]);
    // A common table that exists already is extended at once; otherwise the stored row waits until
    // common_table builds it. Either way the rows take effect in the order they were added.
    if (state.common) state.common->add(rows[i]);
  }
}

const QxDocumentCommandTable& QxBivaneDocumentType::common_table() {
  Registry& state = registry();
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  if (!state.common) {
    auto* table = new QxDocumentCommandTable(kCommonCommandBuckets);
    for (const SQxDocumentCommandDefinition& row : state.common_rows) table->add(row);
    state.common = table;
  }
  return *state.common;
}

// Keeps the pointer and not a copy, so the registration must outlive its use in
// register_document_type_scripts, which reads it when called; setting it later has no effect on
// classes already installed.
void QxBivaneDocumentType::set_base_script_classes(const SQelScriptRegistration* classes) {
  Registry& state = registry();
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  state.base_scripts = classes;
}

// The reference shows the registry's own list, which loses a pair when its type is destroyed.
const std::vector<SQxTypeRecognizer>& qx_recognition_list() {
  Registry& state = registry();
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  build_recognition_locked(state);
  return state.recognition;
}

const QelMime::Chain& get_recognizer_list() {
  Registry& state = registry();
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  build_recognition_locked(state);
  return state.recognizers;
}

void collect_document_type_tables(IQxCommandRegistry& command_registry) {
  for (QxBivaneDocumentType* type : QxBivaneDocumentType::types())
    command_registry.add_table(type->get_table(), type->key());
}

// Since has_command also consults the common table, a common command gives true as soon as one
// type is registered, and false while there is none.
bool any_type_has_command(int32_t id) {
  for (QxBivaneDocumentType* type : QxBivaneDocumentType::types())
    if (type->has_command(id)) return true;
  return false;
}

// Recognition is built first, even when there is no application or no interpreter, which counts as
// success. The base classes are registered before those of the types. The first error ends the
// work and is returned; what was registered before it is not taken back.
int32_t register_document_type_scripts(QxApp* application) {
  (void)qx_recognition_list();
  QelInterpreterInstance* runtime = application ? application->get_script_interpreter() : nullptr;
  if (!runtime) return 0;
  QelInterpretObject* global = qel_object_cast<QelInterpretObject>(runtime->get_global_object());
  const SQelScriptRegistration* base = nullptr;
  {
    // The lock covers just the reading of the pointer, so it is not held while the interpreter
    // registers classes.
    Registry& state = registry();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    base = state.base_scripts;
  }
  if (base) {
    const int32_t code = runtime->register_classes(*base, global);
    if (qel_is_error(code)) return code;
  }
  for (QxBivaneDocumentType* type : QxBivaneDocumentType::types()) {
    const SQelScriptRegistration* classes = type->description().script_classes;
    // A type without script classes is passed over completely, so its install_further_scripts is
    // not called either.
    if (!classes) continue;
    int32_t code = runtime->register_classes(*classes, global);
    if (qel_is_error(code)) return code;
    code = type->install_further_scripts(*runtime, global);
    if (qel_is_error(code)) return code;
  }
  return 0;
}

// Compares patterns and document type position by position; a difference in other fields of an
// entry is not reported. The order counts: the same entries at different positions differ.
bool file_types_differ(const SQxBivaneAllDocumentsOptions& a, const SQxBivaneAllDocumentsOptions& b) {
  QxFileTypeList* first = a.shared.file_types.get();
  QxFileTypeList* second = b.shared.file_types.get();
  const uint32_t count_a = first ? first->count() : 0;
  const uint32_t count_b = second ? second->count() : 0;
  if (count_a != count_b) return true;
  // Also protects the lines below: a missing list counts as 0, so once this is passed neither
  // pointer is null.
  if (count_a == 0) return false;
  // Runs to the larger counter because slots may be empty. With entries at 0 and 2 in one list and
  // at 0 and 1 in the other, both counts are 2, and the difference shows at position 1, where just
  // one side has an entry.
  const uint32_t positions = std::max(first->counter(), second->counter());
  for (uint32_t n = 0; n < positions; ++n) {
    QelSerializableSmartPtr<SQxBivaneFileTypesOptions> x = first->at(n);
    QelSerializableSmartPtr<SQxBivaneFileTypesOptions> y = second->at(n);
    if (!x && !y) continue;
    if (!x || !y) return true;
    if (x->patterns.compare(y->patterns, 0) != 0) return true;
    if (x->document_type_id.compare(y->document_type_id, 0) != 0) return true;
  }
  return false;
}

// Creates the document through wxWidgets' class information, by name. Null means that the type
// names no class, that the class cannot be created dynamically, or that the object is no
// QxBivaneDocument, in which case it is deleted here. A document returned belongs to the caller.
QxBivaneDocument* QxBivaneDocumentType::create_document() const {
  wxClassInfo* info = m_description.document_class;
  if (!info) return nullptr;
  wxObject* object = wxCreateDynamicObject(info->GetClassName());
  if (!object) return nullptr;
  if (auto* document = dynamic_cast<QxBivaneDocument*>(object)) return document;
  delete object;
  return nullptr;
}

QelSmartPtr<QelMime::Recognizer> qx_make_any_file_recognizer() {
  return QelSmartPtr<QelMime::Recognizer>(new QelMime::AnyFileRecognizer());
}
