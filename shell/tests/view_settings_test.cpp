/*
 * Checks that new_view_settings, for both values of its developer-tools flag, turns hardware
 * acceleration off, stops scripts opening windows and back-forward gestures, and ties developer
 * extras and console output to stdout to the flag.
 */
#include "shell/gtk/view_settings.h"

#include <gtest/gtest.h>

namespace morvek::shell::gtk {
namespace {

TEST(ViewSettings, DrawWithTheProcessorAndKeepThePageInItsWindow) {
  for (bool developer_tools : {false, true}) {
    WebKitSettings* settings = new_view_settings(developer_tools);
    EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings),
              WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    EXPECT_FALSE(webkit_settings_get_javascript_can_open_windows_automatically(settings));
    EXPECT_FALSE(webkit_settings_get_enable_back_forward_navigation_gestures(settings));
    EXPECT_EQ(webkit_settings_get_enable_developer_extras(settings), developer_tools);
    EXPECT_EQ(webkit_settings_get_enable_write_console_messages_to_stdout(settings),
              developer_tools);
    // Each pass releases the settings object it was handed.
    g_object_unref(settings);
  }
}

}  // namespace
}  // namespace morvek::shell::gtk
