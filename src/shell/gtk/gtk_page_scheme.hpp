#pragma once

#include <webkit2/webkit2.h>

#include <span>

#include "shell/page_files.hpp"

// Serves `pages` to the context's web views at tolvane://localhost/<path>,
// decompressed, with their MIME types; anything else is answered 404. The
// scheme counts as secure and CORS-enabled, so module scripts and
// same-origin fetch() work as they would over https.
void register_page_scheme(WebKitWebContext* context, std::span<const PageFile> pages);
