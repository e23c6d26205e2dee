/*
 * Converts source-control tool definitions between XML and memory, combines sets of them, and
 * answers questions about their schemes and tools. A read_record or write_record call opens or
 * begins one element, wraps it in a Reader or Writer and passes that to the record's `members`
 * template; nested records come back through read_record and write_record, so the nesting of calls
 * follows the nesting of elements. The first nonzero code ends the walk and can leave a record
 * partly filled. Separate functions derive path constructions for related schemes and merge sets,
 * where what is already present wins.
 */
#include "vfs/scc/scc_definitions.h"

#include <optional>
#include <type_traits>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "platform/ansi_code_page.h"
#include "vfs/vfs_scc_names.h"

// Each record names its members once (`members`, attributes in their file
// order, then child elements in declaration order); the Reader and the
// Writer walk that list.

namespace scc {

namespace {

using Node = XmlSerializer::Node;
using S = IQxFSCliScc;

// Evaluates expr once and leaves the enclosing function, or the enclosing lambda, with its code
// when that is not 0. The do/while shell makes it a single statement, so it can be the body of an
// unbraced for or if.
#define SCC_TRY(expr)                     \
  do {                                    \
    const int32_t scc_code_ = (expr);     \
    if (scc_code_ != 0) return scc_code_; \
  } while (0)

// Member names are ASCII: UTF-8 as they are, which the tree's own names are
// (compared byte by byte, no conversion).
QelDescStr desc(const char* ascii) { return QelDescStr(ascii, -1, QelEncoding::utf8); }
QelDescStr desc(const wxString& text) { return QelDescStr(text); }

// How a missing attribute is taken: a required one fails the record, an
// optional one takes its value, a lenient one takes it for any fault.
enum class Rule { kRequired, kOptional, kLenient };

// Fills a record from the attributes and children of one element. Its methods match those of
// Writer and WordFinder in name and arguments, so that one `members` template compiles against all
// three; a method that such a template calls needs a counterpart in each of them.
class Reader {
 public:
  Reader(XmlSerializer& s, Node* node) : m_s(s), m_node(node) {}

  int32_t text(const char* name, wxString& out, Rule rule = Rule::kRequired) {
    // The value is read into a local and copied out only on success, so a failing required
    // attribute leaves out as it was.
    QelDescStr value;
    return settle(m_s.read_attribute(m_node, desc(name), value), rule, [&] { out = value.to_wx_string(); },
                  [&] { out.clear(); });
  }
  int32_t flag(const char* name, bool& out, Rule rule = Rule::kRequired, bool initial = false) {
    bool value = false;
    return settle(m_s.read_bool(m_node, desc(name), value), rule, [&] { out = value; }, [&] { out = initial; });
  }
  int32_t number(const char* name, int32_t& out, Rule rule = Rule::kRequired, int32_t initial = 0) {
    int32_t value = 0;
    return settle(m_s.read_int(m_node, desc(name), value), rule, [&] { out = value; }, [&] { out = initial; });
  }
  // An unsigned attribute that is not a number answers 1024, as the files'
  // readers always have.
  int32_t number(const char* name, uint32_t& out, Rule rule = Rule::kRequired, uint32_t initial = 0) {
    uint32_t value = 0;
    int32_t code = m_s.read_uint(m_node, desc(name), value);
    // The code is swapped before settle sees it: kLenient still falls back to the initial value,
    // while the other rules fail with the swapped code.
    if (code == QEL_ERR_BAD_FORMAT) code = QEL_ERR_NO_MEMORY;
    return settle(code, rule, [&] { out = value; }, [&] { out = initial; });
  }
  // A character code; the writer gives its low byte as a signed byte, so
  // -128 to -1 stand for the codes 128 to 255 (a file written here reads
  // back).
  int32_t character(const char* name, uint16_t& out) {
    // The unsigned reading comes first, and the signed one is tried only when the text is not an
    // unsigned number. The text "-23" reads as -23, and -23 & 0xFF gives the code 233; "65" takes
    // the first way and stays 65.
    uint32_t value = 0;
    const int32_t code = number(name, value);
    if (code == QEL_ERR_NO_MEMORY) {
      int32_t byte = 0;
      if (m_s.read_int(m_node, desc(name), byte) == 0 && byte >= -128 && byte < 0) {
        QelError::clear_thread_description();
        out = static_cast<uint16_t>(byte & 0xFF);
        return 0;
      }
      // Text that fits neither reading still fails with the code of the first one, but its
      // description is gone.
      QelError::clear_thread_description();
    }
    SCC_TRY(code);
    out = static_cast<uint16_t>(value);
    return 0;
  }
  // Read, never written.
  int32_t unstored_number(const char* name, int32_t& out, int32_t initial) {
    return number(name, out, Rule::kOptional, initial);
  }
  template <class T>
  int32_t unstored_child(const char* name, T& out) {
    // An absent element leaves out untouched, with the values its owner was constructed with. A
    // present one has to read without error, since its code is passed on.
    Node* element = find(name);
    return element ? read_record(m_s, element, QelDescStr(), out) : 0;
  }
  // A required child record.
  template <class T>
  int32_t child(const char* name, T& out) {
    return read_record(m_s, m_node, desc(name), out);
  }
  template <class T>
  int32_t list(const char* name, std::vector<T>& out) {
    out.clear();
    return items(name, [&](Node* item) {
      // The entry is appended before it is read, so a failing item stays at the end of the list,
      // partly filled, when the code is returned.
      out.emplace_back();
      return read_record(m_s, item, QelDescStr(), out.back());
    });
  }
  int32_t list(const char* name, std::vector<wxString>& out) {
    out.clear();
    return items(name, [&](Node* item) {
      QelDescStr value;
      SCC_TRY(m_s.read_node_text(item, value));
      out.push_back(value.to_wx_string());
      return 0;
    });
  }
  template <class T>
  int32_t dictionary(const char* name, std::map<std::string, T>& out) {
    out.clear();
    return items(name, [&](Node* item) {
      wxString key;
      SCC_TRY(Reader(m_s, item).text("key", key));
      T value{};
      SCC_TRY(read_record(m_s, item, desc("value"), value));
      // The key is an attribute of the item and the record is its "value" child. emplace refuses a
      // key that is already there, which turns a repeated key into an error instead of dropping
      // one of the two entries unnoticed.
      if (!out.emplace(key.utf8_string(), std::move(value)).second) {
        return QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"duplicated key while loading dictionary from xml")).code();
      }
      return 0;
    });
  }

