// The launcher's PNG resources as GDI+ pictures, and drawing into a device
// context that keeps per-pixel alpha.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <memory>

namespace ui::win32 {

using Picture = std::unique_ptr<Gdiplus::Bitmap>;

// Decodes PNG resource `id` (type "PNG") of the module, alpha included.
// Null when the resource is missing or cannot be decoded.
Picture LoadPngResource(HMODULE module, int id);

// A GDI+ surface on `dc`. When the DC holds a 32-bit top-down DIB section
// (the layered window's composition surface), the surface writes its pixels
// directly as premultiplied ARGB, honouring the DC's viewport origin, so
// alpha survives; otherwise it is a plain surface on the DC.
class DcGraphics {
public:
    explicit DcGraphics(HDC dc);
    ~DcGraphics();
    DcGraphics(const DcGraphics&) = delete;
    DcGraphics& operator=(const DcGraphics&) = delete;
    Gdiplus::Graphics* get() { return graphics_.get(); }

private:
    std::unique_ptr<Gdiplus::Bitmap> target_;
    std::unique_ptr<Gdiplus::Graphics> graphics_;
};

// Draws `picture` scaled into (x, y, width, height).
void DrawScaled(Gdiplus::Graphics& g, Gdiplus::Image* picture, int x, int y, int width, int height);

}  // namespace ui::win32
