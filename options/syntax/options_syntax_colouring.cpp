// Syntax colouring: reading "syntaxcolouring.xml" and the lookups over it.
#include "options/syntax/options_syntax_colouring.h"

#include <new>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_file_name.h"
#include "foundation/io/qel_text_stream.h"
#include "options/options_error_display.h"

namespace {

using Node = XmlSerializer::Node;

// Initial bucket counts of the three lookups.
constexpr uint32_t kStyleLabelBuckets = 11;
constexpr uint32_t kLexerBuckets = 28;
constexpr uint32_t kLanguageBuckets = 57;

const QelDescStr kRoot = QEL_STR(u"syntax-colouring");

}  // namespace

// --- the records -----------------------------------------------------------------------

int32_t read_syntax_keywords(XmlSerializer& serializer, Node* element, SQxSyntaxColouringKeywords& keywords) {
  return xml_members::read_record(serializer, element, QelDescStr(), keywords);
}

int32_t read_syntax_association(XmlSerializer& serializer, Node* element,
                                SQxSyntaxColouringAssociation& association) {
  return xml_members::read_record(serializer, element, QelDescStr(), association);
}

int32_t read_syntax_lexer(XmlSerializer& serializer, Node* element, SQxSyntaxColouringLexer& lexer) {
  return xml_members::read_record(serializer, element, QelDescStr(), lexer);
}

// --- the base: empty answers -----------------------------------------------------------

SQxSyntaxColouringOptions::~SQxSyntaxColouringOptions() = default;

void SQxSyntaxColouringOptions::get_styles(StyleRefList& out, const QelDescStr&) const { out.clear(); }
void SQxSyntaxColouringOptions::get_languages(LanguageList& out) const { out.clear(); }
const SQxSyntaxColouringOptions::StyleList* SQxSyntaxColouringOptions::get_language_styles(const QelDescStr&) const {
  return nullptr;
}
const SQxSyntaxColouringOptions::KeywordsList* SQxSyntaxColouringOptions::get_language_keywords(
    const QelDescStr&) const {
  return nullptr;
}
void SQxSyntaxColouringOptions::get_languages_for_file(const QelDescStr&, LanguageList& out) const { out.clear(); }
QelDescStr SQxSyntaxColouringOptions::get_lexer_name(const QelDescStr&) const { return QelDescStr(); }
bool SQxSyntaxColouringOptions::update_style(const SQxSyntaxColouringStyle&) { return false; }

// --- the application's ----------------------------------------------------------------

QxSyntaxColouringOptions::QxSyntaxColouringOptions()
    : m_styles_by_label(kStyleLabelBuckets),
      m_lexers_by_name(kLexerBuckets),
      m_associations_by_language(kLanguageBuckets) {}

QxSyntaxColouringOptions::~QxSyntaxColouringOptions() = default;

void QxSyntaxColouringOptions::set_file_names(const QelDescStr& program_folder, const QelDescStr& settings_folder) {
  auto in = [](const QelDescStr& folder) {
    if (folder.is_empty()) return QelDescStr();
    CQELFileName name(folder);
    if (!name.append_component(QEL_STR(kFileName))) throw std::bad_alloc();
    return name.get_path();
  };
  m_default_file = in(program_folder);
  m_user_file = in(settings_folder);
}

int32_t QxSyntaxColouringOptions::ensure_loaded() {
  if (m_loaded) return m_load_result;
  int32_t result = m_user_file.is_empty() ? QEL_ERR_NOT_FOUND : load(m_user_file);
  if (qel_is_error(result)) result = load(m_default_file);
  // Marked loaded only here: an exception out of a load (memory) leaves
  // the colouring unloaded, to be read afresh, never half-built and taken
  // for a success by the next call.
  m_loaded = true;
  m_load_result = result;
  return result;
}

void QxSyntaxColouringOptions::reset() {
  m_loaded = false;
  m_modified = false;
  m_load_result = 0;
  clear_lookups();
  m_lexers.clear();
}

void QxSyntaxColouringOptions::clear_lookups() {
  m_styles_by_label.remove_all();
  m_lexers_by_name.remove_all();
  m_associations_by_language.remove_all();
  m_matchers.clear();
}

int32_t QxSyntaxColouringOptions::load(const QelDescStr& file_name) {
  // The lookups point into the lexers: they go first, so that a second
  // load never leaves them pointing at lexers it dropped.
  clear_lookups();
  m_lexers.clear();
  // No name is no file, not the working folder's.
  if (file_name.is_empty())
    return QelError(QEL_ERR_NOT_FOUND, qel_translate(u"in QxSyntaxColouringOptions::load, no file name")).code();
  QelDescStr content;
  const QelError read = qel_read_text_file(file_name, content, QelEncoding::utf8, true);
  if (qel_is_error(read.code())) return read.code();
  // The parser carries bytes through as they are: a file that is not the
  // UTF text it claims to be is refused here, before any name or pattern
  // of it is converted.
  QelSavedError invalid;
  if (!content.check_utf(&invalid))
    return QelError(QEL_ERR_INVALID_CHAR, qel_translate(u"The syntax-colouring file \"$0\" is not valid text: $1"),
                    file_name, invalid.get_message(), QelDescStr(), QelDescStr(), QelDescStr())
        .code();
  XmlSerializer serializer;
  if (serializer.load_text(content) != QEL_OK)
    return QelError(QEL_ERR_BAD_FORMAT, qel_translate(u"in QxSyntaxColouringOptions::load")).code();
  Node* root = nullptr;
  int32_t result = serializer.open_element(nullptr, kRoot, &root);
  if (qel_is_error(result)) return result;
  try {
    // A font's colour text the colour parser rejects throws; the load
    // answers its code, the lexers read before it kept.
    result = xml_members::read_item_elements(serializer, root, QEL_STR(u"lexer"), m_lexers);
  } catch (const QelError& error) {
    result = error.code();
  }
  if (qel_is_error(result)) return result;
  try {
    index_lexers();
  } catch (const QelError& error) {
    // A pattern that cannot be compiled: the load fails with its code and
    // nothing of it stays indexed.
    clear_lookups();
    m_lexers.clear();
    return error.code();
  }
  return QEL_OK;
}