 private:
  // Decides what a read code means for a member. Code 0 takes the value read. QEL_ERR_XML_NODE
  // stands for a missing attribute, which kOptional and kLenient replace with the initial value;
  // any other fault, such as malformed text, is accepted only by kLenient. An accepted fault also
  // has its thread description cleared, so that no stale description outlives it.
  template <class Take, class Initial>
  static int32_t settle(int32_t code, Rule rule, Take take, Initial initial) {
    if (code == 0) {
      take();
      return 0;
    }
    if (rule == Rule::kRequired || (rule == Rule::kOptional && code != QEL_ERR_XML_NODE)) return code;
    QelError::clear_thread_description();
    initial();
    return 0;
  }
  // The child element, or null (no description left) when there is none.
  Node* find(const char* name) {
    // Absence shows as a nonzero code with a description. Both are dropped here, because to the
    // callers an absent element is not an error.
    Node* element = nullptr;
    if (m_s.open_element(m_node, desc(name), &element) != 0) {
      QelError::clear_thread_description();
      return nullptr;
    }
    return element;
  }
  // Every "item" child of the container, in order; a missing container is
  // an empty one.
  template <class Each>
  int32_t items(const char* name, Each each) {
    Node* container = find(name);
    if (!container) return 0;
    // The cursor starts at null for the first item, and each search moves it on. A search that
    // finds nothing more is the normal end of the loop, so it answers 0; a failure in `each` also
    // ends the loop, but with its own code.
    XmlSerializer::Position cursor = nullptr;
    for (;;) {
      Node* item = nullptr;
      if (m_s.find_child_element(container, desc("item"), cursor, &cursor, &item) != 0) {
        QelError::clear_thread_description();
        return 0;
      }
      SCC_TRY(each(item));
    }
  }

  XmlSerializer& m_s;
  Node* m_node;
};

// Writes one record into an element. It accepts the rules and initial values only to match Reader
// and ignores them, so a stored attribute is written even when it equals the value a reader would
// fill in. m_as_text is not used by the methods themselves; it is handed down to nested records
// until a site definition's write receives it.
class Writer {
 public:
  Writer(XmlSerializer& s, Node* node, bool as_text) : m_s(s), m_node(node), m_as_text(as_text) {}

