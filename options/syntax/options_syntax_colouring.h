#pragma once
// Syntax colouring: the lexers of the styled text control, the languages
// that use them with their file-name patterns and keyword sets, and the
// styles of each lexer, read from "syntaxcolouring.xml".
//
// The file (UTF-8 unless a byte-order mark says otherwise), only ever read:
//
//   <syntax-colouring>
//     <lexer name="cpp">                              name: mandatory
//       <association extensions="*.c;*.h" language="C / C++">
//         <keywords list-index="0">int char</keywords>
//       </association>
//       <style index="5" label="Keyword"><font color="#00007F" bold="yes"/></style>
//     </lexer>
//   </syntax-colouring>
//
// "extensions" is a pattern list of the file types' syntax (absent: an
// association that matches no file, still usable by its language); a
// missing "name", "language" or "list-index" fails the load with
// QEL_ERR_XML_NODE, a style without "index" with QEL_ERR_BAD_FORMAT. A
// style without "font" has neither colour set (the view leaves the
// control's colours); an empty "font" element is black on white.
//
// The program ships its copy beside the executable; a copy in the user's
// settings folder wins. Changes made through update_style live in memory
// only.
//
// Used on the GUI thread only; no lock.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_dictionary.h"
#include "foundation/core/qel_list.h"
#include "foundation/io/qel_name_pattern.h"
#include "options/records/options_window_records.h"
#include "xml/xml_serializer.h"

// One keyword set: its number in the control and the space-separated words.
struct SQxSyntaxColouringKeywords {
  int32_t list_index = 0;
  QelDescStr words;

  template <class V>
  void visit_members(V& v) {
    v.required(u"list-index", list_index);
    v.required(u"", words);
  }
};

// A language and the names of its files, with its keyword sets.
struct SQxSyntaxColouringAssociation {
  QelDescStr extensions;
  QelDescStr language;
  CQELList<SQxSyntaxColouringKeywords> keywords;
  SQxSyntaxColouringLexer* lexer = nullptr;  // the owner, set by the load

  template <class V>
  void visit_members(V& v) {
    v.optional(u"extensions", extensions, QelDescStr());
    v.required(u"language", language);
    v.items(u"keywords", keywords);
  }
};

// One lexer of the control by its name, its languages and its styles. The
// records point at their lexer, so a lexer stays where it was read.
class SQxSyntaxColouringLexer {
 public:
  SQxSyntaxColouringLexer() = default;
  SQxSyntaxColouringLexer(const SQxSyntaxColouringLexer&) = delete;
  SQxSyntaxColouringLexer& operator=(const SQxSyntaxColouringLexer&) = delete;
  SQxSyntaxColouringLexer(SQxSyntaxColouringLexer&&) = default;
  SQxSyntaxColouringLexer& operator=(SQxSyntaxColouringLexer&&) = default;

  QelDescStr name;
  CQELList<SQxSyntaxColouringAssociation> associations;
  CQELList<SQxSyntaxColouringStyle> styles;

  template <class V>
  void visit_members(V& v) {
    v.items(u"association", associations);
    v.items(u"style", styles);
    v.required(u"name", name);
  }
};

// "lexer": the children "association" and "style", then "name"; the first
// failing item ends the reading with its code (see above).
int32_t read_syntax_lexer(XmlSerializer& serializer, XmlSerializer::Node* element, SQxSyntaxColouringLexer& lexer);
// "association": "extensions", "language", the children "keywords".
int32_t read_syntax_association(XmlSerializer& serializer, XmlSerializer::Node* element,
                                SQxSyntaxColouringAssociation& association);
// "keywords": "list-index" and the element's text.
int32_t read_syntax_keywords(XmlSerializer& serializer, XmlSerializer::Node* element,
                             SQxSyntaxColouringKeywords& keywords);

// What the views, the document and the reports ask of the syntax colouring;
// every answer of this base is empty.
class SQxSyntaxColouringOptions {
 public:
  using StyleRefList = CQELList<const SQxSyntaxColouringStyle*>;
  using LanguageList = CQELList<QelDescStr>;
  using StyleList = CQELList<SQxSyntaxColouringStyle>;
  using KeywordsList = CQELList<SQxSyntaxColouringKeywords>;

  SQxSyntaxColouringOptions() = default;
  SQxSyntaxColouringOptions(const SQxSyntaxColouringOptions&) = delete;
  SQxSyntaxColouringOptions& operator=(const SQxSyntaxColouringOptions&) = delete;
  virtual ~SQxSyntaxColouringOptions();

