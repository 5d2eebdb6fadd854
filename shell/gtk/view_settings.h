#pragma once

// The web view's settings: what the page may do, and how the window draws it.

#include <webkit2/webkit2.h>

namespace morvek::shell::gtk {

// A new settings object for the window's view; the caller owns it.
//
// The view draws with the processor, not through the GPU compositor. The
// page is tables, forms and one drawing, which the processor paints in a
// fraction of a frame; the compositor's GL context costs the web process
// over 100 MB and, where there is no GPU (virtual machines, remote
// desktops), renders the whole window in software for every frame of any
// animation, most of a core on a two-core machine while a large
// comparison loads. Of what the page asks for, only the slight blur behind
// modal dialogs is drawn by the compositor alone; without it their backdrop
// is dimmed, not blurred.
WebKitSettings* new_view_settings(bool developer_tools);

}  // namespace morvek::shell::gtk