  int32_t text(const char* name, const wxString& value, Rule = Rule::kRequired) {
    return m_s.write_string(m_node, desc(name), desc(value), true);
  }
  int32_t flag(const char* name, bool value, Rule = Rule::kRequired, bool = false) {
    return m_s.write_bool(m_node, desc(name), value, true);
  }
  int32_t number(const char* name, int32_t value, Rule = Rule::kRequired, int32_t = 0) {
    return m_s.write_int(m_node, desc(name), value, true);
  }
  int32_t number(const char* name, uint32_t value, Rule = Rule::kRequired, uint32_t = 0) {
    return m_s.write_uint(m_node, desc(name), value, true);
  }
  // The low byte taken as a signed byte: codes up to 127 read back.
  int32_t character(const char* name, uint16_t value) {
    // The code 233 is the byte 0xE9, which as an int8_t is -23; Reader::character turns that back
    // into 233. Only the low byte is kept, so 300 would be written as 44.
    return number(name, static_cast<int32_t>(static_cast<int8_t>(value & 0xFF)));
  }
  int32_t unstored_number(const char*, int32_t, int32_t) { return 0; }
  template <class T>
  int32_t unstored_child(const char*, const T&) {
    return 0;
  }
  template <class T>
  int32_t child(const char* name, const T& value) {
    return write_record(m_s, m_node, desc(name), value, m_as_text);
  }
  template <class T>
  int32_t list(const char* name, const std::vector<T>& values) {
    // An empty list writes no container, and Reader::items takes a missing container as an empty
    // list, so the two agree.
    if (values.empty()) return 0;
    Node* container = nullptr;
    SCC_TRY(m_s.create_child_element(m_node, desc(name), &container));
    for (const T& value : values) SCC_TRY(write_record(m_s, container, desc("item"), value, m_as_text));
    return 0;
  }
  int32_t list(const char* name, const std::vector<wxString>& values) {
    if (values.empty()) return 0;
    Node* container = nullptr;
    SCC_TRY(m_s.create_child_element(m_node, desc(name), &container));
    for (const wxString& value : values) {
      Node* item = nullptr;
      SCC_TRY(m_s.create_child_element(container, desc("item"), &item));
      // An empty string still has its item element, only without text, so the number and order of
      // the entries are kept.
      if (!value.empty()) SCC_TRY(m_s.write_text(item, desc(value)));
    }
    return 0;
  }
  // Sorted by key (a std::map).
  template <class T>
  int32_t dictionary(const char* name, const std::map<std::string, T>& values) {
    if (values.empty()) return 0;
    Node* container = nullptr;
    SCC_TRY(m_s.create_child_element(m_node, desc(name), &container));
    for (const auto& [key, value] : values) {
      Node* item = nullptr;
      SCC_TRY(m_s.create_child_element(container, desc("item"), &item));
      // The map's keys are UTF-8 bytes, as Reader::dictionary stores them with utf8_string.
      // FromUTF8 is the matching conversion, so keys beyond ASCII come back the same.
      SCC_TRY(m_s.write_string(item, desc("key"), QelDescStr(wxString::FromUTF8(key)), true));
      SCC_TRY(write_record(m_s, item, desc("value"), value, m_as_text));
    }
    return 0;
  }

 private:
  XmlSerializer& m_s;
  Node* m_node;
  bool m_as_text;
};

// --- the members of each record ---

template <class Io, class R>
int32_t members(Io& io, R& r)
  requires std::is_same_v<std::remove_const_t<R>, S::SSchemeInfo>
{
  // The first three attributes are required. The other three become empty when missing, and
  // apply_derived_schemes takes an empty handled_as_scheme to mean that the entry is not derived
  // from another scheme.
  SCC_TRY(io.text("scheme", r.scheme));
  SCC_TRY(io.text("label", r.label));
  SCC_TRY(io.text("tool_id", r.tool_id));
  SCC_TRY(io.text("handled_as_scheme", r.handled_as_scheme, Rule::kLenient));
  SCC_TRY(io.text("command_scheme", r.command_scheme, Rule::kLenient));
  return io.text("command_encrypted_scheme", r.command_encrypted_scheme, Rule::kLenient);
}

// The requires clause names the one record this overload serves. remove_const_t lets it match both
// the mutable record that Reader fills and the const one that Writer and WordFinder visit.
template <class Io, class R>
int32_t members(Io& io, R& r)
  requires std::is_same_v<std::remove_const_t<R>, S::SToolInfo>
{
  SCC_TRY(io.text("tool_id", r.tool_id));
  SCC_TRY(io.text("label", r.label));
  SCC_TRY(io.number("priority", r.priority));
  // A missing script becomes empty text, and auto_detect_tools skips a tool whose script is empty.
  return io.text("auto_detection_script", r.auto_detection_script, Rule::kLenient);
}