  // Empties out; with a lexer name, the labelled styles of that lexer in
  // file order; with an empty name, the first style read of each label
  // over all lexers, in no particular order.
  virtual void get_styles(StyleRefList& out, const QelDescStr& lexer_name) const;
  // Empties out, then every language once.
  virtual void get_languages(LanguageList& out) const;
  // The styles of the language's lexer, or null for an unknown language.
  virtual const StyleList* get_language_styles(const QelDescStr& language) const;
  // The keyword sets of the language, or null.
  virtual const KeywordsList* get_language_keywords(const QelDescStr& language) const;
  // Empties out, then the language of every association whose patterns
  // match the file name (or path), in file order; a language can come
  // twice. Folder patterns (a trailing "/") name no file. An association
  // whose patterns do not compile matches nothing from then on (until the
  // next load) and its error is shown once, through options_show_error;
  // the other associations still answer.
  virtual void get_languages_for_file(const QelDescStr& file_name, LanguageList& out) const;
  // The lexer name of the language, or an empty text.
  virtual QelDescStr get_lexer_name(const QelDescStr& language) const;
  // Gives every style with the style's label the style's font; true when
  // one changed.
  virtual bool update_style(const SQxSyntaxColouringStyle& style);

  // The lexers read, in file order.
  const CQELList<SQxSyntaxColouringLexer>& lexers() const noexcept { return m_lexers; }

 protected:
  CQELList<SQxSyntaxColouringLexer> m_lexers;
};

// The syntax colouring of the application, a member of the client
// configuration: read once, on first use.
class QxSyntaxColouringOptions : public SQxSyntaxColouringOptions {
 public:
  // The file's name, beside the program and in the settings folder.
  static constexpr char16_t kFileName[] = u"syntaxcolouring.xml";

  QxSyntaxColouringOptions();
  ~QxSyntaxColouringOptions() override;

  void get_styles(StyleRefList& out, const QelDescStr& lexer_name) const override;
  void get_languages(LanguageList& out) const override;
  const StyleList* get_language_styles(const QelDescStr& language) const override;
  const KeywordsList* get_language_keywords(const QelDescStr& language) const override;
  void get_languages_for_file(const QelDescStr& file_name, LanguageList& out) const override;
  QelDescStr get_lexer_name(const QelDescStr& language) const override;
  // Sets the modified flag when a style changed; nothing is written.
  bool update_style(const SQxSyntaxColouringStyle& style) override;

  // The first call reads the user's file and, when that fails or has no
  // name, the program's, and keeps the result; every later call answers it
  // without reading, until reset. An exception out of the reading leaves
  // it unloaded.
  [[nodiscard]] int32_t ensure_loaded();
  // Reads the file: 0; the read's code when it cannot be read (an empty
  // name reads nothing: QEL_ERR_NOT_FOUND); QEL_ERR_INVALID_CHAR, naming
  // the file, when its text is not the UTF encoding it was read in (UTF-8
  // unless a byte-order mark says otherwise); QEL_ERR_BAD_FORMAT "in
  // QxSyntaxColouringOptions::load" when it does not parse;
  // QEL_ERR_XML_NODE without the root "syntax-colouring"; else the first
  // failing lexer's code, or that of a pattern list that does not compile.
  // The lexers read before a failing one stay in lexers(), and so does the
  // failing one with what was read of it, but none is looked up: the
  // lookups are built only after a whole reading.
  [[nodiscard]] int32_t load(const QelDescStr& file_name);
  // Back to unloaded: flags, result, lexers and lookups cleared, so that
  // the next ensure_loaded reads again.
  void reset();

  // The program's copy (the program folder's) and the user's copy (the
  // settings folder's), each the folder joined with kFileName. An empty
  // folder gives an empty name, which ensure_loaded skips: never a
  // relative name read from the working folder.
  void set_file_names(const QelDescStr& program_folder, const QelDescStr& settings_folder);
  const QelDescStr& default_file() const noexcept { return m_default_file; }
  void set_default_file(const QelDescStr& path) { m_default_file = path; }
  const QelDescStr& user_file() const noexcept { return m_user_file; }
  void set_user_file(const QelDescStr& path) { m_user_file = path; }

  bool is_loaded() const noexcept { return m_loaded; }
  bool is_modified() const noexcept { return m_modified; }
  int32_t load_result() const noexcept { return m_load_result; }

 private:
  using Key = QelDescStrE<QelEncoding::utf8>;
  // The names of one association's files, compiled on first use.
  struct SMatcher {
    QelNameFilter filter;
    const SQxSyntaxColouringAssociation* association = nullptr;
    // Its patterns did not compile (the error was shown): no more tries.
    mutable bool broken = false;
  };

  void clear_lookups();
  void index_lexers();
  const SQxSyntaxColouringAssociation* association_of(const QelDescStr& language) const;

  bool m_loaded = false;
  bool m_modified = false;
  int32_t m_load_result = 0;
  // The three lookups keep the bucket counts they start with (11, 28 and
  // 57): the foundation's dictionary never rehashes, so a file with many
  // more labels, lexers or languages only makes the chains longer; every
  // answer stays correct.
  CQELDictionary<Key, CQELList<SQxSyntaxColouringStyle*>> m_styles_by_label;
  CQELDictionary<Key, SQxSyntaxColouringLexer*> m_lexers_by_name;
  CQELDictionary<Key, SQxSyntaxColouringAssociation*> m_associations_by_language;
  CQELList<SMatcher> m_matchers;
  QelDescStr m_default_file;
  QelDescStr m_user_file;
};
