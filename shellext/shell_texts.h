#pragma once
// The extension's interface language and its compiled-in texts (ids 100 to
// 115): an English table that serves every language without a table of its
// own, and tables for German, French, Italian and Spanish.
#include <cstdint>
#include <string>

namespace shellext {

// A 16-bit language identifier; 0 is the neutral (English) table's.
using LanguageId = uint16_t;
inline constexpr LanguageId kLanguageNeutral = 0;
inline constexpr LanguageId kLanguageEnglish = 1033;
inline constexpr LanguageId kLanguageGerman = 1031;
inline constexpr LanguageId kLanguageFrench = 1036;
inline constexpr LanguageId kLanguageItalian = 1040;
inline constexpr LanguageId kLanguageSpanish = 3082;

// Text ids.
enum TextId : int {
  kTextErrorCaption = 100,
  kTextSelectFirst = 101,
  kTextSelectAncestor = 102,
  kTextCompareDisabled = 103,
  kTextCompareWith = 104,  // kept in the tables, not used by the menu
  kTextPopupTitle = 105,
  kTextCompareSelection = 106,
  kTextHelpSelectFirst = 107,
  kTextHelpSelectAncestor = 108,
  kTextHelpCompareToFirst = 109,
  kTextHelpCompareSelection = 110,
  kTextCompareTo = 111,
  kTextCompareUsingAncestor = 112,
  kTextStartError = 113,
  kTextOpenAsConflict = 114,
  kTextHelpOpenAsConflict = 115,
};

// The identifier of a "Language" code ("fr", "en", "de", "it", "es"; the
// whole value, in any case), else `fallback`.
LanguageId language_from_code(const std::string& code, LanguageId fallback);

// The language of the process's message locale: LC_ALL, else LC_MESSAGES,
// else LANG; its language letters (before "_", "." or "@") as a code of the
// table above, else the neutral table.
LanguageId locale_language();

// Text `id` (UTF-8) of the language's table, the neutral one for a language
// without a table. False, and `text` unchanged, for an id without a text.
bool load_string_in_language(std::string& text, int id, LanguageId language);

}  // namespace shellext
