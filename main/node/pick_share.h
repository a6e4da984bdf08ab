#pragma once
// Choosing one folder to publish: the folder chooser, brought to the front, and the chosen
// folder handed to `add` (the node's `HDNode::add`). A cancel does nothing. Main thread; the
// chooser runs the event loop while it waits.

#include <functional>
#include <string>

void pickShare(const std::function<void(const std::string& path)>& add);
