/*
 * Draws the icon with cairo on a 32-unit grid scaled to the requested pixel size. A filled green
 * rounded square is drawn first. Then every white line of the sheet goes into one path and is
 * stroked at once.
 */
#include "shell/gtk/app_icon.h"

#include <numbers>

namespace morvek::shell::gtk {
namespace {

void rounded_rectangle(cairo_t* cr, double x, double y, double width, double height,
                       double radius) {
  constexpr double kQuarter = std::numbers::pi / 2;
  // A new sub-path, so the outline is not joined to whatever point the path was left at.
  cairo_new_sub_path(cr);
  // Four quarter arcs clockwise from the top-right corner; cairo joins each arc to the next with a
  // straight edge.
  cairo_arc(cr, x + width - radius, y + radius, radius, -kQuarter, 0);
  cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, kQuarter);
  cairo_arc(cr, x + radius, y + height - radius, radius, kQuarter, 2 * kQuarter);
  cairo_arc(cr, x + radius, y + radius, radius, 2 * kQuarter, 3 * kQuarter);
  cairo_close_path(cr);
}

void line(cairo_t* cr, double x0, double y0, double x1, double y1) {
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
}

}  // namespace

cairo_surface_t* draw_app_icon(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  // Drawn on the page icon's 32 x 32 grid.
  cairo_scale(cr, size / 32.0, size / 32.0);

  rounded_rectangle(cr, 0, 0, 32, 32, 7);
  cairo_set_source_rgb(cr, 0x2d / 255.0, 0x7a / 255.0, 0x4f / 255.0);
  cairo_fill(cr);

  // The sheet outline spans 3 to 21, and after this shift it spans 7 to 25 on the grid, centred on
  // 16.
  cairo_translate(cr, 4, 4);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 1.8);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  rounded_rectangle(cr, 3, 3, 18, 18, 2);
  line(cr, 3, 9, 21, 9);
  line(cr, 9, 9, 9, 21);
  line(cr, 13, 13.5, 17, 13.5);
  line(cr, 13, 17, 15.5, 17);
  // A single stroke, so every line shares the same width, round caps and round joins.
  cairo_stroke(cr);

  // cairo_create took its own reference to the surface, so destroying the context leaves the
  // surface to the caller.
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return surface;
}

}  // namespace morvek::shell::gtk
