#include "documents/doc_folder_text_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "xml/xmlite_text.h"

namespace {

const char* role_name(std::string_view role) {
  if (role == "ancestor" || role == "0") return "Ancestor";
  if (role == "left" || role == "1") return "Left";
  return "Right";
}

int32_t source_of(std::string_view kind) {
  if (kind == "ancestor") return 0;
  if (kind == "left") return 1;
  if (kind == "right") return 2;
  return -1;
}

std::string_view attribute(const QxFolderTextReport::Attributes& attributes, std::string_view name, bool& found) {
  for (const auto& [key, value] : attributes)
    if (key == name) {
      found = true;
      return value;
    }
  found = false;
  return {};
}

// An attribute as XPath's number() reads it: optional XML spaces, an
// optional minus, digits with at most one point; anything else is NaN.
double xpath_number(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  bool any = false, point = false;
  for (const char c : digits) {
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      any = true;
    } else {
      return std::nan("");
    }
  }
  if (!any) return std::nan("");
  return std::strtod(std::string(text).c_str(), nullptr);
}

// A name or path as a report line holds it: as it is (diff -rq prints
// names so) unless it holds a line break, which would split the line or
// make one up; such a text is written in C quotes, as diff quotes a path
// in a patch's headers and its "diff -r" lines: the whole path, a
// backslash, a quote and the controls escaped (by letter where C has one,
// else in octal), and the bytes from 0x80 in octal; DEL stays as it is.
std::string line_safe(const std::string& name) {
  if (name.find_first_of("\n\r") == std::string::npos) return name;
  std::string out = "\"";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (byte < 0x20 || byte >= 0x80) {
          char octal[8];
          std::snprintf(octal, sizeof octal, "\\%03o", byte);
          out += octal;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

void QxFolderTextReport::start_element(std::string_view name, const Attributes& attributes, bool in_namespace) {
  if (m_refused) return;
  if (in_namespace) {
    m_refused = true;
    return;
  }
  const size_t depth = m_path.size();
  bool found = false;
  if (depth == 0) {
    const std::string_view type = attribute(attributes, "object-type", found);
    if (name != "comparison-export" || !found || type != "folder") {
      m_refused = true;
      return;
    }
    m_root_seen = true;
    m_title = std::string(attribute(attributes, "title", found));
    m_date = std::string(attribute(attributes, "date", found));
  } else if (depth == 1) {
    if (name == "details") m_has_details = true;
    if (name == "statistics") m_has_statistics = true;
  } else if (m_path[1] == "metadata") {
    if (depth == 2) {
      m_sources.push_back(Source{std::string(name), false, std::string()});
    } else if (depth == 3 && name == "url" && !m_sources.empty() && !m_sources.back().has_url) {
      const std::string_view url = attribute(attributes, "url", found);
      if (found) {
        m_sources.back().has_url = true;
        m_sources.back().url = std::string(url);
      }
    }
  } else if (m_path[1] == "details") {
    const bool under_item = m_path.back() == "item" && !m_items.empty();
    if (name == "in-error" && depth >= 3 && m_path[depth - 2] == "item" && !m_items.empty() &&
        !m_items.back().decided && !m_items.back().sides.empty() &&
        m_items.back().sides.back().kind == m_path.back()) {
      // A side's error: the listing error's code marks a folder that could
      // not be listed.
      const std::string_view code = attribute(attributes, "code", found);
      if (found && xpath_number(code) == 1115) m_items.back().sides.back().unlisted = true;
    } else if (name == "item") {
      // An item within an open item, even below another element of it:
      // the open item's path is a part of the new one's, so its sides are
      // all known by now (a side coming later declines the report).
      if (!m_items.empty() && !m_items.back().decided) decide(m_items.back());
      Item item;
      item.parent_is_item = under_item;
      if (!m_spare_sides.empty()) {
        item.sides = std::move(m_spare_sides.back());
        m_spare_sides.pop_back();
      }
      m_items.push_back(std::move(item));
    } else if (under_item && source_of(name) >= 0) {
      Item& item = m_items.back();
      // The stylesheet reads the item's sides wherever they stand; this
      // writer only before its children.
      if (item.decided) {
        m_refused = true;
        return;
      }
      Side side;
      side.kind = std::string(name);
      side.filename = std::string(attribute(attributes, "filename", side.has_filename));
      side.is_folder = std::string(attribute(attributes, "is-folder", side.has_is_folder));
      bool typed = false;
      side.file_type = std::string(attribute(attributes, "file-type", typed));
      side.diff_count = std::string(attribute(attributes, "diff-count", side.has_diff_count));
      side.status = std::string(attribute(attributes, "status", found));
      if (!found) side.status.clear();
      side.has_status = found;
      if (side.has_is_folder && side.is_folder == "yes") {
        if (side.kind == "left") item.left_folder_yes = true;
        if (side.kind == "right") item.right_folder_yes = true;
      }
      item.sides.push_back(std::move(side));
    }
  } else if (m_path[1] == "statistics") {
    const auto add = [&](const char* key, double& sum) {
      const std::string_view value = attribute(attributes, key, found);
      if (found) sum += xpath_number(value);
    };
    if (depth == 2 && name == "all") {
      m_alls.emplace_back();
      m_pair = nullptr;
    } else if (depth == 3 && m_path[2] == "all" && !m_alls.empty()) {
      All& all = m_alls.back();
      if (name == "pair") {
        all.pairs.emplace_back();
        all.pairs.back().roles = std::string(attribute(attributes, "roles", found));
        m_pair = &all.pairs.back();
      } else if (name == "granularity") {
        const std::string_view type = attribute(attributes, "type", found);
        if (found && type == "files") {
          static const char* const kKeys[7] = {"changed",     "inserted", "deleted", "unchanged",
                                                "conflicting", "inerror",  "unknown"};
          for (int key = 0; key < 7; ++key) add(kKeys[key], all.files[key]);
        } else if (found && type == "folders") {
          add("count", all.folders);
        }
      }
    } else if (depth == 4 && m_path[2] == "all" && m_path[3] == "pair" && m_pair && name == "granularity") {
      const std::string_view type = attribute(attributes, "type", found);
      if (found && type == "files") {
        static const char* const kKeys[4] = {"changed", "inserted", "deleted", "unchanged"};
        for (int key = 0; key < 4; ++key) add(kKeys[key], m_pair->files[key]);
      }
    }
  }
  m_path.emplace_back(name);
}

void QxFolderTextReport::end_element() {
  if (m_refused || m_path.empty()) return;
  if (m_path.size() >= 2 && m_path[1] == "details" && m_path.back() == "item" && !m_items.empty()) {
    if (!m_items.back().decided) decide(m_items.back());
    std::vector<Side>& sides = m_items.back().sides;
    sides.clear();
    m_spare_sides.push_back(std::move(sides));
    m_items.pop_back();
  }
  if (m_path.size() == 3 && m_path[1] == "statistics" && m_path[2] == "all") m_pair = nullptr;
  if (m_path.size() == 4 && m_path[3] == "pair") m_pair = nullptr;
  m_path.pop_back();
}

void QxFolderTextReport::add_path(std::string& line, int32_t source, bool parent_only) const {
  // NUL, the source's digit, the names, NUL: finish puts the source's URL
  // in front and writes the path (names hold no NUL: the text leaves it out).
  line += '\0';
  line += static_cast<char>('0' + source);
  const size_t count = parent_only ? m_items.size() - 1 : m_items.size();
  for (size_t index = 0; index < count; ++index) {
    line += '/';
    for (const Side& side : m_items[index].sides)
      if (side.has_filename) {
        line += side.filename;
        break;
      }
  }
  line += '\0';
}

void QxFolderTextReport::decide(Item& item) {
  item.decided = true;
  // Below a folder that could not be listed on the left or the right,
  // nothing is known of that side: no line (its items would all read as on
  // the other side only). An ancestor not listed changes no line.
  if (item.parent_is_item && m_items.size() >= 2)
    for (const Side& side : m_items[m_items.size() - 2].sides)
      if (side.unlisted && (side.kind == "left" || side.kind == "right")) return;
  decide_line(item);
  // A folder that could not be listed says so where its content would
  // have been read: a folder on both sides. One on a side only, or against
  // a file, has its line already and nothing of its content is told.
  if (!item.left_folder_yes || !item.right_folder_yes) return;
  for (const Side& side : item.sides)
    if (side.unlisted && side.has_filename && (side.kind == "left" || side.kind == "right")) {
      m_body += "Folder ";
      add_path(m_body, source_of(side.kind), false);
      m_body += " could not be listed\n";
    }
}

void QxFolderTextReport::decide_line(const Item& item) {
  std::vector<const Side*> left, right;
  for (const Side& side : item.sides) {
    if (!side.has_filename) continue;
    if (side.kind == "left") left.push_back(&side);
    if (side.kind == "right") right.push_back(&side);
  }
  // Items are decided in the order they start (an item before the first
  // of its children), so each line goes at the end of the text.
  std::string& line = m_body;
  const auto text = [&line](const std::string& value) { line += value; };
  const auto any_folder = [](const std::vector<const Side*>& sides, const char* value) {
    for (const Side* side : sides)
      if (side->has_is_folder && side->is_folder == value) return true;
    return false;
  };
  const size_t present = left.size() + right.size();
  if (present == 1) {
    const Item* parent = item.parent_is_item && m_items.size() >= 2 ? &m_items[m_items.size() - 2] : nullptr;
    if (parent && !(parent->left_folder_yes && parent->right_folder_yes)) return;
    text("Only in ");
    add_path(line, left.empty() ? 2 : 1, true);
    text(": " + line_safe((left.empty() ? right.front() : left.front())->filename) + "\n");
    return;
  }
  if (present != 2) return;
  bool kinds_differ = false, special = false, differs = false;
  for (const Side* a : left)
    for (const Side* b : right)
      if ((a->has_is_folder && b->has_is_folder && a->is_folder != b->is_folder) || a->file_type != b->file_type)
        kinds_differ = true;
  for (const Side& side : item.sides)
    if (side.kind == "left" || side.kind == "right") {
      if (!side.file_type.empty()) special = true;
      if (side.has_status && side.status == "difference") differs = true;
    }
  // Two sides of different kinds, or two fifos, sockets or devices that
  // differ: named by their kinds, as diff names them.
  if (kinds_differ || (special && differs)) {
    const auto kind = [&](const std::vector<const Side*>& sides) {
      if (any_folder(sides, "yes")) return std::string("directory");
      for (const Side* side : sides)
        if (!side->file_type.empty()) return side->file_type;
      return std::string("regular file");
    };
    text("File ");
    add_path(line, 1, false);
    text(" is a " + kind(left) + " while file ");
    add_path(line, 2, false);
    text(" is a " + kind(right) + "\n");
    return;
  }
  if (!any_folder(left, "no")) return;
  std::string first_count;
  for (const Side* side : left)
    if (side->has_diff_count) {
      first_count = side->diff_count;
      break;
    }
  const char* ending = nullptr;
  if (first_count.find("error") != std::string::npos) {
    ending = " could not be compared\n";
  } else {
    for (const Side& side : item.sides)
      if ((side.kind == "left" || side.kind == "right") && side.has_status && side.status == "difference")
        ending = " differ\n";
  }
  if (!ending) return;
  text("Files ");
  add_path(line, 1, false);
  text(" and ");
  add_path(line, 2, false);
  text(ending);
}

void QxFolderTextReport::add_number(std::string& text, double value) {
  // Whole numbers of an int's range print as XPath prints them; anything
  // else (fractions, and numbers the processor writes with an exponent) is
  // the stylesheet's to print.
  if (!std::isfinite(value) || value != std::floor(value) || value >= 2147483647.0 || value <= -2147483648.0) {
    m_refused = true;
    return;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.0f", value == 0 ? 0.0 : value);
  text += buffer;
}

std::string QxFolderTextReport::source_url(int32_t source) const {
  static const char* const kKinds[3] = {"ancestor", "left", "right"};
  for (const Source& candidate : m_sources)
    if (candidate.kind == kKinds[source] && candidate.has_url) return candidate.url;
  return std::string();
}

bool QxElementTextReport::finish(const std::function<void(std::string_view)>& write) {
  std::string text;
  if (!finish(text)) return false;
  write(text);
  return true;
}

bool QxFolderTextReport::finish(std::string& text) {
  text.clear();
  std::string made;
  if (!finish([&made](std::string_view piece) { made.append(piece); })) return false;
  text = std::move(made);
  return true;
}

bool QxFolderTextReport::finish(const std::function<void(std::string_view)>& write) {
  if (m_refused || !m_root_seen || !m_path.empty()) return false;
  // The statistics first: a count this writer does not print refuses the
  // report before any of its text goes out.
  std::string tail;
  if (m_has_statistics) {
    tail += '\n';
    for (const All& all : m_alls) {
      for (const Pair& pair : all.pairs) {
        const size_t comma = pair.roles.find(',');
        const std::string before = comma == std::string::npos ? std::string() : pair.roles.substr(0, comma);
        const std::string after = comma == std::string::npos ? std::string() : pair.roles.substr(comma + 1);
        tail += std::string("Items ") + role_name(before) + " / " + role_name(after) + ": ";
        add_number(tail, pair.files[0]);
        tail += " changed, ";
        add_number(tail, pair.files[1]);
        tail += " inserted, ";
        add_number(tail, pair.files[2]);
        tail += " deleted, ";
        add_number(tail, pair.files[3]);
        tail += " unchanged\n";
      }
      static const char* const kWords[7] = {" changed, ",     " inserted, ", " deleted, ",     " identical, ",
                                            " in conflict, ", " in error, ", " not compared\n"};
      tail += "All items: ";
      for (int key = 0; key < 7; ++key) {
        add_number(tail, all.files[key]);
        tail += kWords[key];
      }
      tail += "Folders: ";
      add_number(tail, all.folders);
      tail += '\n';
    }
  }
  if (m_refused) return false;
  // Then the text in pieces of about 64 KiB: the title, the sources, the
  // items' lines with each source's URL in its place, the statistics.
  constexpr size_t kPiece = 64 * 1024;
  // A title holding a line break is quoted as a path is: it cannot make
  // up a line of the report.
  std::string piece = m_title.empty() ? std::string("Comparison report") : line_safe(m_title);
  piece += " (" + m_date + ")\n";
  for (const char* kind : {"ancestor", "left", "right"})
    for (const Source& source : m_sources)
      if (source.kind == kind) piece += std::string(role_name(kind)) + ": " + line_safe(source.url) + "\n";
  if (m_has_details) {
    piece += '\n';
    const std::string urls[3] = {source_url(0), source_url(1), source_url(2)};
    const std::string& line = m_body;
    for (size_t at = 0; at < line.size(); ++at) {
      if (line[at] != '\0' || at + 1 == line.size() || line[at + 1] < '0' || line[at + 1] > '2') {
        piece += line[at];
      } else {
        // A path is quoted whole, its URL with it, as diff quotes one.
        const size_t names = at + 2, end = std::min(line.find('\0', names), line.size());
        const std::string& url = urls[line[at + 1] - '0'];
        const std::string_view rest(line.data() + names, end - names);
        if (url.find_first_of("\n\r") == std::string::npos && rest.find_first_of("\n\r") == std::string::npos)
          (piece += url) += rest;
        else
          piece += line_safe(url + std::string(rest));
        at = end;
      }
      if (piece.size() >= kPiece) {
        write(piece);
        piece.clear();
      }
    }
  }
  piece += tail;
  write(piece);
  return true;
}

// --- elements straight from the serializer ------------------------------------------------------

namespace {

// The longest attribute value the reader takes without its "huge" option.
constexpr size_t kLongestValue = 10000000;

// One code point of UTF-8 at text[at] (advancing at); false for bytes that
// are no UTF-8 or a character XML does not allow (with controls, the C0
// controls are allowed: a text that no XML stands between can hold them).
bool next_xml_char(const std::string& text, size_t& at, bool controls) {
  const auto byte = [&](size_t index) { return static_cast<unsigned char>(text[index]); };
  const unsigned char lead = byte(at);
  uint32_t code = 0;
  size_t length = 1;
  if (lead < 0x80) {
    code = lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    code = lead & 0x1Fu, length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    code = lead & 0x0Fu, length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    code = lead & 0x07u, length = 4;
  } else {
    return false;
  }
  if (text.size() - at < length) return false;
  for (size_t index = 1; index < length; ++index) {
    const unsigned char next = byte(at + index);
    if ((next & 0xC0) != 0x80) return false;
    code = (code << 6) | (next & 0x3Fu);
  }
  static const uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[length] || code > 0x10FFFF) return false;
  at += length;
  if (code == 0x9 || code == 0xA || code == 0xD) return true;
  if (code < 0x20) return controls && code != 0;
  if (code >= 0xD800 && code <= 0xDFFF) return false;
  // U+FFFE and U+FFFF are no XML characters either, but valid UTF-8 in a
  // name, which the text prints as it is.
  return controls || (code != 0xFFFE && code != 0xFFFF);
}

}  // namespace

bool QxFolderTextReportObserver::take(const QelDescStr& text, std::string& out, bool as_value) {
  if (text.is_empty()) {
    out.clear();
    return true;
  }
  const QelDescStr bytes = XMLite::detail::scans_as_ascii(text.get_encoding()) ? text : XMLite::detail::to_utf8(text);
  return take(std::string_view(reinterpret_cast<const char*>(bytes.get_data()), bytes.byte_length()), out, as_value);
}

bool QxFolderTextReportObserver::take(std::string_view bytes, std::string& out, bool as_value) {
  out.clear();
  // The text leaves NUL out; a value's tabs and line ends are written as
  // references, which a reader reads back as they were.
  if (bytes.find('\0') == std::string_view::npos) {
    out.assign(bytes);
  } else {
    out.reserve(bytes.size());
    for (const char c : bytes)
      if (c != '\0') out += c;
  }
  // A value holds the C0 controls a name may hold (the text prints them as
  // they are, as diff does; XML could not hold them, so no reader of a
  // report's XML ever sees them).
  for (size_t at = 0; at < out.size();)
    if (!next_xml_char(out, at, as_value)) return false;
  return !as_value || out.size() <= kLongestValue;
}

namespace {

bool plain_name(const std::string& name) {
  return !name.empty() && name.find(':') == std::string::npos && name != "xmlns";
}

}  // namespace

void QxFolderTextReportObserver::start_element(const XmlSerializer::Node& element) {
  if (m_report.refused()) return;
  if (!take(element.name, m_name, false) || !plain_name(m_name)) {
    m_report.refuse();
    return;
  }
  size_t count = 0;
  for (const XMLite::Attribute& attribute : element.attributes) {
    if (m_keys.size() <= count) {
      m_keys.emplace_back();
      m_values.emplace_back();
    }
    if (!take(attribute.name, m_keys[count], false) || !take(attribute.value, m_values[count], true)) {
      m_report.refuse();
      return;
    }
    ++count;
  }
  start_taken(count);
}

void QxFolderTextReportObserver::leaf_element(std::string_view name, const XmlSerializer::LeafAttribute* attributes,
                                              size_t count) {
  if (m_report.refused()) return;
  if (!take(name, m_name, false) || !plain_name(m_name)) {
    m_report.refuse();
    return;
  }
  if (m_keys.size() < count) {
    m_keys.resize(count);
    m_values.resize(count);
  }
  for (size_t index = 0; index < count; ++index)
    if (!take(attributes[index].name, m_keys[index], false) || !take(attributes[index].value, m_values[index], true)) {
      m_report.refuse();
      return;
    }
  start_taken(count);
  m_report.end_element();
}

void QxFolderTextReportObserver::start_taken(size_t count) {
  for (size_t index = 0; index < count; ++index) {
    if (!plain_name(m_keys[index])) {
      m_report.refuse();
      return;
    }
    for (size_t before = 0; before < index; ++before)
      if (m_keys[before] == m_keys[index]) {
        m_report.refuse();
        return;
      }
  }
  m_attributes.clear();
  for (size_t index = 0; index < count; ++index) m_attributes.emplace_back(m_keys[index], m_values[index]);
  m_report.start_element(m_name, m_attributes, false);
}

void QxFolderTextReportObserver::end_element(const XmlSerializer::Node& /*element*/) {
  m_report.end_element();
}

void QxFolderTextReportObserver::text(const XmlSerializer::Node& node) {
  if (m_report.refused()) return;
  if (!take(node.node_text(), m_name, false)) m_report.refuse();
}