template <class Io, class R>
int32_t members(Io& io, R& r)
  requires std::is_same_v<std::remove_const_t<R>, S::SDescription>
{
  SCC_TRY(io.list("schemes", r.schemes));
  return io.list("tools", r.tools);
}

template <class Io, class R>
int32_t members(Io& io, R& r)
  requires std::is_same_v<std::remove_const_t<R>, S::SFlagConstruction>
{
  SCC_TRY(io.text("url_format", r.url_format));
  SCC_TRY(io.text("command_format", r.command_format));
  SCC_TRY(io.number("presence", r.presence));
  SCC_TRY(io.text("presence_tested_on", r.presence_tested_on));
  return io.list("fallback_on", r.fallback_on);
}

template <class Io, class R>
int32_t members(Io& io, R& r)
  requires std::is_same_v<std::remove_const_t<R>, S::SFlag>
{
  SCC_TRY(io.text("key", r.key));
  // The element is called "value" although the member is construction, so an item looks like a
  // dictionary item. The flags are nevertheless read as a list, which keeps their order and allows
  // a key to repeat.
  return io.child("value", r.construction);
}

template <class Io, class R>
int32_t members(Io& io, R& r)
  requires std::is_same_v<std::remove_const_t<R>, S::SEnvironmentPatch>
{
  SCC_TRY(io.flag("reset", r.reset));
  return io.list("patched_variables", r.patched_variables);
}

template <class Io, class R>
int32_t members(Io& io, R& r)
  requires std::is_same_v<std::remove_const_t<R>, S::SCommand>
{
  // An attribute given without a rule is required, and a command that lacks one fails the whole
  // read. A new attribute therefore needs kOptional or kLenient if files without it are to load.
  SCC_TRY(io.text("construction", r.construction));
  SCC_TRY(io.flag("use_stdout", r.use_stdout));
  SCC_TRY(io.flag("use_stdin", r.use_stdin));
  SCC_TRY(io.text("need_temp_dir", r.need_temp_dir));
  SCC_TRY(io.text("temp_file_name", r.temp_file_name));
  SCC_TRY(io.flag("use_return_code", r.use_return_code));
  SCC_TRY(io.number("success_return_code", r.success_return_code));
  SCC_TRY(io.text("accepted_lines", r.accepted_lines));
  SCC_TRY(io.text("specific_lines", r.specific_lines));
  SCC_TRY(io.flag("specific_lines_are_folders", r.specific_lines_are_folders));
  SCC_TRY(io.text("folder_change_lines", r.folder_change_lines));
  SCC_TRY(io.flag("folder_change_rooted", r.folder_change_rooted));
  SCC_TRY(io.flag("folder_change_database_rooted", r.folder_change_database_rooted));
  SCC_TRY(io.flag("ignore_before_folder_change", r.ignore_before_folder_change));
  SCC_TRY(io.flag("folder_each_line", r.folder_each_line));
  SCC_TRY(io.flag("folder_side_effect", r.folder_side_effect));
  SCC_TRY(io.flag("folders_by_indentation", r.folders_by_indentation));
  SCC_TRY(io.character("identation_char", r.identation_char));
  SCC_TRY(io.number("min_indentation_level", r.min_indentation_level));
  // Becomes 0 when missing. Writer leaves it out, so the value does not survive a write followed
  // by a read.
  SCC_TRY(io.unstored_number("decode_names", r.decode_names, 0));
  SCC_TRY(io.number("field_order_name", r.field_order_name));
  SCC_TRY(io.number("field_order_date", r.field_order_date));
  SCC_TRY(io.number("field_order_size", r.field_order_size));
  SCC_TRY(io.text("date_format", r.date_format));
  SCC_TRY(io.text("is_dir_matches", r.is_dir_matches));
  SCC_TRY(io.flag("is_dir_success", r.is_dir_success));
  SCC_TRY(io.flag("is_dir_matches_folder", r.is_dir_matches_folder));
  // Absent: the initial encodings (the OEM code page).
  SCC_TRY(io.unstored_child("stdin_encoding", r.stdin_encoding));
  return io.unstored_child("stdout_encoding", r.stdout_encoding);
}

