/*
 * Finds a built-in PNG by binary search in the name-sorted table and decodes it from memory; a
 * name without a row gives an invalid image before any decoding starts.
 */
#include "options/gui/options_ui_resources.h"

#include <algorithm>

#include <wx/log.h>
#include <wx/mstream.h>

const SQxUiResource* find_ui_resource(std::string_view name) {
  const SQxUiResource* end = qx_ui_resources + qx_ui_resource_count;
  const SQxUiResource* found = std::lower_bound(
      qx_ui_resources, end, name, [](const SQxUiResource& row, std::string_view key) { return row.name < key; });
  // A missing name lands on the next greater row or on end, so both cases must be ruled out.
  return found != end && found->name == name ? found : nullptr;
}

wxImage load_ui_resource_image(std::string_view name) {
  const SQxUiResource* resource = find_ui_resource(name);
  if (!resource) return wxImage();
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  wxMemoryInputStream stream(resource->data, resource->size);
  // A resource that does not decode is a build fault: no message box for it.
  wxLogNull quiet;
  return wxImage(stream, wxBITMAP_TYPE_PNG);
}
