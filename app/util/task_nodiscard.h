#pragma once

// Read ahead of every C++ source (the top CMakeLists.txt passes it with -include): a coroutine task
// that is called and thrown away does not compile. A dropped task runs on with no owner, and a failure
// it ends with is stored in it and lost. Work nobody waits for goes through runInBackground or its
// owner's BackgroundWork (app/util/background_task.h); everything else is awaited.

namespace QCoro {
template <typename T>
class [[nodiscard("await the task, or hand it to runInBackground or its owner's BackgroundWork")]] Task;
}  // namespace QCoro
