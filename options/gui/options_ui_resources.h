#pragma once
// The user-interface resources built into the program: PNG drawings by name
// (the files of options/gui/resources/, one resource per file named after it
// without ".png"), looked up by exact name.
#include <cstddef>
#include <string_view>

#include <wx/image.h>

struct SQxUiResource {
  const char* name;
  const unsigned char* data;
  size_t size;
};

// Sorted by name; generated at build time.
extern const SQxUiResource qx_ui_resources[];
extern const size_t qx_ui_resource_count;

// The resource of that name, or null.
const SQxUiResource* find_ui_resource(std::string_view name);

// The resource decoded as an image (the PNG handler added when missing); an
// invalid image for an unknown name or data that does not decode.
wxImage load_ui_resource_image(std::string_view name);