void QxSyntaxColouringOptions::index_lexers() {
  for (SQxSyntaxColouringLexer& lexer : m_lexers) {
    *m_lexers_by_name.find_or_insert(Key(lexer.name)) = &lexer;
    for (SQxSyntaxColouringAssociation& association : lexer.associations) {
      // A later association of the same language replaces the earlier one.
      *m_associations_by_language.find_or_insert(Key(association.language)) = &association;
      SMatcher& matcher = m_matchers.push_back(SMatcher())->value;
      matcher.filter.add_patterns(association.extensions, true);
      matcher.association = &association;
      association.lexer = &lexer;
    }
    for (SQxSyntaxColouringStyle& style : lexer.styles) {
      style.lexer = &lexer;
      if (!style.label.is_empty()) m_styles_by_label.find_or_insert(Key(style.label))->push_back(&style);
    }
  }
}

const SQxSyntaxColouringAssociation* QxSyntaxColouringOptions::association_of(const QelDescStr& language) const {
  SQxSyntaxColouringAssociation* const* found = m_associations_by_language.find_value(Key(language));
  return found ? *found : nullptr;
}

void QxSyntaxColouringOptions::get_styles(StyleRefList& out, const QelDescStr& lexer_name) const {
  out.clear();
  if (lexer_name.is_empty()) {
    for (const auto& cell : m_styles_by_label)
      if (!cell.value.is_empty()) out.push_back(cell.value.head()->value);
    return;
  }
  SQxSyntaxColouringLexer* const* lexer = m_lexers_by_name.find_value(Key(lexer_name));
  if (!lexer) return;
  for (const SQxSyntaxColouringStyle& style : (*lexer)->styles)
    if (!style.label.is_empty()) out.push_back(&style);
}

void QxSyntaxColouringOptions::get_languages(LanguageList& out) const {
  out.clear();
  for (const auto& cell : m_associations_by_language) out.push_back(cell.value->language);
}

const SQxSyntaxColouringOptions::StyleList* QxSyntaxColouringOptions::get_language_styles(
    const QelDescStr& language) const {
  const SQxSyntaxColouringAssociation* association = association_of(language);
  return association && association->lexer ? &association->lexer->styles : nullptr;
}

const SQxSyntaxColouringOptions::KeywordsList* QxSyntaxColouringOptions::get_language_keywords(
    const QelDescStr& language) const {
  const SQxSyntaxColouringAssociation* association = association_of(language);
  return association ? &association->keywords : nullptr;
}

void QxSyntaxColouringOptions::get_languages_for_file(const QelDescStr& file_name, LanguageList& out) const {
  out.clear();
  for (const SMatcher& matcher : m_matchers) {
    // Folder patterns (a trailing "/") never name a file.
    const QelNamePatternSet& files = matcher.filter.file_set();
    if (matcher.broken || files.is_empty()) continue;
    bool matches = false;
    try {
      matches = files.matches_file_name(file_name);
    } catch (const QelError& error) {
      // One bad pattern in the user's file costs its own association only.
      matcher.broken = true;
      const QelDescStr reason = QelError::get_thread_description().text;
      options_show_error(
          QelError(error.code(),
                   qel_translate(u"The file patterns \"$0\" of the language \"$1\" in "
                                 u"syntaxcolouring.xml do not compile ($2); its files are not coloured."),
                   matcher.association->extensions, matcher.association->language, reason, QelDescStr(), QelDescStr()));
      continue;
    }
    if (matches) out.push_back(matcher.association->language);
  }
}

QelDescStr QxSyntaxColouringOptions::get_lexer_name(const QelDescStr& language) const {
  const SQxSyntaxColouringAssociation* association = association_of(language);
  return association && association->lexer ? association->lexer->name : QelDescStr();
}

bool QxSyntaxColouringOptions::update_style(const SQxSyntaxColouringStyle& style) {
  if (style.label.is_empty()) return false;
  const CQELList<SQxSyntaxColouringStyle*>* same = m_styles_by_label.find_value(Key(style.label));
  if (!same) return false;
  // The given style may be one of them: its font is copied first.
  const SQxSyntaxColouringFont font = style.font;
  bool changed = false;
  for (SQxSyntaxColouringStyle* other : *same)
    if (other->font != font && other->font.assign(font)) changed = true;
  if (changed) m_modified = true;
  return changed;
}
