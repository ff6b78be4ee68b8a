/*
 * Fetches an embedded resource under "/vmox/" as a byte string and decodes it, either into a Cairo
 * image surface through a PNG stream reader or into a GdkPixbuf through a memory input stream. An
 * empty byte string makes both decoders return null.
 */
#include "ui/gtk/pictures.h"

#include <gio/gio.h>

#include <cstring>

extern "C" GResource* vmox_get_resource(void);

namespace ui::gtk {

namespace {

// Read cursor over the picture's bytes; ReadChunk keeps offset within size.
struct Reader {
    const char* data;
    size_t size;
    size_t offset;
};

cairo_status_t ReadChunk(void* closure, unsigned char* out, unsigned int length) {
    auto* r = static_cast<Reader*>(closure);
    // Subtracting first cannot overflow: size 10, offset 8, length 4 gives 2 < 4, a read error,
    // which makes Cairo fail the surface.
    if (r->size - r->offset < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, r->data + r->offset, length);
    r->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string PictureBytes(const std::string& name) {
    GResource* bundle = vmox_get_resource();
    if (!bundle) return {};
    const std::string path = "/vmox/" + name;
    GBytes* bytes = g_resource_lookup_data(bundle, path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) return {};
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // The bytes are copied out before the GBytes is released, so the string stays valid after the
    // unref.
    std::string out(data ? data : "", data ? size : 0);
    g_bytes_unref(bytes);
    return out;
}

Surface LoadPicture(const std::string& name) {
    const std::string bytes = PictureBytes(name);
    if (bytes.empty()) return nullptr;
    Reader reader{bytes.data(), bytes.size(), 0};
    Surface surface(cairo_image_surface_create_from_png_stream(ReadChunk, &reader));
    // Cairo reports a failed decode through an error status on the surface it returns, so the
    // status is checked as well as the pointer.
    if (!surface || cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    return surface;
}

GdkPixbuf* LoadPixbuf(const std::string& name) {
    const std::string bytes = PictureBytes(name);
    if (bytes.empty()) return nullptr;
    // The stream reads from bytes without copying them, so decoding has to finish before bytes
    // goes out of scope at return.
    GInputStream* in = g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
    g_object_unref(in);
    return pixbuf;
}

}  // namespace ui::gtk
