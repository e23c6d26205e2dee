// A listing read on a thread of its own while the calling thread feeds
// its target: reading the tool's lines and filling the cache run side by
// side.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "vfs/scc/scc_output.h"

namespace scc {

namespace {

// Calls a batch holds before it is handed on: few enough that little is
// left to feed when the reading ends, many enough that handing on (a lock,
// a wake-up of the feeding thread) is a small part of the work.
constexpr size_t kBatchCalls = 1024;
// A batch is handed on once its names hold this many bytes.
constexpr size_t kBatchNameBytes = 64 * 1024;
// The room of UTF-16 units for a batch's names (allocated by the feeding
// thread, so the names it hands over share it), handed on once fewer are
// left than the reserve.
constexpr size_t kNameRoomUnits = 16384;
constexpr size_t kNameRoomReserve = 64;
// The batches of a listing, each with its name room, made by the feeding
// thread at the start: one being filled, one being fed, the others
// waiting. The reader waits for a spare one, so a listing read faster than
// it is fed stays bounded, and so does what is left to feed when the
// reading ends.
constexpr size_t kBatches = 4;

// An output from this size up (whole, or as much as has arrived when the
// reading starts) is read on a thread: below it, the thread's start and
// end (some tens of microseconds) outweigh the overlap.
constexpr size_t kThreadedFrom = 64 * 1024;

std::atomic<size_t> g_batch_calls{kBatchCalls};
std::atomic<size_t> g_threaded_from{kThreadedFrom};

}  // namespace

void ListingTarget::add_ascii(SListingEntry&& entry, const char* name, size_t length) {
  entry.name = ascii_utf16_name(name, length);
  add(std::move(entry));
}

QelDescStr ascii_utf16_name(const char* bytes, size_t length) {
  if (length == 0) return QelDescStr();
  constexpr size_t kRoom = 256;
  char16_t room[kRoom];
  std::u16string longer;
  char16_t* units = room;
  if (length > kRoom) {
    longer.resize(length);
    units = longer.data();
  }
  for (size_t i = 0; i < length; ++i) units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
  return QelDescStr(units, static_cast<int64_t>(length));
}

struct ListingQueue::Shared {
  std::mutex lock;
  std::condition_variable ready;  // a batch was queued, or the reader ended
  std::condition_variable room;   // a batch was fed, or the feeding stopped
  // In their order; room for every batch made at the start, so that
  // queueing one never allocates (the reader's last one is queued outside
  // the reading, where a failure to allocate could not be answered).
  std::vector<std::unique_ptr<Batch>> queued;
  std::vector<std::unique_ptr<Batch>> spare;
  bool reader_done = false;
  bool abandoned = false;  // the feeding stopped by an exception: nothing more is queued
  std::thread thread;
};

size_t ListingQueue::set_batch_calls(size_t calls) { return g_batch_calls.exchange(calls == 0 ? 1 : calls); }

size_t ListingQueue::set_threaded_from(size_t bytes) { return g_threaded_from.exchange(bytes); }

size_t ListingQueue::threaded_from() { return g_threaded_from.load(); }

ListingQueue::ListingQueue(ListingTarget& target)
    : m_target(target),
      m_database_steps(target.database_steps()),
      m_batch_calls(g_batch_calls.load()),
      m_filling(std::make_unique<Batch>(m_database_steps)),
      m_shared(std::make_unique<Shared>()) {
  m_shared->queued.reserve(kBatches);
  m_shared->spare.reserve(kBatches);
  m_filling->give_name_room(kNameRoomUnits);
  for (size_t i = 1; i < kBatches; ++i) {
    m_shared->spare.push_back(std::make_unique<Batch>(m_database_steps));
    m_shared->spare.back()->give_name_room(kNameRoomUnits);
  }
}

ListingQueue::~ListingQueue() {
  if (m_shared->thread.joinable()) m_shared->thread.join();
}

int32_t ListingQueue::run(const Reader& read, bool* from_target) {
  if (from_target) *from_target = false;
  Shared& shared = *m_shared;
  try {
    shared.thread = std::thread([this, &read] { reader_main(read); });
  } catch (const std::system_error&) {
    return read(m_target);  // no thread to be had: read here
  }
  for (;;) {
    std::unique_ptr<Batch> batch;
    {
      std::unique_lock<std::mutex> guard(shared.lock);
      shared.ready.wait(guard, [&] { return !shared.queued.empty() || shared.reader_done; });
      if (shared.queued.empty()) break;
      batch = std::move(shared.queued.front());
      shared.queued.erase(shared.queued.begin());
    }
    try {
      feed(*batch);
    } catch (...) {
      // The reader stops at its next line (or folder change) and queues nothing more.
      m_failure.store(QEL_ERR_FAILED, std::memory_order_release);
      {
        const std::lock_guard<std::mutex> guard(shared.lock);
        shared.abandoned = true;
        shared.queued.clear();
      }
      shared.room.notify_all();
      shared.thread.join();
      throw;
    }
    batch->clear();
    batch->give_name_room(kNameRoomUnits);
    {
      const std::lock_guard<std::mutex> guard(shared.lock);
      shared.spare.push_back(std::move(batch));
    }
    shared.room.notify_one();
  }
  shared.thread.join();
  // The target's failure came at a call before anything the reader did
  // after it (a direct reading would have stopped there).
  const int32_t failure = m_failure.load(std::memory_order_acquire);
  if (failure != 0) {
    if (m_saved) static_cast<void>(QelError(*m_saved));  // its description becomes this thread's
    if (from_target) *from_target = true;
    return failure;
  }
  if (m_reader_thrown) std::rethrow_exception(m_reader_thrown);
  if (m_reader_error) throw QelError(*m_reader_error);
  if (m_reader_saved) static_cast<void>(QelError(*m_reader_saved));
  return m_reader_code;
}

void ListingQueue::reader_main(const Reader& read) {
  int32_t code = 0;
  try {
    code = read(*this);
    if (code >= QEL_ERR_FIRST) m_reader_saved.emplace(QelError(code));
  } catch (const QelError& error) {
    m_reader_error.emplace(error);
  } catch (...) {
    m_reader_thrown = std::current_exception();
  }
  m_reader_code = code;
  Shared& shared = *m_shared;
  {
    const std::lock_guard<std::mutex> guard(shared.lock);
    if (!shared.abandoned && m_filling->size() > 0) shared.queued.push_back(std::move(m_filling));
    shared.reader_done = true;
  }
  shared.ready.notify_one();
}

void ListingQueue::call_added() {
  const Batch& batch = *m_filling;
  if (batch.size() >= m_batch_calls || batch.name_bytes() >= kBatchNameBytes ||
      (batch.has_name_room() && batch.name_room_left() < kNameRoomReserve)) {
    hand_on();
  }
}

void ListingQueue::idle() {
  if (m_filling->size() > 0) hand_on();
}

void ListingQueue::hand_on() {
  Shared& shared = *m_shared;
  std::unique_lock<std::mutex> guard(shared.lock);
  if (shared.abandoned) {
    // Nothing more is fed: the reader goes on into the same batch until it stops.
    m_filling->clear();
    return;
  }
  shared.queued.push_back(std::move(m_filling));
  guard.unlock();
  shared.ready.notify_one();
  guard.lock();
  shared.room.wait(guard, [&] { return !shared.spare.empty() || shared.abandoned; });
  if (shared.spare.empty()) {
    m_filling = std::make_unique<Batch>(m_database_steps);  // abandoned meanwhile
    return;
  }
  m_filling = std::move(shared.spare.back());
  shared.spare.pop_back();
}

void ListingQueue::feed(Batch& batch) {
  if (m_failure.load(std::memory_order_relaxed) != 0) return;
  const int32_t code = batch.hand_over(m_target);
  if (code >= QEL_ERR_FIRST) {
    // Nothing more reaches the target, as a listing stops at its failure.
    m_saved.emplace(QelError(code));
    m_failure.store(code, std::memory_order_release);
  }
}

int32_t ListingQueue::start(bool rooted, bool no_folder) {
  static_cast<void>(m_filling->start(rooted, no_folder));
  call_added();
  return m_failure.load(std::memory_order_acquire);
}

int32_t ListingQueue::set_folder(const wxString& path, bool side_effect) {
  static_cast<void>(m_filling->set_folder(path, side_effect));
  call_added();
  return m_failure.load(std::memory_order_acquire);
}

int32_t ListingQueue::enter_folder(const wxString& name) {
  static_cast<void>(m_filling->enter_folder(name));
  call_added();
  return m_failure.load(std::memory_order_acquire);
}

int32_t ListingQueue::leave_folder() {
  static_cast<void>(m_filling->leave_folder());
  call_added();
  return m_failure.load(std::memory_order_acquire);
}

void ListingQueue::add(SListingEntry&& entry) {
  m_filling->add(std::move(entry));
  call_added();
}

void ListingQueue::add_ascii(SListingEntry&& entry, const char* name, size_t length) {
  m_filling->add_ascii(std::move(entry), name, length);
  call_added();
}

}  // namespace scc
