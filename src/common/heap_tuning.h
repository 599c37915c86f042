// The allocator's behaviour for a long-running proxy process, set once at program start before
// any thread runs.
#pragma once

namespace corvane {

// glibc hands memory at the top of a thread's heap back to the kernel as soon as more than
// 128 KiB of it is free, and serves large blocks with fresh mappings. The proxy's few compute
// threads take and free buffers of several hundred KiB for every large prompt, so each request
// returned and faulted in the same pages again: a fifth of the proxy's processor time under a
// load of 100 KiB prompts. Keeping up to 8 MiB free per heap, and mapping only blocks beyond any
// buffered body, keeps those pages. Elsewhere (Windows) this does nothing.
void TuneHeapForLongRunningProxy();

// Hands the free memory of every heap back to the system (glibc keeps up to the threshold above
// per heap, and pages in the middle of a heap always). It walks the heaps: for the end of a burst
// of connections, never per request. Elsewhere (Windows) this does nothing.
void ReturnFreeMemory();

}  // namespace corvane
