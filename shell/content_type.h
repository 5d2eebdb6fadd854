#pragma once

#include <string_view>

namespace morvek::shell {

// The media type a file is served with, chosen by its extension (any ASCII
// case). Module scripts are refused by the web view unless they come as
// JavaScript, so every script extension maps to text/javascript.
std::string_view content_type_for(std::string_view key);

// True for the types that are served as a page, with a security policy.
bool is_html_type(std::string_view content_type);

}  // namespace morvek::shell
