// Large in-memory buffers (a manifest read whole, its canonical text) are touched page by page
// for the first time; on many machines a first touch costs far more than the copy itself. Asking
// for transparent huge pages on such a buffer before its first touch cuts those faults 512-fold.
#pragma once

#include <cstddef>

namespace oskvel {

// Advises the kernel to back [data, data + size) with huge pages; a no-op for small buffers
// or when the advice is refused.
void advise_huge_pages(void* data, std::size_t size);

}  // namespace oskvel
