// Memory for large texts that live as long as their owner, such as a
// catalog's bodies. Every fresh page costs a fault when it is first written,
// and on a virtual machine a fault costs far more than the write; a block of
// megabytes placed on a huge-page boundary and advised for transparent huge
// pages takes one fault per 2 MiB instead of one per 4 KiB. Where the kernel
// does not allow that, the block is ordinary memory and works the same.
#pragma once

#include <cstddef>

namespace duzoza {

inline constexpr std::size_t huge_page_size = 2 * 1024 * 1024;

// One block of writable bytes, not initialised, freed with the object. A
// request of at least huge_page_size is mapped at a huge-page boundary and
// rounded up to whole huge pages (size() tells); a smaller one comes from the
// heap, so a small owner never holds megabytes. Throws std::bad_alloc when no
// memory is left.
class BigBlock {
public:
    BigBlock() = default;
    explicit BigBlock(std::size_t size);
    BigBlock(BigBlock&& other) noexcept;
    BigBlock& operator=(BigBlock&& other) noexcept;
    BigBlock(const BigBlock&) = delete;
    BigBlock& operator=(const BigBlock&) = delete;
    ~BigBlock();

    char* data() const
    {
        return m_data;
    }
    std::size_t size() const
    {
        return m_size;
    }
    // Whether the block is a mapping of its own on a huge-page boundary.
    bool is_mapped() const
    {
        return m_mapped;
    }

private:
    void release() noexcept;

    char* m_data = nullptr;
    std::size_t m_size = 0;
    bool m_mapped = false;
};

// Advises the kernel to back the whole huge pages inside [start, start +
// size) with huge pages when they are first written, for memory that another
// allocator handed out (a reserved string or vector of megabytes). The bytes
// and the allocator's bookkeeping are untouched; a range holding no whole
// huge page, or a kernel without the feature, leaves everything as it was.
void advise_huge_pages(void* start, std::size_t size) noexcept;

} // namespace duzoza
