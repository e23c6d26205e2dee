// The source-control settings record, its tools and mappings.
#include "vfs/scc/scc_settings.h"

#include <mutex>
#include <vector>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/text/qel_codecs.h"
#include "vfs/scc/scc_drivers.h"
#include "vfs/vfs_mru_xml.h"
#include "script/host/qel_type_description.h"
#include "xml/xml_members.h"
#include "xml/xml_polymorphic.h"
#include "xml/xml_record_list.h"

// Keeps the source-control settings as one record, with folder mappings, tools and two recent
// lists, and moves it to and from XML. The tool list is completed late: load only marks it as
// read, and the first call to tools() drops entries no driver knows and adds the missing ones. The
// flags and the list behind this are guarded by m_tools_lock, and completion relies on its caller
// holding it. Copies share the table of GUIDs for added tools, so they complete alike. The
// functions at the end use the record to map a local path to a repository URL and to list the
// usable tools.
wxIMPLEMENT_DYNAMIC_CLASS(QxFSCliSccGlobalOptions, IQxConfigurationObject);
wxIMPLEMENT_DYNAMIC_CLASS(QxFSCliSccGlobalOptions::STool, IQxConfigurationObject);
wxIMPLEMENT_DYNAMIC_CLASS(QxFSCliSccGlobalOptions::SMapping, IQxConfigurationObject);

namespace {

using Options = QxFSCliSccGlobalOptions;

// Folds every code that is not an error into QEL_OK, so callers get either an error or plain
// success.
int32_t first_error(int32_t code) { return qel_is_error(code) ? code : QEL_OK; }

// Evaluates the expression once and returns its code from the enclosing function on an error, so
// it fits only functions that return int32_t. Steps already done are not undone.
#define SCC_SETTINGS_TRY(expression)              \
  do {                                            \
    const int32_t scc_code_ = (expression);       \
    if (qel_is_error(scc_code_)) return scc_code_; \
  } while (0)

// The comment is the item's own text, not a member of it; the unnamed parameters are there only to
// fit the list writer's callback.
int32_t write_comment(XmlSerializer& s, XmlSerializer::Node* item, const QelDescStr&, const QelDescStr& comment,
                      uint32_t) {
  return first_error(s.write_text(item, comment));
}

int32_t read_comment(XmlSerializer& s, XmlSerializer::Node* item, const QelDescStr&, QelDescStr& comment) {
  return first_error(s.read_node_text(item, comment));
}

// A remembered repository needs both its URL and its date.
int32_t read_repository(XmlSerializer& s, XmlSerializer::Node* item, const QelDescStr& name, SQxBivaneRecentUrl& entry) {
  // Whatever the read error was, the caller gets QEL_ERR_BAD_FORMAT; an entry read without error
  // but lacking a URL ends the same way.
  const int32_t code = read_recent_url(s, item, name, entry);
  if (qel_is_error(code)) return QelError(QEL_ERR_BAD_FORMAT, QEL_STR(u"The data format was not recognized")).code();
  if (!entry.url) return QelError(QEL_ERR_BAD_FORMAT, QEL_STR(u"The data format was not recognized")).code();
  return QEL_OK;
}

}  // namespace

// --- STool ----------------------------------------------------------------------------------------

namespace {

// Must stay above kToolType, which takes its data pointer and size: statics of one file are
// initialised from top to bottom. The vector may not change afterwards, or that pointer would
// dangle.
const std::vector<SQelTypeMember> kToolRows = xml_members::script_rows<Options::STool>();
const SQelTypeDescription kToolType = {nullptr, nullptr, nullptr, kToolRows.data(),
                                       static_cast<uint32_t>(kToolRows.size())};

}  // namespace

Options::STool::STool() { set_record(this, &kToolType); }

// Detaches the record while the members still exist; the base destructor runs after they are gone.
Options::STool::~STool() { set_record(nullptr, nullptr); }

// Copies through the member functions and leaves the base's assignment out, so the record set in
// the constructor keeps naming this object and not the source.
Options::STool& Options::STool::operator=(const STool& other) {
  xml_members::copy(*this, other);
  return *this;
}

