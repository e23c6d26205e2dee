#pragma once
// Reading a tool's output: the decoding of captured bytes, listed names
// with their escapes, and the listing's line steps over a target that
// receives folders and entries (the request's cache, or a recorder).
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/string.h>

#include "foundation/core/qel_encoding.h"
#include "vfs/scc/scc_definitions.h"
#include "vfs/vfs_fs_cache.h"
#include "vfs/vfs_listing_entry.h"

namespace scc {

// Code points as UTF-16 text (those above the BMP as surrogate pairs),
// through the buffer's room.
QelDescStr utf16_text(const wchar_t* points, size_t count, std::u16string& units);

// What a listing is fed into. Folders are paths relative to the base.
class ListingTarget {
 public:
  virtual ~ListingTarget() = default;
  // Begins at the listed folder, or at the repository root when rooted;
  // with no_folder there is no current folder until the first set_folder.
  [[nodiscard]] virtual int32_t start(bool rooted, bool no_folder) = 0;
  // The number of steps of the site's database path.
  virtual size_t database_steps() const = 0;
  [[nodiscard]] virtual int32_t set_folder(const wxString& path, bool side_effect) = 0;
  [[nodiscard]] virtual int32_t enter_folder(const wxString& name) = 0;
  [[nodiscard]] virtual int32_t leave_folder() = 0;
  // The target may take the entry's texts (the caller sets them afresh).
  virtual void add(SListingEntry&& entry) = 0;
};

// The request's cache (or another one: cache) through a listing feeder.
class CacheListingTarget final : public ListingTarget {
 public:
  explicit CacheListingTarget(IQxFSCliScc::SActionInfo& request, QxFSCache* cache = nullptr)
      : m_request(request), m_cache(cache ? cache : request.cache) {}
  int32_t start(bool rooted, bool no_folder) override;
  size_t database_steps() const override;
  int32_t set_folder(const wxString& path, bool side_effect) override;
  int32_t enter_folder(const wxString& name) override;
  int32_t leave_folder() override;
  void add(SListingEntry&& entry) override;
  // Ends the feeding.
  [[nodiscard]] int32_t close();

 private:
  IQxFSCliScc::SActionInfo& m_request;
  QxFSCache* m_cache;
  std::optional<QxFSCache::ListFeederTool> m_feeder;
  // The feeders of the folders fed before the current one, the latest
  // last: a listing that goes back to a folder it has just left (git's
  // trees among their parent's entries) takes its record up again without
  // a new relative URL and lookup. The records stay while the listing
  // runs: nothing but the listing changes the cache it feeds.
  std::vector<QxFSCache::ListFeederTool> m_earlier;
  size_t m_next_earlier = 0;  // the slot the next one takes once all are used
  std::u16string m_units;
};

// The calls of a listing kept in order, to be fed to another target later
// (replay): a listing read while its tool still runs reaches the cache
// only once the tool has ended well.
class ListingRecorder final : public ListingTarget {
 public:
  explicit ListingRecorder(size_t database_steps) : m_database_steps(database_steps) {}
  int32_t start(bool rooted, bool no_folder) override;
  size_t database_steps() const override { return m_database_steps; }
  int32_t set_folder(const wxString& path, bool side_effect) override;
  int32_t enter_folder(const wxString& name) override;
  int32_t leave_folder() override;
  void add(SListingEntry&& entry) override;
  // The calls in their order, up to the target's first failure (its code).
  [[nodiscard]] int32_t replay(ListingTarget& target) const;

 private:
  enum class Kind : uint8_t { start, folder, enter, leave };
  struct Call {
    Kind kind;
    bool first;   // start: rooted; folder: side_effect
    bool second;  // start: no_folder
    size_t entries_before;  // entries added before the call
    wxString text;
  };
  size_t m_database_steps;
  std::vector<Call> m_calls;
  std::deque<SListingEntry> m_entries;  // no moves as it grows
};

// A listing read while its tool ran, kept until the tool has ended well:
// fed into a private cache of its own (staged), taken over by the
// request's cache at once; or, where the feeding depends on what the
// request's cache already holds (folders that create their parents),
// recorded and replayed into it.
struct ArrivedListing {
  std::unique_ptr<QxFSCache> staged;
  std::unique_ptr<ListingRecorder> recorded;
};

// Runs the listing's steps over the output text: lines cut at every CR
// and LF, blank ones skipped; 1001 "invalid regular expression: $0", 1001
// "not enough extracted values in $0", 1090 "unexpectedly indented line
// $0", or the target's failure. Quoted names are read in the output's
// encoding (decode_listed_name).
[[nodiscard]] int32_t parse_listing(const IQxFSCliScc::SCommand& command, const wxString& output,
                                    ListingTarget& target, uint32_t encoding = QelEncoding::utf8);
// The captured bytes of a listing command in their encoding: decoded first
// (the decoding's error), or, for plain UTF-8, line by line as they are read.
[[nodiscard]] int32_t parse_listing_output(const IQxFSCliScc::SCommand& command, const std::string& bytes,
                                           uint32_t encoding, ListingTarget& target);
// The same over UTF-8 bytes as they arrive: more (bytes) appends the next
// ones, answering false at the end. plain turns false (and the listing
// stops) at the first line that is not valid UTF-8 or a leading byte-order
// mark: such output is read whole by parse_listing_output instead. A
// listing that fails stops there, before the lines that follow: its
// plain answers for the bytes read so far only.
[[nodiscard]] int32_t parse_listing_arriving(const IQxFSCliScc::SCommand& command,
                                             const std::function<bool(std::string&)>& more, ListingTarget& target,
                                             bool& plain);
// The same over code points (the form the captured output is decoded to).
[[nodiscard]] int32_t parse_listing_points(const IQxFSCliScc::SCommand& command, const wchar_t* text, size_t length,
                                           ListingTarget& target, uint32_t encoding = QelEncoding::utf8);

// decode_names 1: backslash escapes read over the name's bytes in the
// output's encoding (an octal escape is one raw byte; UTF-8 for the wide
// encodings); 2: the same after a surrounding quote pair is removed.
// Sequences that are not valid in the encoding become "X".
wxString decode_listed_name(const wxString& name, int32_t mode, uint32_t encoding = QelEncoding::utf8);

// The captured bytes in the encoding; 1001 "Error $1 happened while
// reading command standard output".
[[nodiscard]] int32_t decode_output(const std::string& bytes, uint32_t encoding, wxString& text);
// The same into code points; valid UTF-8 is read directly.
[[nodiscard]] int32_t decode_output_points(const std::string& bytes, uint32_t encoding, std::wstring& points);

}  // namespace scc
