#pragma once
// CQELFileName: the path value of the foundation. A QelDescStr that knows
// where its last separator and its extension dot are (computed on demand and
// cached), splits paths into folder, name and extensions, walks components,
// finds roots, joins and normalises paths, and computes the common leading
// part of two paths on a component boundary.
//
// "/" is the only separator; "\" is an ordinary name character. The root of
// an absolute path is "/"; there are no drive letters or network shares.
// Local names compare case-sensitively: case mode 3 (the default) is mode 0
// for paths.
#include <cstdint>
#include <utility>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_list.h"

// True for the path separator "/".
[[nodiscard]] bool qel_is_path_separator(uint32_t code_point);
// The order of two names in UTF-16 without surrogates, unit by unit (then
// code point order, which is what CQELFileName::compare gives them in the
// exact case mode): -1, 0 or 1 in order. False, order untouched, when
// either is in another encoding or holds a surrogate: the caller then
// compares as usual.
[[nodiscard]] bool qel_plain_utf16_order(const QelDescStr& a, const QelDescStr& b, int32_t& order);

class CQELFileName {
 public:
  static constexpr uint32_t kNativeSeparator = '/';
  static constexpr int32_t kNone = -1;
  static constexpr int32_t kNotComputed = -2;

  CQELFileName() = default;
  CQELFileName(const QelDescStr& path) : m_path(path) {}  // NOLINT: a path is a string
  CQELFileName& operator=(const QelDescStr& path);
  CQELFileName& operator=(QelDescStr&& path) {  // inline: every listed entry's name comes this way
    m_path = std::move(path);
    reset_positions();
    return *this;
  }
  void clear();

  const QelDescStr& get_path() const { return m_path; }
  operator const QelDescStr&() const { return m_path; }  // NOLINT
  bool is_empty() const { return m_path.is_empty(); }
  int64_t length() const { return m_path.length(); }

  // Converts the text to UTF-16 (65563); the conversion's code on failure
  // (the cached positions are then kept).
  [[nodiscard]] int32_t to_native_encoding();
  // Every "/" to the native separator: nothing to do here.
  void to_native_separators();

  // The last "/" and the last "." after it (a leading dot of the name
  // counts); -1 when none.
  void compute_positions() const;
  void ensure_last_separator() const;
  // Inline: a name's order asks it at every comparison, and it is found
  // once per path value.
  int32_t last_separator() const {
    if (m_last_separator == kNotComputed) ensure_last_separator();
    return m_last_separator;
  }
  int32_t extension_dot() const;

  // Parts of the path, sharing its buffer.
  QelDescStr get_directory(bool with_separator) const;
  QelDescStr get_name(bool with_extension) const;
  QelDescStr get_extension(bool with_dot) const;
  // From the first dot at or after the second character of the name.
  QelDescStr get_full_extension(bool with_dot) const;
  // Without the first k and the last n components.
  QelDescStr get_components(int32_t k, int32_t n) const;
  QelDescStr component_at(int64_t start, bool with_separator) const;
  QelDescStr without_first_component() const;
  QelDescStr left(int64_t n) const;
  // The index just after the next separator at or after from.
  [[nodiscard]] bool find_next_separator(int64_t from, int64_t& index) const;
  int32_t count_components() const;
  // 1 with the separator flag for a path that starts with "/", else 0.
  int64_t get_root_length(bool with_separator) const;
  // After the first "/" that follows "://"; else the slash root.
  int64_t get_url_root_length() const;
  int64_t get_slash_root_length(bool with_separator) const;

  // Appends a component, with the separator (native when 0) unless the path
  // is empty or already ends with one. False when memory or a conversion
  // fails (the path is then unchanged).
  [[nodiscard]] bool append_component(const QelDescStr& component, uint32_t separator = 0);
  // Without a final separator that is not part of the root (-1: the root
  // from get_root_length with its separator).
  QelDescStr without_trailing_separator(int64_t root_length = -1) const;
  // Every separator other than the code point replaced by it.
  [[nodiscard]] bool set_separators(uint32_t code_point);
  // Resolves the relative path against this one: "." and empty components
  // dropped, ".." removes the component before it; false (path unchanged)
  // when ".." would climb above the root unless climbing is allowed.
  [[nodiscard]] bool normalize(const QelDescStr& relative, int64_t root_length = -1, uint32_t separator = 0,
                 bool allow_climbing = false);

  // Length in this path of the part common with the other, ended on a
  // component boundary; other_length gets the length in the other.
  // Incompatible encodings raise QelError QEL_ERR_INCONSISTENT.
  int64_t CommonPart(const CQELFileName& other, int32_t case_mode, int64_t* other_length = nullptr) const;
  // 0 when equal; otherwise the order of what follows the common part.
  [[nodiscard]] int32_t compare(const CQELFileName& other, int32_t case_mode, int32_t flags = 0, int64_t* position = nullptr) const;

 private:
  void reset_positions() const {
    m_last_separator = kNotComputed;
    m_extension_dot = kNotComputed;
  }

  QelDescStr m_path;
  mutable int32_t m_last_separator = kNotComputed;
  mutable int32_t m_extension_dot = kNotComputed;
};

// The part common to every path of the list (or to their folders).
CQELFileName qel_common_path_of_list(const CQELList<QelDescStr>& paths, bool directories, int32_t case_mode);