int32_t Options::STool::save(XmlSerializer& s, const QelDescStr& element_name, XmlSerializer::Node* parent, bool force) {
  return xml_members::write_forced_record(s, parent, element_name, *this, force);
}

int32_t Options::STool::load(XmlSerializer& s, const QelDescStr& element_name, XmlSerializer::Node* parent) {
  return xml_members::read_record(s, parent, element_name, *this);
}

// The source has to be an STool as well: require_class turns the general reference into one before
// a member is touched.
void Options::STool::assign(const IQxConfigurationObject& source) { *this = require_class<STool>(source); }

bool Options::STool::is_equal(const IQxConfigurationObject& other) const {
  return xml_members::equal(*this, require_class<STool>(other));
}

const SQelTypeDescription* Options::STool::get_member_table() const { return &kToolType; }

// --- SMapping -------------------------------------------------------------------------------------

Options::SMapping& Options::SMapping::operator=(const SMapping& other) {
  active = other.active;
  local_path = other.local_path;
  // The URL is taken over as a pointer, which is also what is_equal compares.
  repository_url = other.repository_url;
  return *this;
}

int32_t Options::SMapping::save(XmlSerializer& s, const QelDescStr& element_name, XmlSerializer::Node* parent,
                                bool force) {
  XmlSerializer::Node* element = nullptr;
  SCC_SETTINGS_TRY(s.begin_element(parent, element_name, &element));
  // The flag and the path are passed a fixed true where the URL gets the caller's force, so force
  // makes a difference for the URL only.
  SCC_SETTINGS_TRY(s.write_bool(element, QEL_STR(u"active"), active, true));
  SCC_SETTINGS_TRY(s.write_string(element, QEL_STR(u"local_path"), local_path, true));
  SCC_SETTINGS_TRY(write_polymorphic_object(s, element, QEL_STR(u"repository_url"), repository_url.get(), force));
  // Only a named element is ended here; with an empty name that is left to the caller.
  if (!element_name.is_empty()) s.end_element(element);
  return QEL_OK;
}

// Values are read straight into the mapping, so a failure midway leaves the members read before it
// changed.
int32_t Options::SMapping::load(XmlSerializer& s, const QelDescStr& element_name, XmlSerializer::Node* parent) {
  XmlSerializer::Node* element = nullptr;
  SCC_SETTINGS_TRY(s.open_element(parent, element_name, &element));
  SCC_SETTINGS_TRY(s.read_bool(element, QEL_STR(u"active"), active));
  SCC_SETTINGS_TRY(s.read_string(element, QEL_STR(u"local_path"), local_path));
  XmlSerializer::Node* url = nullptr;
  // The node found is not used further: an error in opening it ends the load before an object is
  // made from it.
  SCC_SETTINGS_TRY(s.open_element(element, QEL_STR(u"repository_url"), &url));
  SCC_SETTINGS_TRY(create_serializable_from_xml(repository_url, s, QEL_STR(u"repository_url"), element));
  return QEL_OK;
}

void Options::SMapping::assign(const IQxConfigurationObject& source) { *this = require_class<SMapping>(source); }

// URLs are compared by identity, not by their text: two mappings with separate URL objects differ
// even if both name the same repository.
bool Options::SMapping::is_equal(const IQxConfigurationObject& other_object) const {
  const SMapping& other = require_class<SMapping>(other_object);
  return active == other.active && local_path.compare(other.local_path, 0) == 0 &&
         repository_url.get() == other.repository_url.get();
}

// --- The record -------------------------------------------------------------------------------------

QxFSCliSccGlobalOptions::QxFSCliSccGlobalOptions(const Drivers* drivers)
    : mappings(true, true, true),
      comments_mru(kRecentMaximum),
      mapping_repositories_mru(kRecentMaximum),
      m_drivers(drivers),
      m_tools(true, false, true),
      m_added_guids(std::make_shared<AddedToolGuids>()) {}

