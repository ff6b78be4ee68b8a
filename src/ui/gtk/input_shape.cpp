#include "ui/gtk/input_shape.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ui::gtk {

namespace {

struct Run {
    int x, width;
    bool operator==(const Run& o) const { return x == o.x && width == o.width; }
};

// The runs of points with some opacity in one row.
void RowRuns(const uint32_t* row, int width, std::vector<Run>& out) {
    out.clear();
    int x = 0;
    while (x < width) {
        while (x < width && (row[x] >> 24) == 0) ++x;
        const int start = x;
        while (x < width && (row[x] >> 24) != 0) ++x;
        if (x > start) out.push_back({start, x - start});
    }
}

}  // namespace

cairo_region_t* VisibleRegion(cairo_surface_t* face) {
    if (!face || cairo_surface_get_type(face) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(face) != CAIRO_FORMAT_ARGB32) {
        return nullptr;
    }
    cairo_surface_flush(face);
    const int width = cairo_image_surface_get_width(face);
    const int height = cairo_image_surface_get_height(face);
    const int stride = cairo_image_surface_get_stride(face);
    const unsigned char* data = cairo_image_surface_get_data(face);

    // Rows with the same runs are joined into one band of rectangles, which
    // keeps the shape handed to the window system small.
    std::vector<cairo_rectangle_int_t> rects;
    std::vector<Run> band, row;
    int bandTop = 0;
    auto closeBand = [&](int bottom) {
        for (const Run& r : band) rects.push_back({r.x, bandTop, r.width, bottom - bandTop});
    };
    for (int y = 0; y < height; ++y) {
        RowRuns(reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride), width, row);
        if (y > 0 && row == band) continue;
        closeBand(y);
        band.swap(row);
        bandTop = y;
    }
    closeBand(height);
    return cairo_region_create_rectangles(rects.data(), static_cast<int>(rects.size()));
}

}  // namespace ui::gtk