template <class Io, class R>
int32_t members(Io& io, R& r)
  requires std::is_same_v<std::remove_const_t<R>, S::SCommandValidity>
{
  using Command = std::conditional_t<std::is_const_v<R>, const S::SCommand, S::SCommand>;
  SCC_TRY(io.text("validity_for", r.validity_for));
  // The cast to the base record makes `child` pick the overloads for SCommand; without it the call
  // would choose those for SCommandValidity and recurse into this same template. Command is const
  // when r is, as it is for Writer and WordFinder.
  return io.child("command", static_cast<Command&>(r));
}

template <class Io, class R>
int32_t members(Io& io, R& r)
  requires std::is_same_v<std::remove_const_t<R>, S::SCommandBehaviour>
{
  SCC_TRY(io.flag("sequence", r.sequence));
  // The field is unsigned, so the initial value has to be 0u. With a plain 0, the field would
  // favour the unsigned overload of Writer::number and the 0 the signed one, and the call would be
  // ambiguous.
  SCC_TRY(io.number("available_action_fields", r.available_action_fields, Rule::kLenient, 0u));
  return io.list("commands", r.commands);
}

template <class Io, class R>
int32_t members(Io& io, R& r)
  requires std::is_same_v<std::remove_const_t<R>, S::SUrlBuilding>
{
  SCC_TRY(io.flag("build_as_url", r.build_as_url));
  SCC_TRY(io.flag("use_user_info", r.use_user_info));
  SCC_TRY(io.text("scheme", r.scheme));
  SCC_TRY(io.text("encrypted_scheme", r.encrypted_scheme));
  return io.text("path_format", r.path_format);
}

template <class Io, class R>
int32_t members(Io& io, R& r)
  requires std::is_same_v<std::remove_const_t<R>, S::SDatabaseHandling>
{
  SCC_TRY(io.flag("use_database", r.use_database));
  SCC_TRY(io.flag("use_database_type", r.use_database_type));
  // kOptional accepts only absence: a file without these two attributes gets false and 0, while
  // malformed text in either of them fails the read.
  SCC_TRY(io.flag("db_without_lead_path_sep", r.db_without_lead_path_sep, Rule::kOptional, false));
  return io.number("protected_path_steps", r.protected_path_steps, Rule::kOptional, 0);
}

template <class Io, class R>
int32_t members(Io& io, R& r)
  requires std::is_same_v<std::remove_const_t<R>, S::SPathConstruction>
{
  SCC_TRY(io.number("available_fields", r.available_fields));
  SCC_TRY(io.number("available_scc_actions", r.available_scc_actions));
  SCC_TRY(io.number("fs_capabilities", r.fs_capabilities));
  SCC_TRY(io.child("command_path", r.command_path));
  SCC_TRY(io.child("url", r.url));
  return io.child("defaults", r.defaults);
}

template <class Io, class R>
int32_t members(Io& io, R& r)
  requires std::is_same_v<std::remove_const_t<R>, S::SToolBehaviour>
{
  SCC_TRY(io.text("command_common", r.command_common));
  SCC_TRY(io.list("flags", r.flags));
  SCC_TRY(io.child("environment", r.environment));
  SCC_TRY(io.child("pre_command", r.pre_command));
  SCC_TRY(io.dictionary("commands", r.commands));
  // Keyed by scheme, which apply_derived_schemes relies on when it looks up a base construction.
  return io.dictionary("path_constructions", r.path_constructions);
}

// Visits every text of a record and those of its children, looking for a
// word (the site defaults hold values, never templates: not visited).
class WordFinder {
 public:
  explicit WordFinder(const wxString& word) : m_word(word) {}

  bool found() const { return m_found; }

  int32_t text(const char*, const wxString& value, Rule = Rule::kRequired) {
    // This is a case-sensitive substring search, so a word is also found inside a longer one:
    // "dir" matches "temp_dir". Once set, the mark stays set for the rest of the walk.
    m_found = m_found || value.find(m_word) != wxString::npos;
    return 0;
  }
  int32_t flag(const char*, bool, Rule = Rule::kRequired, bool = false) { return 0; }
  int32_t number(const char*, int32_t, Rule = Rule::kRequired, int32_t = 0) { return 0; }
  int32_t number(const char*, uint32_t, Rule = Rule::kRequired, uint32_t = 0) { return 0; }
  int32_t character(const char*, uint16_t) { return 0; }
  int32_t unstored_number(const char*, int32_t, int32_t) { return 0; }
  template <class T>
  int32_t unstored_child(const char*, const T& value) {
    // Writer skips such a child, but it can hold a template and so has to be searched.
    return visit(value);
  }
  template <class T>
  int32_t child(const char*, const T& value) {
    return visit(value);
  }
  template <class T>
  int32_t list(const char*, const std::vector<T>& values) {
    for (const T& value : values) SCC_TRY(visit(value));
    return 0;
  }
  int32_t list(const char* name, const std::vector<wxString>& values) {
    for (const wxString& value : values) SCC_TRY(text(name, value));
    return 0;
  }
  template <class T>
  int32_t dictionary(const char*, const std::map<std::string, T>& values) {
    // Only the values are searched, not the keys.
    for (const auto& entry : values) SCC_TRY(visit(entry.second));
    return 0;
  }

