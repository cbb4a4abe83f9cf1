#pragma once
// Database work run on the worker pool while the caller waits in a local event loop, for
// the tree's commands that must know the outcome before they go on.
#include <functional>

namespace foldergrove {

// Runs job on the worker pool and waits for it in a local event loop, so the window keeps
// painting while the database works (or waits for a server that went away); the job's
// exception is raised here.
void RunAndWait(const std::function<void()> &job);

} // namespace foldergrove
