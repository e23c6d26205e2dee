// An item's verdict from its sides' bytes, for reports that print only
// whether an item differs: a streamed comparison (its end tells the sizes);
// a document of the item's type only where its comparison could call
// differing bytes identical.
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "documents/doc_app.h"
#include "documents/doc_document_type.h"
#include "documents/doc_open_from_sources.h"
#include "documents/doc_sources_cache.h"
#include "documents/doc_status.h"
#include "documents/folders/doc_folders_document.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_user_interface.h"
#include "options/sets/options_all_documents.h"

namespace {

constexpr uint64_t kChunk = 64 * 1024;
constexpr uint32_t kReadMode = 0x1221;

QelSavedError ok() { return QelSavedError(QelError(QEL_OK)); }

QelSavedError canceled() {
  return QelSavedError(QelError(QEL_ERR_CANCELED, QEL_STR(u"Operation canceled by the user")));
}

// One stream read in chunks, byte by byte, with a look at the next byte.
class ChunkReader {
 public:
  ChunkReader(QelByteStream& stream, uint8_t* buffer) : m_stream(stream), m_buffer(buffer) {}

  // The next byte, -1 at the end (or on a failure, which status tells).
  int next() {
    if (m_at == m_length && !fill()) return -1;
    return m_buffer[m_at++];
  }
  int peek() {
    if (m_at == m_length && !fill()) return -1;
    return m_buffer[m_at];
  }
  // The next run of whole bytes (at most what the buffer holds), empty at
  // the end.
  uint64_t take(const uint8_t*& bytes) {
    if (m_at == m_length && !fill()) return 0;
    bytes = m_buffer + m_at;
    const uint64_t count = m_length - m_at;
    m_at = m_length;
    return count;
  }
  bool failed() const { return m_stream.status_code() >= QEL_ERR_FIRST; }

 private:
  bool fill() {
    if (m_ended) return false;
    uint64_t got = 0;
    const bool good = m_stream.read_at(m_position, m_buffer, kChunk, &got);
    m_position += got;
    m_at = 0;
    m_length = got;
    if (!good || got == 0) m_ended = true;
    return got != 0;
  }

  QelByteStream& m_stream;
  uint8_t* m_buffer;
  uint64_t m_position = 0;
  uint64_t m_at = 0;
  uint64_t m_length = 0;
  bool m_ended = false;
};

// The next byte with every line end read as one LF.
int next_folded(ChunkReader& reader) {
  const int byte = reader.next();
  if (byte != '\r') return byte;
  if (reader.peek() == '\n') (void)reader.next();
  return '\n';
}

// Whether the first differing byte of two runs with an equal start tells
// the folded streams apart too: neither byte is a CR or an LF. The equal
// start then folds alike on both sides (a CR before it is followed by no
// LF on either), and the two bytes come out as they are.
bool decides_folded(const uint8_t* a, const uint8_t* b, uint64_t count) {
  uint64_t at = 0;
  while (at < count && a[at] == b[at]) ++at;
  if (at == count) return false;
  const auto line_byte = [](uint8_t byte) { return byte == '\r' || byte == '\n'; };
  return !line_byte(a[at]) && !line_byte(b[at]);
}

QelSavedError failure_of(const ChunkReader& reader, QelByteStream& stream) {
  return reader.failed() ? QelSavedError(stream.get_status()) : ok();
}

}  // namespace

namespace folder_items {

QelSavedError compare_streams(QelByteStream& first, QelByteStream& second, bool fold_line_ends,
                              SByteComparison& result, VqUserInterface* ui) {
  result = SByteComparison();
  std::unique_ptr<uint8_t[]> buffers(new (std::nothrow) uint8_t[2 * kChunk]);
  if (!buffers) return QelSavedError(QelError(QEL_ERR_NO_MEMORY));
  // Sizes first: streams of different lengths differ in their bytes.
  uint64_t length_a = 0, length_b = 0;
  const bool sized = first.get_length(&length_a) && second.get_length(&length_b);
  if (sized && length_a != length_b) {
    if (!fold_line_ends) return ok();
  } else {
    ChunkReader a(first, buffers.get()), b(second, buffers.get() + kChunk);
    const uint8_t* run_a = nullptr;
    const uint8_t* run_b = nullptr;
    uint64_t left_a = 0, left_b = 0;
    bool equal = true, decisive = false;
    for (;;) {
      if (ui && !ui->keep_going()) return canceled();
      if (left_a == 0) left_a = a.take(run_a);
      if (left_b == 0) left_b = b.take(run_b);
      if (left_a == 0 || left_b == 0) {
        equal = left_a == left_b;
        break;
      }
      const uint64_t count = left_a < left_b ? left_a : left_b;
      if (std::memcmp(run_a, run_b, count) != 0) {
        equal = false;
        decisive = decides_folded(run_a, run_b, count);
        break;
      }
      run_a += count;
      run_b += count;
      left_a -= count;
      left_b -= count;
    }
    if (const QelSavedError failed = failure_of(a, first); qel_is_error(failed.code())) return failed;
    if (const QelSavedError failed = failure_of(b, second); qel_is_error(failed.code())) return failed;
    result.equal = result.equal_but_line_ends = equal;
    if (equal || !fold_line_ends || decisive) return ok();
  }
  ChunkReader a(first, buffers.get()), b(second, buffers.get() + kChunk);
  bool equal = true;
  for (uint64_t count = 0;; ++count) {
    if ((count & 0xFFFF) == 0 && ui && !ui->keep_going()) return canceled();
    const int from_a = next_folded(a);
    const int from_b = next_folded(b);
    if (from_a != from_b) {
      equal = false;
      break;
    }
    if (from_a < 0) break;
  }
  if (const QelSavedError failed = failure_of(a, first); qel_is_error(failed.code())) return failed;
  if (const QelSavedError failed = failure_of(b, second); qel_is_error(failed.code())) return failed;
  result.equal_but_line_ends = equal;
  return ok();
}

}  // namespace folder_items

