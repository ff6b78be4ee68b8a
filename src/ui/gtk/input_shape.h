// Which points of the main window are part of it: every point of its
// composed face that is not fully transparent. A half-transparent point (the
// panel's soft corners and edges) still belongs to the window and takes the
// click; only a fully transparent one lets it through to what lies beneath.
#pragma once

#include <cairo.h>

namespace ui::gtk {

// The region of the face's points whose alpha is above 0; the caller
// destroys it. Null for a surface that is not an ARGB32 image.
cairo_region_t* VisibleRegion(cairo_surface_t* face);

}  // namespace ui::gtk
