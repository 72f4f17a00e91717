#pragma once
// How the process's heap hands memory back to the system.

namespace velk {

/// Keeps freed heap memory for reuse instead of returning it after every large free.
/// A long history is a few megabytes decoded, mapped and written per open; with the
/// C library's defaults those pages went back to the system at the end of the call
/// and were faulted in again by the next, which more than doubled the open's time.
/// Only buffers above 16 MB still get pages of their own, returned when freed; up to
/// 64 MB of free heap is kept. Called once, first thing in main.
void keepFreedHeap();

}  // namespace velk