bool QxBivaneFoldersDocument::give_byte_verdict(QxFolderItemNode* node, VqUserInterface* ui) {
  if (!node || is_three_way() || !context()) return false;
  const QxObjectPtr held = node->item.get_tree_object();
  auto* object = dynamic_cast<QxFolderDiffTreeObject*>(held.get());
  if (!object) return false;
  const SFolderItemIdentities& ids = node->item.identities;
  if (!ids.present[0] || !ids.present[1] || ids.is_folder[0] || ids.is_folder[1]) return false;
  int32_t roles[4];
  default_roles(roles);
  QxBivaneDocumentSOptions options(2);
  if (!is_comparison_only()) options.set_parent_document(this);
  if (!prepare_item_document_sources(object, options, roles, false, 0)) return false;
  QelDataSet statistics;
  if (!byte_verdict_of(options, ui, statistics)) return false;
  apply_comparison_result(node, roles, statistics);
  folder_states::set_error(node->item, ok(), folder_states::kDetailError, 5);
  publish(node, nullptr);
  (void)queue_pending_work(node, false, true);
  return true;
}

bool QxBivaneFoldersDocument::byte_verdict_of(const QxBivaneDocumentSOptions& options, VqUserInterface* ui,
                                              QelDataSet& statistics, VqUserInterface* breaker,
                                              std::shared_mutex* options_lock) {
  SQxBivaneAllDocumentsOptions* all = get_all_documents_options();
  if (!all || !context()) return false;
  // Sides read in different encodings may differ even where their bytes
  // are equal.
  const SEncodingProperties& left_encoding = m_full.options.source(0).loading();
  const SEncodingProperties& right_encoding = m_full.options.source(1).loading();
  if (left_encoding.encoding != right_encoding.encoding ||
      left_encoding.use_signature != right_encoding.use_signature)
    return false;
  if (!options.source(0).url || !options.source(1).url) return false;
  QxBivaneDocumentSActivity request;
  request.mode = 1;
  request.format = QxBivaneDocumentSActivity::kNoFormat;
  request.as_sub_document = 1;

  // 1. The bytes as the sides hold them.
  SSourceCachedInformation records[QX_SOURCE_SLOTS];
  folder_items::SByteComparison bytes;
  {
    for (int32_t side = 0; side < 2; ++side) {
      const QelSavedError opened = records[side].open_stream(options.source(side).url.get(), ui, nullptr, kReadMode);
      if (qel_is_error(opened.code()) || !records[side].stream) {
        QelError::clear_thread_description();
        return false;
      }
    }
    QelByteStream first(records[0].stream.get(), false), second(records[1].stream.get(), false);
    const QelSavedError compared =
        folder_items::compare_streams(first, second, true, bytes, breaker ? breaker : ui);
    if (qel_is_error(compared.code())) {
      QelError::clear_thread_description();
      return false;
    }
  }
  // 2. Differing bytes: the type's rule says whether they decide.
  if (!bytes.equal) {
    std::shared_lock<std::shared_mutex> typing;
    if (options_lock) typing = std::shared_lock<std::shared_mutex>(*options_lock);
    QxBivaneDocumentSOptions typed = options;
    SSourceCachedInformation chosen[QX_SOURCE_SLOTS];
    // The streams opened above serve the content recognition too.
    for (int32_t slot = 0; slot < QX_SOURCE_SLOTS; ++slot) {
      chosen[slot] = records[slot];
      chosen[slot].keep_stream = true;
    }
    QxBivaneDocumentType* type = nullptr;
    const QelSavedError found = qx_type_of_sources(context(), typed, request, ui, *all, chosen, type);
    if (qel_is_error(found.code()) || !type) {
      QelError::clear_thread_description();
      return false;
    }
    const SSourceCachedInformation* const pair[2] = {&chosen[0], &chosen[1]};
    const SQxByteVerdictRule rule = type->byte_verdict_rule(*all, pair);
    if (!rule.exact || (rule.line_ends_alike && bytes.equal_but_line_ends)) return false;
  }
  // 3. The verdict's statistics, as the equality test gives them.
  const QxBivaneDocumentType* bytes_type = QxBivaneDocumentType::find_by_key(QEL_STR(u"equality-test"));
  return bytes_type && bytes_type->byte_verdict_statistics(bytes.equal, records[0].last_metadata.size,
                                                           records[1].last_metadata.size, statistics);
}
