// Tells whether the cursor the X server shows now is the launcher's: 32x32,
// hot spot (7, 5), with the gold of its arrow. Reads the server's current
// cursor through XFixes (loaded at run time).
#pragma once

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdlib>

namespace e2e {

struct CursorImage {  // XFixesCursorImage
    short x, y;
    unsigned short width, height;
    unsigned short xhot, yhot;
    unsigned long cursor_serial;
    unsigned long* pixels;
    Atom atom;
    const char* name;
};

inline bool LaunchersCursorShown(Display* display) {
    using GetImage = CursorImage* (*)(Display*);
    static GetImage getImage = [] {
        void* lib = dlopen("libXfixes.so.3", RTLD_NOW);
        return lib ? reinterpret_cast<GetImage>(dlsym(lib, "XFixesGetCursorImage")) : nullptr;
    }();
    if (!getImage) return false;
    CursorImage* image = getImage(display);
    if (!image) return false;
    bool ok = image->width == 32 && image->height == 32 && image->xhot == 7 && image->yhot == 5;
    int gold = 0;
    for (int i = 0; ok && i < 32 * 32; ++i) {
        const unsigned long p = image->pixels[i];
        const int a = (p >> 24) & 0xFF, r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        if (a == 0xFF && std::abs(r - 222) < 12 && std::abs(g - 184) < 12 && std::abs(b - 92) < 12) ++gold;
    }
    XFree(image);
    return ok && gold > 40;
}

}  // namespace e2e
