#pragma once

// The application icon, drawn rather than shipped as image files: a green
// rounded square with a white outline of a small sheet (header row, first
// column, two lines of cell text), the same picture as the page icon.

#include <cairo.h>

#include <span>

namespace morvek::shell::gtk {

// The sizes handed to the window manager, which picks the one it shows.
inline constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// Draws the icon into a new ARGB32 image surface of size x size pixels. The
// caller owns the surface.
cairo_surface_t* draw_app_icon(int size);

}  // namespace morvek::shell::gtk