// The base is built afresh and not copied, so the new record starts with its own reference count.
// Only the other's lock is needed, since no other thread can know the new record yet.
QxFSCliSccGlobalOptions::QxFSCliSccGlobalOptions(const QxFSCliSccGlobalOptions& other)
    : QxCountedObject<IQxConfigurationObject>(),
      mappings(true, true, true),
      comments_mru(other.comments_mru),
      mapping_repositories_mru(kRecentMaximum),
      m_drivers(other.m_drivers),
      m_tools(true, false, true) {
  mappings.assign(other.mappings);
  const std::lock_guard<std::mutex> hold(other.m_tools_lock);
  m_tools.assign(other.m_tools);
  m_tools_complete = other.m_tools_complete;
  m_tools_as_read = other.m_tools_as_read;
  // Shared, not cloned: whichever of the two records completes its tools first settles the GUIDs
  // for both.
  m_added_guids = other.m_added_guids;
}

// The first ask for a key creates its GUID and later asks return the same one. If A is copied to B
// before completion and both lack tool x, the first to complete creates x's GUID and the other
// finds it. The table has its own lock because the records sharing it hold different m_tools_lock
// objects.
QelGuid QxFSCliSccGlobalOptions::AddedToolGuids::of(const QelDescStr& key) {
  const std::lock_guard<std::mutex> hold(lock);
  for (const auto& [tool_id, guid] : guids)
    if (tool_id == key) return guid;
  guids.emplace_back(key, QelGuid::create_new());
  return guids.back().second;
}

// Null means the process-wide drivers. A list given at construction is kept by pointer and passed
// on to copies, so it has to outlive them all.
const QxFSCliSccGlobalOptions::Drivers& QxFSCliSccGlobalOptions::drivers() const {
  return m_drivers ? *m_drivers : scc::get_scc_drivers();
}

int32_t QxFSCliSccGlobalOptions::save(XmlSerializer& s, const QelDescStr& element_name, XmlSerializer::Node* parent,
                                      bool force) {
  XmlSerializer::Node* element = nullptr;
  SCC_SETTINGS_TRY(s.begin_element(parent, element_name, &element));
  SCC_SETTINGS_TRY(mappings.save(s, QEL_STR(u"mappings"), element, force));
  {
    // Tools read and never asked for are written as read: writing the
    // settings reads no tool definition either.
    const std::lock_guard<std::mutex> hold(m_tools_lock);
    // With the flag down the list is completed before writing, which costs nothing if that was
    // done already.
    if (!m_tools_as_read) complete_tools();
    SCC_SETTINGS_TRY(m_tools.save(s, QEL_STR(u"tools"), element, force));
  }
  SCC_SETTINGS_TRY((write_record_list<write_comment>(s, element, QEL_STR(u"comments_mru"), comments_mru, 0,
                                                     QEL_STR(u"item"))));
  SCC_SETTINGS_TRY(write_recent_url_list(s, element, QEL_STR(u"mapping_repositories_mru"), mapping_repositories_mru,
                                         0, QEL_STR(u"item")));
  if (!element_name.is_empty()) s.end_element(element);
  return QEL_OK;
}

int32_t QxFSCliSccGlobalOptions::load(XmlSerializer& s, const QelDescStr& element_name, XmlSerializer::Node* parent) {
  XmlSerializer::Node* element = nullptr;
  SCC_SETTINGS_TRY(s.open_element(parent, element_name, &element));
  SCC_SETTINGS_TRY(mappings.load(s, QEL_STR(u"mappings"), element));
  {
    const std::lock_guard<std::mutex> hold(m_tools_lock);
    // Reset before the reading, so that even after a failed load the next tools() checks whatever
    // the list then holds against the drivers.
    m_tools_complete = false;
    m_tools_as_read = true;
    // A fresh table, because the old GUIDs belong to the list being replaced; copies made earlier
    // keep the old one.
    m_added_guids = std::make_shared<AddedToolGuids>();
    SCC_SETTINGS_TRY(m_tools.load(s, QEL_STR(u"tools"), element));
  }
  SCC_SETTINGS_TRY(
      (read_record_list<read_comment>(s, element, QEL_STR(u"comments_mru"), comments_mru, QEL_STR(u"item"))));
  SCC_SETTINGS_TRY((read_record_list<read_repository>(s, element, QEL_STR(u"mapping_repositories_mru"),
                                                       mapping_repositories_mru, QEL_STR(u"item"))));
  return QEL_OK;
}

