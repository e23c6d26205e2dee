/*
 * Serves a view whose visual axis is its data axis, and feeds such views from an editor's bytes.
 * An edit travels from the editor's watcher record to the binary provider's data listeners, and a
 * placement provider registered among them passes it on to its own listeners unchanged. That
 * registration exists only while the placement provider has listeners. Visual positions are data
 * positions shifted left by 16 bits, so conversions are plain shifts.
 */
#include "diff/presentation/txt_providers.h"

#include <algorithm>

#include "diff/presentation/txt_binary_data_provider.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"

// The dynamic class needs a default constructor for wxWidgets to create it by name; the
// constructor's default position of 0 supplies it.
wxIMPLEMENT_ABSTRACT_CLASS(Qel::Text::PermanentVisualCoordinate, wxObject);
wxIMPLEMENT_DYNAMIC_CLASS(Qel::Text::TrivialVisualCoordinate, Qel::Text::PermanentVisualCoordinate);

namespace Qel::Text {

// --- NoAnnotationProvider --------------------------------------------------------------

NoAnnotationProvider::NoAnnotationProvider(DataProvider* data) : m_data(data ? data : &m_no_data) {}

void NoAnnotationProvider::set_data_provider(DataProvider* data) {
  if (!data) data = &m_no_data;
  if (data == m_data) return;
  // Joins the new data before leaving the old: if joining throws, the provider still shows and
  // listens to the old data.
  if (!m_listeners.empty()) {
    data->add_data_listener(this);
    m_data->remove_data_listener(this);
  }
  m_data = data;
}

NoAnnotationProvider::~NoAnnotationProvider() {
  // The data provider holds a raw pointer to this object, so it must still be alive here if
  // listeners remain.
  if (!m_listeners.empty()) m_data->remove_data_listener(this);
}

void NoAnnotationProvider::add_placement_listener(PlacementListener* listener) {
  if (m_listeners.empty()) m_data->add_data_listener(this);
  try {
    m_listeners.insert(listener);
  } catch (...) {
    // Undoes the registration only if this call made it, which a still empty set shows.
    if (m_listeners.empty()) m_data->remove_data_listener(this);
    throw;
  }
}

bool NoAnnotationProvider::remove_placement_listener(PlacementListener* listener) {
  // An unknown listener returns early, so the data registration is not removed a second time.
  if (!m_listeners.erase(listener)) return false;
  if (m_listeners.empty()) m_data->remove_data_listener(this);
  return true;
}

void NoAnnotationProvider::get_presented_items(const SPlacementRequest& request,
                                               ICollectionPush<SPresentedItems>& push, int32_t& out) {
  // A view scrolled past data that has since shrunk presents nothing there:
  // the height never goes below 0.
  const uint64_t end = std::min(request.end_item, m_data->get_length());
  // Items 10 to 30 over 24 bytes give 24 - 10 = 14 items; a first item of 30 gives 0 instead of
  // wrapping around.
  const uint64_t items = end > request.first_item ? end - request.first_item : 0;
  push.push(SPresentedItems{request.first_item, int64_t(items << SVisualPosition::kFractionBits), 0});
  out = 0;
}

VisualCoordinatePtr NoAnnotationProvider::create_coordinate(const FilePositions& positions) {
  return VisualCoordinatePtr(new TrivialVisualCoordinate(positions && !positions->empty() ? (*positions)[0] : 0));
}

VisualCoordinatePtr NoAnnotationProvider::create_coordinate_at_data(uint64_t position, int32_t, uint8_t,
                                                                    bool* inexact) {
  if (inexact) *inexact = false;
  return VisualCoordinatePtr(new TrivialVisualCoordinate(position));
}

VisualCoordinatePtr NoAnnotationProvider::create_coordinate_at_visual(SVisualPosition position, uint8_t,
                                                                      bool* inexact) {
  // Position 0x58000 is item 5.5: the coordinate stands at 5 and is reported inexact.
  if (inexact) *inexact = (position.value & 0xffff) != 0;
  return VisualCoordinatePtr(new TrivialVisualCoordinate(uint64_t(position.value) >> SVisualPosition::kFractionBits));
}

SVisualPosition NoAnnotationProvider::get_visual_position(const PermanentVisualCoordinate& coordinate) {
  return SVisualPosition{int64_t(coordinate.get_position() << SVisualPosition::kFractionBits)};
}

void NoAnnotationProvider::data_changed(uint64_t start, uint64_t length, uint64_t new_length) {
  // A listener may leave the set while it is told.
  const std::vector<PlacementListener*> listeners(m_listeners.begin(), m_listeners.end());
  for (PlacementListener* listener : listeners)
    if (m_listeners.count(listener)) listener->data_changed(start, length, new_length);
}

// --- BinaryDataProvider ----------------------------------------------------------------

void BinaryDataProvider::set_editor(uint32_t key, Qel::TextEditor* editor) {
  m_key = key;
  // The single record is released from the former editor before it watches the next one.
  m_record.detach();
  m_editor = editor;
  if (editor) editor->add_watcher(&m_record, editor);
}

void BinaryDataProvider::read(uint64_t position, uint32_t count, uint8_t* buffer) {
  uint64_t units = 0;
  if (m_editor && count) m_editor->get_enumerator()->read(position, buffer, count, units);
  // Without an editor any non-empty read throws, while a read of 0 bytes succeeds.
  if (units < count) throw QelError(QEL_ERR_MALFORMED);
}

uint64_t BinaryDataProvider::get_length() { return m_editor ? m_editor->get_enumerator()->get_length() : 0; }

void BinaryDataProvider::replace(uint64_t position, uint64_t length, const std::vector<uint8_t>& data) {
  if (!m_editor) throw QelError(QEL_ERR_BAD_STATE);
  const QelDescStr bytes(data.data(), int64_t(data.size()), QelEncoding::raw_bytes);
  m_editor->splice({position, length}, bytes);
}

void BinaryDataProvider::on_spliced(Qel::TextEditor*, Qel::TextRange removed, uint64_t inserted_length) {
  // Iterates over a copy, so listeners may be added or removed during the calls; one added
  // meanwhile is not told of this splice.
  const std::vector<DataEvents*> listeners(m_listeners.begin(), m_listeners.end());
  for (DataEvents* listener : listeners)
    if (m_listeners.count(listener)) listener->data_changed(removed.start, removed.length, inserted_length);
}

// From here on the length is 0 and replacements throw, instead of reaching a dead editor.
void BinaryDataProvider::on_destroyed(QelWatcherBase*) { m_editor = nullptr; }

}  // namespace Qel::Text
