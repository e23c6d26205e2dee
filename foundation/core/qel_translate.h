#pragma once
// Translation of the foundation's texts through the wxWidgets catalogues.
#include <cstdint>

class QelDescStr;
class wxLocale;

// The catalogue domain of the foundation's texts.
inline constexpr char16_t QEL_FOUNDATION_DOMAIN[] = u"quenmoor-qel";

// Adds the foundation's catalogue to a locale.
[[nodiscard]] bool qel_add_foundation_catalog(wxLocale& locale);
// The text after a leading "{context}" prefix; the whole text without one.
const char16_t* qel_strip_context_prefix(const char16_t* text) noexcept;
// The translation of a zero-terminated UTF-16 text in a domain (null: the
// default domain), as UTF-16 (65563). Without a current locale, or when the
// catalogue has no translation, the text without its context prefix. The
// result stays valid for the life of the process.
QelDescStr qel_translate(const char16_t* text, const char16_t* domain = QEL_FOUNDATION_DOMAIN);
const char16_t* qel_translate_wide(const char16_t* text, const char16_t* domain = QEL_FOUNDATION_DOMAIN);
QelDescStr qel_translate_plural(const char16_t* singular, const char16_t* plural, uint32_t count,
                                const char16_t* domain = QEL_FOUNDATION_DOMAIN);