 private:
  template <class T>
  int32_t visit(const T& value) {
    // The choice is made at compile time, because these two types have no `members` template to
    // call. Of a stream encoding, use_utf_if is the only text that is expanded as a template.
    if constexpr (std::is_same_v<T, S::SSiteDefinition>) {
      return 0;
    } else if constexpr (std::is_same_v<T, S::SStreamEncoding>) {
      return text("use_utf_if", value.use_utf_if);
    } else {
      return members(*this, value);
    }
  }

  wxString m_word;
  bool m_found = false;
};

// The type of out selects the `members` overload. An element that cannot be opened is an error
// here, so optional children go through Reader::find first.
template <class R>
int32_t read_members(XmlSerializer& s, Node* parent, const QelDescStr& name, R& out) {
  Node* node = nullptr;
  SCC_TRY(s.open_element(parent, name, &node));
  Reader io(s, node);
  return members(io, out);
}

template <class R>
int32_t write_members(XmlSerializer& s, Node* parent, const QelDescStr& name, const R& value, bool as_text) {
  Node* node = nullptr;
  SCC_TRY(s.begin_element(parent, name, &node));
  Writer io(s, node, as_text);
  return members(io, value);
}

}  // namespace

// A site definition reads and writes itself. These two overloads give it the same call form as the
// other records, so Reader::child and Writer::child need no special case.
int32_t read_record(XmlSerializer& s, Node* parent, const QelDescStr& name, S::SSiteDefinition& out) {
  return out.read(s, parent, name);
}

int32_t write_record(XmlSerializer& s, Node* parent, const QelDescStr& name, const S::SSiteDefinition& value,
                     bool as_text) {
  return value.write(s, parent, name, as_text);
}

// The stream encodings are read by name (the writer of commands never
// writes them; this one serves a record written alone).
int32_t read_record(XmlSerializer& s, Node* parent, const QelDescStr& name, S::SStreamEncoding& out) {
  Node* node = nullptr;
  SCC_TRY(s.open_element(parent, name, &node));
  Reader io(s, node);
  // Present: a missing system_encoding means the named encoding.
  SCC_TRY(io.number("system_encoding", out.system_encoding, Rule::kLenient, 0));
  wxString encoding;
  SCC_TRY(io.text("encoding", encoding, Rule::kLenient));
  // A missing or empty name gives the unspecified encoding; only a real name is looked up.
  out.encoding = encoding.empty() ? QelEncoding::unspecified : QelMbcsTool::find_encoding_by_name(desc(encoding));
  return io.text("use_utf_if", out.use_utf_if, Rule::kLenient);
}

int32_t write_record(XmlSerializer& s, Node* parent, const QelDescStr& name, const S::SStreamEncoding& value,
                     bool as_text) {
  Node* node = nullptr;
  SCC_TRY(s.begin_element(parent, name, &node));
  Writer io(s, node, as_text);
  SCC_TRY(io.number("system_encoding", value.system_encoding));
  // Unspecified is written as an empty name, which the reader above turns back into unspecified.
  const std::string encoding =
      value.encoding == QelEncoding::unspecified ? std::string() : QelMbcsTool::get_encoding_name(value.encoding);
  SCC_TRY(io.text("encoding", wxString::FromUTF8(encoding)));
  return io.text("use_utf_if", value.use_utf_if);
}

// Gives one record type its pair of functions. They are plain overloads selected by the record's
// type, which is how Reader and Writer reach nested records. A new record type needs a `members`
// template and a line in the list below.
#define SCC_RECORD_IO_BODY(Type)                                                                               \
  int32_t read_record(XmlSerializer& s, Node* parent, const QelDescStr& name, S::Type& out) {                  \
    return read_members(s, parent, name, out);                                                                 \
  }                                                                                                            \
  int32_t write_record(XmlSerializer& s, Node* parent, const QelDescStr& name, const S::Type& value,           \
                       bool as_text) {                                                                         \
    return write_members(s, parent, name, value, as_text);                                                     \
  }
