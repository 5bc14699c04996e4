/*
 * Hands out large blocks aligned to huge pages and asks the kernel to back them with huge pages.
 * The constructor picks heap or mapping by size and records the choice in m_mapped, which
 * release() reads to free the block the matching way. Moves carry pointer, size and flag together,
 * leaving the source empty.
 */
#include "util/big_block.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

namespace duzoza {

namespace {

// Integer division drops the remainder: 3 MiB in units of 2 MiB gives 4 MiB, while 4 MiB stays.
std::uintptr_t round_up(std::uintptr_t value, std::uintptr_t unit)
{
    return (value + unit - 1) / unit * unit;
}

} // namespace

BigBlock::BigBlock(std::size_t size)
{
    if (size == 0)
        return;
    if (size < huge_page_size) {
        m_data = new char[size];
        m_size = size;
        return;
    }
    // Rounding adds less than one huge page and the spare adds another, so this keeps both sums
    // below from wrapping.
    if (size > SIZE_MAX - 2 * huge_page_size)
        throw std::bad_alloc();
    // Mapped one huge page larger than needed, so that a boundary lies
    // inside; the unaligned ends are given back at once.
    const std::size_t rounded = round_up(size, huge_page_size);
    const std::size_t mapped = rounded + huge_page_size;
    void* address = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t aligned = round_up(start, huge_page_size);
    // Skipped when already aligned, as munmap refuses a length of zero.
    if (aligned > start)
        ::munmap(address, aligned - start);
    if (const std::uintptr_t end = start + mapped; end > aligned + rounded)
        ::munmap(reinterpret_cast<void*>(aligned + rounded), end - (aligned + rounded));
    m_data = reinterpret_cast<char*>(aligned);
    m_size = rounded;
    m_mapped = true;
    // Refused by a kernel without transparent huge pages: the block is then
    // ordinary pages, which is all the advice was about.
    (void)::madvise(m_data, m_size, MADV_HUGEPAGE);
}

BigBlock::BigBlock(BigBlock&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_mapped(std::exchange(other.m_mapped, false))
{
}

BigBlock& BigBlock::operator=(BigBlock&& other) noexcept
{
    // Without this test, a self-move would free the block it is about to keep.
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_mapped = std::exchange(other.m_mapped, false);
    }
    return *this;
}

BigBlock::~BigBlock()
{
    release();
}

void BigBlock::release() noexcept
{
    if (m_mapped)
        ::munmap(m_data, m_size);
    else
        delete[] m_data;
    m_data = nullptr;
    m_size = 0;
    m_mapped = false;
}

void advise_huge_pages(void* start, std::size_t size) noexcept
{
    const auto first = reinterpret_cast<std::uintptr_t>(start);
    if (size == 0 || first > UINTPTR_MAX - size)
        return;
    const std::uintptr_t begin = round_up(first, huge_page_size);
    // Rounded down, while the start is rounded up, so neighbouring memory stays out: 1 MiB to 7
    // MiB advises 2 MiB to 6 MiB.
    const std::uintptr_t end = (first + size) / huge_page_size * huge_page_size;
    if (begin >= end)
        return;
    (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace duzoza
