#pragma once
// Reading a tool's output: the decoding of captured bytes, listed names
// with their escapes, and the listing's line steps over a target that
// receives folders and entries (the request's cache, or a recorder).
#include <atomic>
#include <cstdint>
#include <exception>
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
  // The same with the name given as ASCII bytes: by default the name is
  // made as UTF-16 text, then added.
  virtual void add_ascii(SListingEntry&& entry, const char* name, size_t length);
};

// ASCII bytes as UTF-16 text of their own (no storage when empty).
QelDescStr ascii_utf16_name(const char* bytes, size_t length);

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
// only once the tool has ended well; a batch of a ListingQueue.
class ListingRecorder final : public ListingTarget {
 public:
  explicit ListingRecorder(size_t database_steps) : m_database_steps(database_steps) {}
  int32_t start(bool rooted, bool no_folder) override;
  size_t database_steps() const override { return m_database_steps; }
  int32_t set_folder(const wxString& path, bool side_effect) override;
  int32_t enter_folder(const wxString& name) override;
  int32_t leave_folder() override;
  void add(SListingEntry&& entry) override;
  void add_ascii(SListingEntry&& entry, const char* name, size_t length) override;
  // The calls in their order, up to the target's first failure (its code).
  [[nodiscard]] int32_t replay(ListingTarget& target) const;
  // The same, the entries handed over (they are left empty).
  [[nodiscard]] int32_t hand_over(ListingTarget& target);
  // The calls recorded, and the bytes of their ASCII names.
  size_t size() const { return m_calls.size() + m_entries.size(); }
  size_t name_bytes() const { return m_names.size(); }
  // Forgets every call and the name room (the other room is kept).
  void clear();
  // A room of UTF-16 units the ASCII names of entries go into from now on,
  // as long as they fit (given by the thread that feeds the recording
  // later: it allocates the room, and the names handed over share it when
  // it is well used, without an allocation each). The units left there.
  void give_name_room(size_t units);
  size_t name_room_left() const { return m_room_units - m_room_used; }
  bool has_name_room() const { return m_room_units != 0; }

 private:
  enum class Kind : uint8_t { start, folder, enter, leave };
  struct Call {
    Kind kind;
    bool first;   // start: rooted; folder: side_effect
    bool second;  // start: no_folder
    size_t entries_before;  // entries added before the call
    wxString text;
  };
  // An entry whose name is ASCII and whose other fields are those of a new
  // record but the kind, the size and the date (a listing line's) is kept
  // in these few bytes, its name in m_names after the ones before (or, with
  // kInRoom, in the name room, each followed by a zero unit); any other is
  // kept whole in m_whole (name_length kWhole).
  struct Entry {
    int64_t size;
    QelDateTime modification_date;
    uint32_t flags;
    uint32_t name_length;
  };
  static constexpr uint32_t kWhole = ~uint32_t(0);
  static constexpr uint32_t kInRoom = 0x80000000u;
  template <class Recorder>
  static int32_t replay_into(Recorder& recorder, ListingTarget& target);

  size_t m_database_steps;
  std::vector<Call> m_calls;
  std::vector<Entry> m_entries;
  std::vector<SListingEntry> m_whole;
  std::string m_names;
  QelDescStr m_room;  // UTF-16, its own buffer
  char16_t* m_room_data = nullptr;
  size_t m_room_units = 0;
  size_t m_room_used = 0;
};

// Reads a listing on a thread of its own while the calling thread feeds
// its target: the reading (the tool's lines, their patterns) and the
// target's work (the cache's records, allocated on the caller's thread)
// run side by side. The reader's calls reach the target in batches, in
// their order. The answer is what reading into the target directly gives:
// the target's first failure in call order (nothing more reaches it; the
// reader's folder changes answer it, and a reader that asks target_failed
// at each line stops there), else the reader's own answer, each with its
// description on the caller's thread; an exception of either side is
// thrown again on the caller's, once the reader ended.
class ListingQueue final : public ListingTarget {
 public:
  using Reader = std::function<int32_t(ListingTarget& target)>;

  explicit ListingQueue(ListingTarget& target);
  ~ListingQueue() override;
  ListingQueue(const ListingQueue&) = delete;
  ListingQueue& operator=(const ListingQueue&) = delete;

  // Runs read on the thread, its calls fed into the target here; from_target:
  // whether the answer is the target's failure. Without a thread to be had
  // read runs here, into the target.
  [[nodiscard]] int32_t run(const Reader& read, bool* from_target = nullptr);

  // The reader's side. Each answers the target's failure once it is known,
  // else 0.
  int32_t start(bool rooted, bool no_folder) override;
  size_t database_steps() const override { return m_database_steps; }
  int32_t set_folder(const wxString& path, bool side_effect) override;
  int32_t enter_folder(const wxString& name) override;
  int32_t leave_folder() override;
  void add(SListingEntry&& entry) override;
  void add_ascii(SListingEntry&& entry, const char* name, size_t length) override;

  // The reader's side: it is about to wait for its input, so the calls it
  // gathered go on to be fed meanwhile (a listing whose tool has paused, or
  // ended, is fed up to its last line read instead of a batch later).
  void idle();

  // Whether the target has failed or thrown: the reader need read no more
  // (any thread).
  bool target_failed() const { return m_failure.load(std::memory_order_acquire) != 0; }

  // Process-wide settings (tests cross the threads at every few calls and
  // read every output on a thread): the calls of a batch, and the size from
  // which an output is read on a thread (whole, or as much arrived before
  // the reading starts); each answers the previous value.
  static size_t set_batch_calls(size_t calls);
  static size_t set_threaded_from(size_t bytes);
  static size_t threaded_from();

 private:
  using Batch = ListingRecorder;
  struct Shared;
  void call_added();
  void hand_on();
  void reader_main(const Reader& read);
  // Feeds the batch's calls into the target, none once it failed.
  void feed(Batch& batch);

  ListingTarget& m_target;
  size_t m_database_steps;
  size_t m_batch_calls;
  std::unique_ptr<Batch> m_filling;  // the reader's
  std::unique_ptr<Shared> m_shared;
  // The target's first failure (written by the feeding thread, read by the
  // reader to stop) and its description.
  std::atomic<int32_t> m_failure{0};
  std::optional<QelSavedError> m_saved;
  // The reader's answer, its description and what it threw (read once it
  // ended).
  int32_t m_reader_code = 0;
  std::optional<QelSavedError> m_reader_saved;
  std::optional<QelSavedError> m_reader_error;
  std::exception_ptr m_reader_thrown;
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
// ones, answering false at the end (the lines are read on a thread of
// their own, ListingQueue, once the first 64 KiB have come). plain turns false (and the listing
// stops) at the first line that is not valid UTF-8 or a leading byte-order
// mark: such output is read whole by parse_listing_output instead. A
// listing that fails stops there, before the lines that follow: its
// plain answers for the bytes read so far only. What more throws is thrown
// after the answer of every line before the bytes it was to give. When
// before_pause is given, it is set for the reading's length to what more
// calls (on the thread that calls more) before it waits for the tool's next
// bytes: the lines read so far go on to the target meanwhile. It is reset
// before the return.
[[nodiscard]] int32_t parse_listing_arriving(const IQxFSCliScc::SCommand& command,
                                             const std::function<bool(std::string&)>& more, ListingTarget& target,
                                             bool& plain, std::function<void()>* before_pause = nullptr);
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