SCC_RECORD_IO_BODY(SSchemeInfo)
SCC_RECORD_IO_BODY(SToolInfo)
SCC_RECORD_IO_BODY(SDescription)
SCC_RECORD_IO_BODY(SFlagConstruction)
SCC_RECORD_IO_BODY(SFlag)
SCC_RECORD_IO_BODY(SEnvironmentPatch)
SCC_RECORD_IO_BODY(SCommand)
SCC_RECORD_IO_BODY(SCommandValidity)
SCC_RECORD_IO_BODY(SCommandBehaviour)
SCC_RECORD_IO_BODY(SUrlBuilding)
SCC_RECORD_IO_BODY(SDatabaseHandling)
SCC_RECORD_IO_BODY(SPathConstruction)
SCC_RECORD_IO_BODY(SToolBehaviour)
#undef SCC_RECORD_IO_BODY

int32_t read_definitions(XmlSerializer& s, Node* element, DefinitionSet& out) {
  // The element is already open, so its children are read directly. The description is required,
  // while a missing "behaviours" container gives an empty map. On failure, out keeps what was read
  // up to then.
  Reader io(s, element);
  SCC_TRY(io.child("description", out.description));
  return io.dictionary("behaviours", out.behaviours);
}

int32_t write_definitions(XmlSerializer& s, Node* element, const DefinitionSet& set, bool as_text) {
  Writer io(s, element, as_text);
  SCC_TRY(io.child("description", set.description));
  return io.dictionary("behaviours", set.behaviours);
}

// Gives each derived scheme a copy of its base scheme's path construction, with the command
// schemes of its own entry. An entry with scheme "b", handled_as_scheme "a" and command_scheme "c"
// sets constructions["b"] to constructions["a"] and then its command_path.scheme to "c". What was
// stored under "b" is replaced. Entries are taken in list order, so "b" can itself serve as a base
// only for entries after it.
void apply_derived_schemes(DefinitionSet& set) {
  for (const S::SSchemeInfo& entry : set.description.schemes) {
    if (entry.handled_as_scheme.empty()) continue;
    // operator[] adds what is missing: an unknown tool gets an empty behaviour here, and an
    // unknown base scheme an empty construction on the next line.
    auto& constructions = set.behaviours[entry.tool_id.utf8_string()].path_constructions;
    const S::SPathConstruction base = constructions[entry.handled_as_scheme.utf8_string()];
    S::SPathConstruction& derived = constructions[entry.scheme.utf8_string()];
    derived = base;
    derived.command_path.scheme = entry.command_scheme;
    derived.command_path.encrypted_scheme = entry.command_encrypted_scheme;
  }
}

bool behaviour_mentions(const S::SToolBehaviour& behaviour, const wxString& word) {
  // The finder descends into child records, so nested commands and path constructions count as
  // well. The code of the walk can be dropped because WordFinder's methods return nothing but 0.
  WordFinder finder(word);
  (void)members(finder, behaviour);
  return finder.found();
}

// The first definition wins: emplace does nothing for a tool_id that is already in the map, so a
// behaviour is taken over whole or not at all and is never mixed with another.
void merge_definitions(DefinitionSet& into, const DefinitionSet& from) {
  into.description.merge(from.description);
  for (const auto& [tool_id, behaviour] : from.behaviours) into.behaviours.emplace(tool_id, behaviour);
}

// Only the behaviours are moved; the description is merged by copying. The find before emplace
// matters, since emplace may move the behaviour into a new node before it sees that the key is
// taken. Afterwards, from holds moved-from behaviours and should not be read.
void merge_definitions(DefinitionSet& into, DefinitionSet&& from) {
  into.description.merge(from.description);
  // A behaviour moves over whole (its templates are not copied); one whose
  // tool is there already stays behind, as above.
  for (auto& [tool_id, behaviour] : from.behaviours)
    if (into.behaviours.find(tool_id) == into.behaviours.end()) into.behaviours.emplace(tool_id, std::move(behaviour));
}

#undef SCC_TRY

}  // namespace scc

// Defines the wxWidgets run-time class information without a function to create objects, as suits
// a class that cannot be instantiated.
wxIMPLEMENT_ABSTRACT_CLASS(IQxFSCliScc, wxObject);

// --- queries ---

