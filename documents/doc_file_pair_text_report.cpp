/*
 * Gathers the facts for a plain-text report from a stream of element starts and ends, then writes
 * the text in one go. The path of open elements tells each start its depth and ancestors; elements
 * at places of no interest are only pushed and popped. Sources and pairs are appended when their
 * element starts, and deeper elements fill in the last one appended. Once the report is refused,
 * further starts and ends are ignored and finish returns false with an empty text. Finish must
 * come after the root has been closed.
 */
#include "documents/doc_file_pair_text_report.h"

namespace {

// The first match wins. The result is a view into the attributes, so callers copy what they keep,
// and an absent attribute stays distinct from an empty one.
std::optional<std::string_view> attribute(const QxElementTextReport::Attributes& attributes,
                                          std::string_view name) {
  for (const auto& [key, value] : attributes)
    if (key == name) return value;
  return std::nullopt;
}

// The stylesheet's "role-name".
std::string_view role_name(std::string_view role) {
  // Takes names and digits alike; whatever is neither ancestor nor left, the empty text included,
  // comes out as "Right".
  if (role == "ancestor" || role == "0") return "Ancestor";
  if (role == "left" || role == "1") return "Left";
  return "Right";
}

int source_kind(std::string_view name) {
  if (name == "ancestor") return 0;
  if (name == "left") return 1;
  if (name == "right") return 2;
  return -1;
}

// The first of each count given, as "$blocks/@changed" takes it.
void take_counts(std::array<std::optional<std::string>, 4>& counts,
                 const QxElementTextReport::Attributes& attributes) {
  static constexpr std::string_view kNames[4] = {"changed", "inserted", "deleted", "unchanged"};
  // Filled slots are left alone, so later elements only complete the set: changed="3", then
  // changed="5" inserted="1", gives 3 changed and 1 inserted.
  for (size_t index = 0; index < 4; ++index)
    if (!counts[index])
      if (const auto value = attribute(attributes, kNames[index])) counts[index] = std::string(*value);
}

void add_counts(std::string& text, std::string_view label, const std::array<std::optional<std::string>, 4>& counts) {
  static constexpr std::string_view kWords[4] = {" changed, ", " inserted, ", " deleted, ", " unchanged\n"};
  text += label;
  for (size_t index = 0; index < 4; ++index) {
    // The words are written even for a missing count, which just leaves its number out: "  Blocks:
    // 3 changed,  inserted, ".
    if (counts[index]) text += *counts[index];
    text += kWords[index];
  }
}

}  // namespace

void QxFilePairTextReport::start_element(std::string_view name, const Attributes& attributes, bool in_namespace) {
  if (m_refused) return;
  if (in_namespace) {
    refuse();
    return;
  }
  // The element itself is pushed only at the end, so this counts its ancestors: 0 for the root, 1
  // for its children.
  const size_t depth = m_path.size();
  if (depth == 0) {
    // One root, the export of a comparison of files as bytes.
    const auto type = attribute(attributes, "object-type");
    // A missing object-type equals neither text and is refused as well.
    if (m_root_seen || name != "comparison-export" || (type != "binary-file" && type != "eqtest-file")) {
      refuse();
      return;
    }
    m_root_seen = true;
    m_binary = type == "binary-file";
    if (const auto title = attribute(attributes, "title")) m_title = *title;
    if (const auto date = attribute(attributes, "date")) m_date = *date;
  } else if (depth == 1 && name == "details") {
    // Rows of text: the stylesheet's to write.
    refuse();
    return;
  } else if (depth == 2 && m_path[1] == "metadata") {
    // The source is recorded before any url is seen; without one its line is the bare label.
    if (const int kind = source_kind(name); kind >= 0) m_sources.push_back({kind, std::nullopt});
  } else if (depth == 3 && m_path[1] == "metadata" && source_kind(m_path[2]) >= 0 && name == "url") {
    // The last source is the open one, because the start of the parent, m_path[2], appended it.
    if (!m_sources.back().url)
      if (const auto url = attribute(attributes, "url")) m_sources.back().url = std::string(*url);
  } else if (depth == 3 && m_path[1] == "statistics" && m_path[2] == "all" && name == "pair") {
    Pair pair;
    if (const auto roles = attribute(attributes, "roles")) pair.roles = *roles;
    m_pairs.push_back(std::move(pair));
  } else if (depth == 4 && m_path[1] == "statistics" && m_path[2] == "all" && m_path[3] == "pair" &&
             name == "granularity") {
    Pair& pair = m_pairs.back();
    const auto type = attribute(attributes, "type");
    if (type == "files") {
      // Several "files" elements add up: once set, a flag stays set. Only the exact text "1"
      // counts.
      pair.identical = pair.identical || attribute(attributes, "unchanged") == "1";
      pair.different = pair.different || attribute(attributes, "changed") == "1";
    } else if (type == "byteblocks") {
      take_counts(pair.blocks, attributes);
    } else if (type == "bytes") {
      take_counts(pair.bytes, attributes);
    }
  }
  m_path.emplace_back(name);
}

void QxFilePairTextReport::end_element() {
  if (m_refused) return;
  // An end without a start means the stream is not balanced.
  if (m_path.empty()) {
    refuse();
    return;
  }
  m_path.pop_back();
}

bool QxFilePairTextReport::finish(std::string& text) {
  text.clear();
  if (m_refused || !m_root_seen || !m_path.empty()) return false;
  text += m_title.empty() ? std::string_view("Comparison report") : std::string_view(m_title);
  text += " (";
  text += m_date;
  text += ")\n";
  // One pass per kind puts ancestors first and keeps document order within a kind.
  for (int kind = 0; kind < 3; ++kind)
    for (const Source& source : m_sources) {
      if (source.kind != kind) continue;
      text += role_name(kind == 0 ? "0" : kind == 1 ? "1" : "2");
      text += ": ";
      if (source.url) text += *source.url;
      text += '\n';
    }
  for (const Pair& pair : m_pairs) {
    const std::string_view roles = pair.roles;
    // "left,right" splits at 4 into "left" and "right"; without a comma both names are looked up
    // as empty and give "Right".
    const size_t comma = roles.find(',');
    text += "Files ";
    text += role_name(comma == std::string_view::npos ? std::string_view() : roles.substr(0, comma));
    text += " / ";
    text += role_name(comma == std::string_view::npos ? std::string_view() : roles.substr(comma + 1));
    if (!m_binary) {
      text += pair.identical ? ": identical" : ": different";
      if (pair.bytes[0]) text += ", " + *pair.bytes[0] + " bytes changed";
      text += '\n';
      continue;
    }
    // Identical is tested first and so wins if both flags are set.
    text += pair.identical ? ": identical\n" : pair.different ? ": different\n" : ": not compared\n";
    add_counts(text, "  Blocks: ", pair.blocks);
    add_counts(text, "  Bytes: ", pair.bytes);
  }
  return true;
}
