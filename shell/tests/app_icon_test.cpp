#include "shell/gtk/app_icon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace morvek::shell::gtk {
namespace {

// One pixel as 0xAARRGGBB (premultiplied; every pixel checked is opaque or
// fully clear).
uint32_t pixel(cairo_surface_t* surface, int x, int y) {
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  uint32_t value = 0;
  std::memcpy(&value, data + y * stride + x * 4, sizeof value);
  return value;
}

TEST(AppIcon, DrawsTheSheetOnTheGreenSquareAtEverySize) {
  for (int size : kIconSizes) {
    cairo_surface_t* surface = draw_app_icon(size);
    ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_image_surface_get_width(surface), size);
    ASSERT_EQ(cairo_image_surface_get_height(surface), size);
    const double unit = size / 32.0;
    auto at = [&](double x, double y) {
      return pixel(surface, static_cast<int>(x * unit), static_cast<int>(y * unit));
    };
    // The rounded corners stay clear; the square is the page icon's green.
    EXPECT_EQ(at(0, 0), 0u) << size;
    EXPECT_EQ(at(31.5, 31.5), 0u) << size;
    EXPECT_EQ(at(2, 16), 0xff2d7a4fu) << size;
    EXPECT_EQ(at(16, 30), 0xff2d7a4fu) << size;
    if (size >= 48) {
      // White header row and first column of the sheet, green between them.
      EXPECT_EQ(at(16, 13), 0xffffffffu) << size;
      EXPECT_EQ(at(13, 20), 0xffffffffu) << size;
      EXPECT_EQ(at(15.5, 19), 0xff2d7a4fu) << size;
      // The first line of cell text.
      EXPECT_EQ(at(19, 17.5), 0xffffffffu) << size;
    }
    cairo_surface_destroy(surface);
  }
}

}  // namespace
}  // namespace morvek::shell::gtk
