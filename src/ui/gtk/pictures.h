// The pictures embedded in the executable (GResource "/vmox/..."), decoded
// for Cairo. A picture that is missing or broken is absent (null), and
// whatever uses it is not drawn.
#pragma once

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>
#include <string>

namespace ui::gtk {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const {
        if (s) cairo_surface_destroy(s);
    }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// "png/134.png", "icon/132.png", "cursor/165.png": the resource's bytes, or "".
std::string PictureBytes(const std::string& name);
// The picture as an ARGB32 image surface, or null.
Surface LoadPicture(const std::string& name);
// The picture as a pixbuf (caller unrefs), or null.
GdkPixbuf* LoadPixbuf(const std::string& name);

}  // namespace ui::gtk