// The caller holds m_tools_lock. With tools a and b in the settings and drivers that define b and
// c, a is removed, b keeps its settings and c is added.
void QxFSCliSccGlobalOptions::complete_tools() const {
  if (m_tools_complete) return;
  // Settings of tools whose definition file is gone are dropped.
  QxConfig::KeyList keys;
  // The keys are gathered first because the loop removes members from the list it would otherwise
  // be walking.
  m_tools.get_keys(keys);
  for (const QelDescStr& key : keys) {
    bool known = false;
    for (const IQxFSCliScc* driver : drivers()) {
      // A tool is recognised by its key in the list, not by its scc_id, and one driver that
      // defines it is enough.
      known = known || driver->get_description().find_tool(key.to_wx_string()) != nullptr;
    }
    if (!known) m_tools.remove_member(key);
  }
  m_tools_complete = true;
  m_tools_as_read = false;
  static_cast<void>(add_missing_tools());
}

// The lock covers the completion only. Threads that go on to read and change the list through the
// reference have to be kept apart by their callers.
QxConstrainedConfig<QxFSCliSccGlobalOptions::STool>& QxFSCliSccGlobalOptions::tools() {
  const std::lock_guard<std::mutex> hold(m_tools_lock);
  complete_tools();
  return m_tools;
}

// Even on a const record the first ask may change the list, by dropping and adding tools.
const QxConstrainedConfig<QxFSCliSccGlobalOptions::STool>& QxFSCliSccGlobalOptions::tools() const {
  const std::lock_guard<std::mutex> hold(m_tools_lock);
  complete_tools();
  return m_tools;
}

// Takes over mappings and tools only; the two recent lists and the drivers stay this record's own.
void QxFSCliSccGlobalOptions::assign(const IQxConfigurationObject& source) {
  const QxFSCliSccGlobalOptions& other = require_class<QxFSCliSccGlobalOptions>(source);
  assign_mappings(other);
  assign_tools(other);
}

// The recent lists play no part, so records that differ only in them count as equal.
bool QxFSCliSccGlobalOptions::is_equal(const IQxConfigurationObject& other_object) const {
  const QxFSCliSccGlobalOptions& other = require_class<QxFSCliSccGlobalOptions>(other_object);
  if (!mappings.is_equal(other.mappings)) return false;
  // Has to come before the locks: with the same record on both sides, one mutex would be locked
  // twice.
  if (&other == this) return true;
  {
    // Equal as read, equal once completed.
    const std::scoped_lock hold(m_tools_lock, other.m_tools_lock);
    // Same drivers and same GUID table mean that completion would change both lists alike, so
    // equality now settles it without reading tool definitions. Inequality settles nothing: with a
    // driver that defines only b, the lists "a, b" and "b" may become equal once a is dropped.
    if (!m_tools_complete && !other.m_tools_complete && m_drivers == other.m_drivers &&
        m_added_guids == other.m_added_guids && m_tools.is_equal(other.m_tools))
      return true;
  }
  // Outside the block above because tools() takes each lock itself, and std::mutex cannot be
  // locked again by its holder.
  return tools().is_equal(other.tools());
}

void QxFSCliSccGlobalOptions::assign_mappings(const QxFSCliSccGlobalOptions& other) {
  if (&other != this) mappings.assign(other.mappings);
}

void QxFSCliSccGlobalOptions::assign_tools(const QxFSCliSccGlobalOptions& other) {
  if (&other == this) return;
  // Both locks are taken in one step, so two threads assigning in opposite directions cannot
  // deadlock.
  const std::scoped_lock hold(m_tools_lock, other.m_tools_lock);
  // The other's tools as its drivers complete them.
  if (m_drivers != other.m_drivers) other.complete_tools();
  m_tools.assign(other.m_tools);
  // The flags travel with the list: tools completed by the other's drivers count as complete here
  // and are not checked against this record's drivers.
  m_tools_complete = other.m_tools_complete;
  m_tools_as_read = other.m_tools_as_read;
  m_added_guids = other.m_added_guids;
}

