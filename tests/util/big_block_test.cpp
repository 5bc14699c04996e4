#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "util/big_block.hpp"

namespace duzoza {
namespace {

// The mapping of this process that holds `address`, as /proc/self/smaps
// describes it: its bounds and its flags.
struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::string flags;
};

Mapping mapping_of(const void* address)
{
    const auto wanted = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    Mapping current;
    bool inside = false;
    while (std::getline(smaps, line)) {
        if (line.starts_with("VmFlags:")) {
            if (inside) {
                current.flags = line.substr(8);
                return current;
            }
            continue;
        }
        const auto dash = line.find('-');
        const auto space = line.find(' ');
        if (dash == std::string::npos || space == std::string::npos || dash > space)
            continue;
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        try {
            start = std::stoull(line.substr(0, dash), nullptr, 16);
            end = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
        } catch (const std::exception&) {
            continue; // a field line such as "Size:"
        }
        current = {start, end, {}};
        inside = start <= wanted && wanted < end;
    }
    return {};
}

bool has_flag(const Mapping& mapping, std::string_view flag)
{
    std::istringstream words(mapping.flags);
    for (std::string word; words >> word;)
        if (word == flag)
            return true;
    return false;
}

// Whether the kernel takes the advice at all; elsewhere only the layout is
// checked.
bool kernel_has_huge_pages()
{
    return std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled");
}

TEST(BigBlock, SmallRequestsFromTheHeapLargeOnesMappedOnHugePageBoundaries)
{
    struct Case {
        std::size_t requested;
        bool mapped;
        std::size_t size;
    };
    const Case cases[] = {
        {1, false, 1},
        {64 * 1024, false, 64 * 1024},
        {huge_page_size - 1, false, huge_page_size - 1},
        {huge_page_size, true, huge_page_size},
        {huge_page_size + 1, true, 2 * huge_page_size},
        {3 * huge_page_size + 5, true, 4 * huge_page_size},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        BigBlock block(c.requested);
        ASSERT_NE(block.data(), nullptr);
        EXPECT_EQ(block.is_mapped(), c.mapped);
        EXPECT_EQ(block.size(), c.size);
        // Every byte of it is ours to write.
        std::memset(block.data(), 0x5A, block.size());
        EXPECT_EQ(block.data()[block.size() - 1], 0x5A);
        if (!c.mapped)
            continue;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.data()) % huge_page_size, 0u);
        // The mapping is exactly the block: the spare ends taken to find the
        // boundary were given back.
        const Mapping mapping = mapping_of(block.data());
        EXPECT_EQ(mapping.start, reinterpret_cast<std::uintptr_t>(block.data()));
        EXPECT_EQ(mapping.end, reinterpret_cast<std::uintptr_t>(block.data()) + block.size());
        if (kernel_has_huge_pages()) {
            EXPECT_TRUE(has_flag(mapping, "hg")) << mapping.flags;
        }
    }
    EXPECT_EQ(BigBlock(0).data(), nullptr);
}

TEST(BigBlock, MovingHandsTheBytesOverAndFreesOnce)
{
    for (std::size_t size : {std::size_t{100}, 2 * huge_page_size}) {
        SCOPED_TRACE(size);
        BigBlock first(size);
        std::memcpy(first.data(), "kept", 4);
        char* const bytes = first.data();

        BigBlock second(std::move(first));
        EXPECT_EQ(first.data(), nullptr);
        EXPECT_EQ(first.size(), 0u);
        EXPECT_EQ(second.data(), bytes);
        EXPECT_EQ(std::string(second.data(), 4), "kept");

        BigBlock third(10);
        third = std::move(second); // frees third's own bytes
        EXPECT_EQ(second.data(), nullptr);
        EXPECT_EQ(third.data(), bytes);
        EXPECT_EQ(third.size(), size);
        third = std::move(third);
        EXPECT_EQ(third.data(), bytes);
    }
    std::vector<BigBlock> blocks;
    for (int i = 0; i < 5; ++i)
        blocks.emplace_back(huge_page_size); // moved as the vector grows
    for (const auto& block : blocks)
        EXPECT_EQ(mapping_of(block.data()).start, reinterpret_cast<std::uintptr_t>(block.data()));
}

TEST(AdviseHugePages, AdvisesTheWholeHugePagesInsideTheRangeAndKeepsItsBytes)
{
    // Memory from the ordinary allocator, as a reserved text gets it.
    std::vector<char> bytes(5 * huge_page_size + 12345);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    char* const start = bytes.data() + 3;
    const std::size_t size = bytes.size() - 3;
    advise_huge_pages(start, size);

    const auto first = (reinterpret_cast<std::uintptr_t>(start) + huge_page_size - 1) / huge_page_size * huge_page_size;
    const auto last = (reinterpret_cast<std::uintptr_t>(start) + size) / huge_page_size * huge_page_size;
    ASSERT_LT(first, last);
    if (kernel_has_huge_pages()) {
        // The advice splits the mapping at the huge-page boundaries inside
        // the range and goes no further.
        const Mapping advised = mapping_of(reinterpret_cast<void*>(first));
        EXPECT_EQ(advised.start, first);
        EXPECT_EQ(advised.end, last);
        EXPECT_TRUE(has_flag(advised, "hg")) << advised.flags;
        EXPECT_FALSE(has_flag(mapping_of(reinterpret_cast<void*>(first - 1)), "hg"));
    }
    for (std::size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(bytes[i], static_cast<char>(i * 7)) << i;

    // Ranges without a whole huge page, or none at all, change nothing.
    char small[64] = {1};
    advise_huge_pages(small, sizeof small);
    advise_huge_pages(nullptr, 0);
    advise_huge_pages(reinterpret_cast<void*>(UINTPTR_MAX - 10), 100);
    EXPECT_EQ(small[0], 1);
}

} // namespace
} // namespace duzoza
