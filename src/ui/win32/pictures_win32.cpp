/*
 * Decodes PNG resources into GDI+ bitmaps and gives GDI+ a drawing surface on a device context.
 * DcGraphics writes straight into a selected 32-bit top-down DIB section as premultiplied ARGB.
 * DrawScaled paints a bitmap into a rectangle on either kind of surface.
 */
#include "ui/win32/pictures_win32.h"

#include <objidl.h>
#include <shlwapi.h>

namespace ui::win32 {

Picture LoadPngResource(HMODULE module, int id) {
    HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(id), L"PNG");
    if (!info) return nullptr;
    HGLOBAL loaded = LoadResource(module, info);
    const DWORD size = SizeofResource(module, info);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes || size == 0) return nullptr;
    // GDI+ reads the stream lazily: the stream holds its own copy.
    IStream* stream = SHCreateMemStream(static_cast<const BYTE*>(bytes), size);
    if (!stream) return nullptr;
    Picture picture(Gdiplus::Bitmap::FromStream(stream));
    stream->Release();
    if (picture && picture->GetLastStatus() != Gdiplus::Ok) picture.reset();
    return picture;
}

DcGraphics::DcGraphics(HDC dc) {
    DIBSECTION dib{};
    HGDIOBJ bitmap = GetCurrentObject(dc, OBJ_BITMAP);
    // Only a 32-bit DIB section with reachable bits and a negative height (top-down) qualifies; a
    // bottom-up DIB falls back to the plain DC surface.
    if (bitmap && GetObjectW(bitmap, sizeof dib, &dib) == sizeof dib && dib.dsBm.bmBitsPixel == 32 &&
        dib.dsBm.bmBits && dib.dsBmih.biHeight < 0) {
        const int stride = dib.dsBm.bmWidthBytes;
        target_ = std::make_unique<Gdiplus::Bitmap>(dib.dsBm.bmWidth, dib.dsBm.bmHeight, stride,
                                                    PixelFormat32bppPARGB, static_cast<BYTE*>(dib.dsBm.bmBits));
        graphics_ = std::make_unique<Gdiplus::Graphics>(target_.get());
        POINT origin{};
        GetViewportOrgEx(dc, &origin);
        // The bitmap spans the whole DIB, so the viewport origin GDI would add is applied as a
        // transform: with origin (10, 5), drawing at (0, 0) lands on pixel (10, 5).
        graphics_->TranslateTransform(static_cast<Gdiplus::REAL>(origin.x), static_cast<Gdiplus::REAL>(origin.y));
    } else {
        graphics_ = std::make_unique<Gdiplus::Graphics>(dc);
    }
}

DcGraphics::~DcGraphics() {
    // Flushes synchronously so pending draws reach the pixels before the Graphics, and then the
    // bitmap it draws into, are freed.
    if (graphics_) graphics_->Flush(Gdiplus::FlushIntentionSync);
    graphics_.reset();
    target_.reset();
}

void DrawScaled(Gdiplus::Graphics& g, Gdiplus::Image* picture, int x, int y, int width, int height) {
    if (!picture) return;
    g.DrawImage(picture, Gdiplus::Rect(x, y, width, height));
}

}  // namespace ui::win32
