#pragma once

#include <functional>
#include <string>

// Where notification texts for the page go (a plug-in's error, say): the
// page object sets its firing function when the page first uses it; from
// then on a text is fired to the page while it has finished loading and
// kept in the notification cache otherwise, for the page to fetch. Before
// the page object exists texts are dropped. UI thread only.
class CPageNotifier {
public:
    using Fire = std::function<void(const std::string& json)>;
    // The page object's function that fires a new notification to the page;
    // an empty one (the page object went away) drops texts again.
    static void setFire(Fire fire);
    static bool exists();
    // Fired, cached, or (false) dropped as said above.
    static bool deliver(const std::string& json);
};