// Goes through tools(), so a tool the drivers define can be found even when the settings read did
// not mention it. Null when the list has no such key.
QelSerializableSmartPtr<QxFSCliSccGlobalOptions::STool> QxFSCliSccGlobalOptions::find_tool(const QelDescStr& tool_id) {
  return tools().get(tool_id, false);
}

bool QxFSCliSccGlobalOptions::ensure_tool_settings() {
  const std::lock_guard<std::mutex> hold(m_tools_lock);
  complete_tools();
  return add_missing_tools();
}

// The caller holds m_tools_lock. True when a record was added or an empty scc_id filled; a second
// run straight after finds nothing to do and gives false. Other values of existing records are
// left alone.
bool QxFSCliSccGlobalOptions::add_missing_tools() const {
  bool changed = false;
  for (const IQxFSCliScc* driver : drivers()) {
    for (const IQxFSCliScc::SToolInfo& tool : driver->get_description().tools) {
      const QelDescStr key(tool.tool_id);
      QelSerializableSmartPtr<STool> record = m_tools.get(key, false);
      if (!record) {
        record = QelSerializableSmartPtr<STool>(new STool);
        m_tools.set_member(key, record.get(), m_added_guids->of(key));
        changed = true;
      }
      // Covers records that were read without an id as well as one just made; an id already set is
      // kept, even if it differs from the key.
      if (record->scc_id.is_empty()) {
        record->scc_id = key;
        changed = true;
      }
    }
  }
  return changed;
}

// An empty comment is skipped, so it takes up none of the list's limited places.
void QxFSCliSccGlobalOptions::add_comment(const QelDescStr& comment) {
  if (!comment.is_empty()) comments_mru.add(comment, true);
}

namespace scc {

// When the member is absent, a new record is put into the dictionary and returned. A member of
// another class is neither replaced nor converted: the answer is then null, which callers have to
// test for.
QelSerializableSmartPtr<QxFSCliSccGlobalOptions> get_scc_settings_for_update(QxConfig& plugin_settings) {
  const QelDescStr key(kSettingsKey);
  QxConfig::ObjectRef member = plugin_settings.get_member(key, false);
  if (!member) {
    QelSerializableSmartPtr<QxFSCliSccGlobalOptions> made(new QxFSCliSccGlobalOptions);
    plugin_settings.set_member(key, made.get(), QelGuid::create_new());
    return made;
  }
  auto* settings = dynamic_cast<QxFSCliSccGlobalOptions*>(member.get());
  return QelSerializableSmartPtr<QxFSCliSccGlobalOptions>(settings);
}

// Unlike the variant for updating, this adds nothing to the dictionary. An absent member and one
// of another class both lead to the shared record, which is the same object for all callers, so a
// change to it would show everywhere.
QelSerializableSmartPtr<QxFSCliSccGlobalOptions> get_scc_settings(QxConfig& plugin_settings) {
  QxConfig::ObjectRef member = plugin_settings.get_member(QelDescStr(kSettingsKey), false);
  if (auto* settings = dynamic_cast<QxFSCliSccGlobalOptions*>(member.get())) {
    return QelSerializableSmartPtr<QxFSCliSccGlobalOptions>(settings);
  }
  // Made on first use and kept until the program ends.
  static const QelSerializableSmartPtr<QxFSCliSccGlobalOptions> shared(new QxFSCliSccGlobalOptions);
  return shared;
}

}  // namespace scc

namespace {

// Walks the mappings for the one that covers the most of a local path.
class IsUrlContainedByMappingConfigDoer final : public QxConfig::Doer {
 public:
  explicit IsUrlContainedByMappingConfigDoer(const CQELFileName& path) : m_path(path) {}

