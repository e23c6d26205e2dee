// The most-recently-used lists of one document type, their XML and the
// import of the lists of older settings files.
#include "options/records/options_mru.h"

#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_list.h"
#include "options/records/options_record_members.h"
#include "vfs/vfs_mru_xml.h"
#include "vfs/vfs_registry.h"
#include "xml/xml_record_list.h"
#include "xml/xml_records.h"

using options_records::begin_record;
using options_records::end_record;
using options_records::open_record;

namespace {

// Picks the recent-URL list for a role, stores the lists as one XML record and fills them from the
// differently named lists of older settings files. Saving and loading open the record's element
// themselves and then hand it to the member visitor declared in the header. The import goes
// another way: it reads plain texts, turns each into a URL and adds it with an invented date, so
// that the usual rules for adding shape the result.
const QelDescStr kItem = QEL_STR(u"item");

// The URL lists in the order of the file.
struct UrlListKey {
  QelStrLiteral name;
  QxRecentUrlList SQxBivaneMRU::*list;
};
// The first four entries must keep this order, because import_old_mru pairs them by index with
// kOldLists. The index is not a role number: entry 0 is the ancestor list, while role 0 is left.
constexpr UrlListKey kUrlLists[] = {
    {qel_lit(u"url0"), &SQxBivaneMRU::ancestor}, {qel_lit(u"url1"), &SQxBivaneMRU::left},
    {qel_lit(u"url2"), &SQxBivaneMRU::right},    {qel_lit(u"url3"), &SQxBivaneMRU::result},
    {qel_lit(u"url_single"), &SQxBivaneMRU::single},
};
// The old lists of the four roles, in the order of "url0" to "url3".
constexpr QelStrLiteral kOldLists[] = {qel_lit(u"file0"), qel_lit(u"file1"), qel_lit(u"file2"), qel_lit(u"file3")};

}  // namespace

// --- SQxBivaneMRU --------------------------------------------------------------------------------

QxRecentUrlList& SQxBivaneMRU::for_role(int32_t role, bool role_given) {
  // The cast to const selects the other overload; without it this function would call itself
  // forever. Removing const from the result is valid since this object is not const.
  return const_cast<QxRecentUrlList&>(static_cast<const SQxBivaneMRU&>(*this).for_role(role, role_given));
}

const QxRecentUrlList& SQxBivaneMRU::for_role(int32_t role, bool role_given) const {
  if (!role_given) return single;
  switch (role) {
    case kLeftRole:
      return left;
    case kRightRole:
      return right;
    case kAncestorRole:
      return ancestor;
    case kResultRole:
      return result;
    default:
      throw QelError(QEL_ERR_INCONSISTENT, u"unhandled role in SQxBivaneMRU");
  }
}

void SQxBivaneMRU::add_url(int32_t role, bool role_given, const QxUrlPtr& url) {
  // Looked up before the URL is tested, so that a bad role is reported whether or not there is a
  // URL.
  QxRecentUrlList& list = for_role(role, role_given);
  if (url) add(list, SQxBivaneRecentUrl{url, QelDateTime::now()});
}

int32_t SQxBivaneMRU::save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
                           bool write_everything) const {
  XmlSerializer::Node* element = nullptr;
  int32_t code = begin_record(serializer, parent, element_name, &element);
  if (qel_is_error(code)) return code;
  // The empty name makes the members go straight into the element begun above, not into a further
  // child.
  code = write_mru(serializer, element, QelDescStr(), *this, write_everything);
  if (qel_is_error(code)) return code;
  return end_record(serializer, element_name, element);
}

int32_t SQxBivaneMRU::load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) {
  XmlSerializer::Node* element = nullptr;
  int32_t code = open_record(serializer, parent, element_name, &element);
  if (qel_is_error(code)) return code;
  code = read_mru(serializer, element, QelDescStr(), *this);
  return qel_is_error(code) ? code : QEL_OK;
}

// --- XML -----------------------------------------------------------------------------------------

// --- Older settings files ------------------------------------------------------------------------

int32_t read_old_mru_list(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& list_name,
                          QxRecentUrlList& list) {
  CQELList<QelDescStr> texts;
  // The texts are collected apart first, so a failed read returns with the URL list unchanged.
  const int32_t code = read_string_list(serializer, parent, list_name, texts, kItem);
  if (qel_is_error(code)) return code;
  // Taken once, so that neighbouring entries lie exactly one day apart however long the loop runs.
  const QelDateTime now = QelDateTime::now();
  // From the last text to the first, each added at the head: the first
  // ends newest, one day ago.
  double days_ago = static_cast<double>(texts.count());
  // With the texts A, B and C, days_ago starts at 3: C is dated three days back, B two and A one,
  // which leaves A at the head. Going forward instead would reverse the file's order.
  for (auto it = texts.last(); !it.is_end(); --it, days_ago -= 1) {
    QxUrlPtr url;
    create_url_from_string(url, *it, SQxUrlCreation());
    // The list is not emptied beforehand, so entries join what it already holds. If a later text
    // throws, those added up to then remain.
    SQxBivaneMRU::add(list, SQxBivaneRecentUrl{url, now.plus(-days_ago)});
  }
  return QEL_OK;
}

int32_t import_old_mru(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                       SQxBivaneMRU& record) {
  XmlSerializer::Node* element = nullptr;
  int32_t code = open_record(serializer, parent, element_name, &element);
  if (qel_is_error(code)) return code;
  // "file0" to "file3": the ancestor, left, right and result lists.
  for (int i = 0; i < 4; ++i) {
    // Index 1, for example, reads "file1" into left. The fifth entry of kUrlLists, the single
    // list, is never reached, and a failure keeps the lists imported before it.
    code = read_old_mru_list(serializer, element, QelDescStr(kOldLists[i]), record.*kUrlLists[i].list);
    if (qel_is_error(code)) return code;
  }
  return QEL_OK;
}