namespace {

// A null list means no restriction, whereas an empty list means that no tool is active.
bool active(const IQxFSCliScc::ToolList* tools, const wxString& tool_id) {
  if (!tools) return true;
  for (const wxString& tool : *tools) {
    if (tool == tool_id) return true;
  }
  return false;
}

}  // namespace

// Picks the active tool with the highest priority among those that serve the scheme, compared with
// case. Only a strictly higher priority replaces the choice: with 5, 9 and 9 the second tool is
// the answer. The comparison starts from 0, so a tool needs a priority of at least 1 to be chosen.
// An entry whose tool_id is not in tools is passed over, and an empty answer means that no tool
// was found.
wxString IQxFSCliScc::SDescription::choose_tool_for_scheme(const wxString& scheme, const ToolList* active_tools) const {
  wxString best;
  uint32_t best_priority = 0;
  for (const SSchemeInfo& entry : schemes) {
    if (entry.scheme != scheme || !active(active_tools, entry.tool_id)) continue;
    const SToolInfo* tool = find_tool(entry.tool_id);
    if (tool && tool->priority > best_priority) {
      best_priority = tool->priority;
      best = entry.tool_id;
    }
  }
  return best;
}

wxString IQxFSCliScc::SDescription::choose_tool_for_url(const VqUri& url, const ToolList* active_tools) const {
  // The scheme is whatever wxURI parses from the url's display text, and it is then matched
  // exactly.
  return choose_tool_for_scheme(wxURI(url.display_text()).GetScheme(), active_tools);
}

bool IQxFSCliScc::SDescription::has_scheme(const wxString& scheme, const ToolList* active_tools) const {
  for (const SSchemeInfo& entry : schemes) {
    // Ignores case, unlike the exact comparison in choose_tool_for_scheme, and does not ask
    // whether the tool is listed in tools.
    if (entry.scheme.IsSameAs(scheme, false) && active(active_tools, entry.tool_id)) return true;
  }
  return false;
}

bool IQxFSCliScc::SDescription::has_scheme_for_tool(const wxString& scheme, const wxString& tool_id) const {
  for (const SSchemeInfo& entry : schemes) {
    if (entry.scheme == scheme && entry.tool_id == tool_id) return true;
  }
  return false;
}

// The first match wins, so after a merge the tool that was there before is found. The pointer goes
// into the tools vector and is invalid once that vector grows, as merge can make it do.
const IQxFSCliScc::SToolInfo* IQxFSCliScc::SDescription::find_tool(const wxString& tool_id) const {
  for (const SToolInfo& tool : tools) {
    if (tool.tool_id == tool_id) return &tool;
  }
  return nullptr;
}

void IQxFSCliScc::SDescription::merge(const SDescription& other) {
  for (const SSchemeInfo& entry : other.schemes) {
    bool present = false;
    // Entries are compared whole, not by their id: a tool with a known tool_id but another label
    // is appended as a second entry. The search covers what this loop has just added, so repeats
    // within other are dropped as well.
    for (const SSchemeInfo& mine : schemes) present = present || mine == entry;
    if (!present) schemes.push_back(entry);
  }
  for (const SToolInfo& entry : other.tools) {
    bool present = false;
    for (const SToolInfo& mine : tools) present = present || mine == entry;
    if (!present) tools.push_back(entry);
  }
}

uint32_t IQxFSCliScc::SStreamEncoding::choose_encoding(const scc::MacroDictionary& macros) const {
  // The condition comes before both other settings: if its template expands to any text at all,
  // the stream is UTF-8. An empty expansion or a failed one counts as "no", which is why the error
  // description is cleared and the choice goes on below.
  if (!use_utf_if.empty()) {
    std::string expanded;
    if (scc::expand_template(macros, use_utf_if.utf8_string(), expanded) == 0 && !expanded.empty()) {
      return QelEncoding::utf8;
    }
    QelError::clear_thread_description();
  }
  // The OEM and ANSI code pages are both the locale's codeset here.
  if (system_encoding == 1 || system_encoding == 2) return platform::ansi_code_page();
  // Any system_encoding other than 1 and 2 ends here, including the 0 that a missing attribute
  // gives. The result may then be the unspecified encoding.
  return encoding;
}

wxString IQxFSCliScc::SActionInfo::get_command_name() const {
  // A nonzero fs_command takes precedence over action; 0 means that there is none.
  if (fs_command != 0) return wxString::FromUTF8(std::string(vfs_fs_command_name(fs_command)));
  return wxString::FromUTF8(std::string(vfs_scc_action_name(action)));
}
