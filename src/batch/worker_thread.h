// Which thread does an item: one of the worker pool's threads, or the main
// thread when the pool has none.
#pragma once

namespace idx2bmp::batch {

enum class WorkerThread { pool, main };

}  // namespace idx2bmp::batch
