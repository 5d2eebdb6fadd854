/*
 * Builds a new settings object for the window's view: developer extras and console echo to
 * standard output follow the one flag, while scripted popups, swipe navigation and GPU compositing
 * are always off.
 */
#include "shell/gtk/view_settings.h"

namespace morvek::shell::gtk {

WebKitSettings* new_view_settings(bool developer_tools) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, developer_tools);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

}  // namespace morvek::shell::gtk