  // Inactive mappings, those without a local folder and objects of another class are passed over.
  bool visit(QxConfig&, const QelDescStr&, QxConfig::ObjectRef& object) override {
    auto* mapping = dynamic_cast<QxFSCliSccGlobalOptions::SMapping*>(object.get());
    if (!mapping || !mapping->active || mapping->local_path.is_empty()) return true;
    // Without this, "/w/src/" would measure 7 against 6 for "/w/src", and the caller counts on the
    // match ending just before a separator.
    const CQELFileName folder(CQELFileName(mapping->local_path).without_trailing_separator());
    int64_t in_folder = 0;
    int64_t in_path = 0;
    try {
      in_path = m_path.CommonPart(folder, 3, &in_folder);
    } catch (const QelError&) {
      return true;  // names of another encoding share nothing
    }
    // The whole folder must be covered, not just some of its steps. For "/w/src/a.c", the folders
    // "/w" and "/w/src" match with 2 and 6, so the second wins. The strict comparison keeps the
    // earlier mapping when lengths are equal.
    if (in_folder == folder.get_path().length() && in_folder > 0 && in_path > best_length) {
      best = mapping;
      best_length = in_path;
    }
    return true;
  }

  QelSerializableSmartPtr<QxFSCliSccGlobalOptions::SMapping> best;
  int64_t best_length = 0;

 private:
  // A reference, so the path must outlive the walker.
  const CQELFileName& m_path;
};

}  // namespace

bool scc::translate_mapped_path(QxFSCliSccGlobalOptions& settings, const QelDescStr& local_path, QxUrlPtr& out) {
  const CQELFileName path(local_path);
  IsUrlContainedByMappingConfigDoer doer(path);
  // In the list's order (automatic keys in numeric order), so that "the
  // first of equal lengths" is the first the user sees.
  QxConfig::KeyList keys;
  settings.mappings.get_keys(keys);
  for (const QelDescStr& key : keys) {
    QxConfig::ObjectRef object = settings.mappings.get_member(key);
    if (object) doer.visit(settings.mappings, key, object);
  }
  // If the best mapping has no repository URL the answer is false; a shorter match is not tried
  // instead.
  if (!doer.best || !doer.best->repository_url) return false;
  const QxUrlPtr& repository = doer.best->repository_url;
  const int64_t matched = doer.best_length;
  // The path is the mapped folder itself, with or without a closing separator: for "/w/src"
  // matched is 6, and lengths 6 and 7 both give the repository URL unchanged.
  if (local_path.length() <= matched + 1) {
    out = repository;
    return true;
  }
  QelDescStr rest;
  // Skips the separator after the match: "/w/src/a.c" has length 10 and matched is 6, so 3
  // characters from position 7 remain, "a.c".
  rest.assign_mid(local_path, matched + 1, local_path.length() - matched - 1);
  QelSmartPtr<IQxDCFileSystem> file_system;
  repository->get_file_system(file_system);
  if (!file_system) return false;
  QxUrlPtr made;
  // The result goes through a local pointer, so out stays untouched when the file system fails or
  // gives no URL.
  if (qel_is_error(file_system->get_relative_url(repository.get(), rest, made).code()) || !made) return false;
  out = made;
  return true;
}

namespace {

// Notes the key of every active tool that has a program path.
class SNoteCliSccActiveTools final : public QxConfig::FENoteKeys {
 public:
  SNoteCliSccActiveTools() : QxConfig::FENoteKeys(nullptr) {}
  bool visit(QxConfig& collection, const QelDescStr& key, QxConfig::ObjectRef& object) override {
    const auto* tool = dynamic_cast<const QxFSCliSccGlobalOptions::STool*>(object.get());
    // Both are needed: a tool switched on but without a program path is left out, as is one with a
    // path that is switched off.
    if (!tool || !tool->active || tool->app_path.is_empty()) return true;
    return QxConfig::FENoteKeys::visit(collection, key, object);
  }
};

}  // namespace

IQxFSCliScc::ToolList scc::active_tools(QxFSCliSccGlobalOptions& settings) {
  SNoteCliSccActiveTools noted;
  QxConfig::KeyList keys;
  // This call completes the list, so the first ask after a load reads the tool definitions.
  QxConstrainedConfig<QxFSCliSccGlobalOptions::STool>& tools = settings.tools();
  tools.get_keys(keys);
  for (const QelDescStr& key : keys) {
    QxConfig::ObjectRef object = tools.get_member(key);
    if (object) noted.visit(tools, key, object);
  }
  IQxFSCliScc::ToolList out;
  // The names handed out are the keys of the list, not the records' scc_id values.
  for (const QelDescStr& name : noted.names) out.push_back(name.to_wx_string());
  return out;
}
