#pragma once

#include <webkit2/webkit2.h>

#include <functional>

// The moment a page has first shown content, as its own paint timing reports
// it (the first contentful paint). The pages' index.html holds no text or
// picture until the wizard has rendered, so for the installer this is the
// welcome page appearing.
//
// Every page the manager's web views load from now on is watched: `painted`
// is called on the main thread once each of them has painted. The manager
// keeps `painted` for as long as it lives.
void watch_first_paint(WebKitUserContentManager* manager, std::function<void()> painted);
