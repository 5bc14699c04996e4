// The catalog's storage below the build: the text store that keeps the
// bodies, the capped reader of agent files and the walk that collects them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corpus/corpus.hpp"
#include "corpus/files.hpp"
#include "support/temp_home.hpp"

namespace duzoza::corpus {
namespace {

using test_support::make_temp_dir;
using test_support::write_file;

TEST(TextStore, KeptTextsStayIntactAcrossBlocksOfEverySize)
{
    // Small texts that fill the first blocks, texts larger than a whole
    // block, empty ones, and texts written in place with their head dropped
    // or left unkept, in one sequence.
    TextStore store;
    std::vector<std::pair<std::string_view, std::string>> kept;
    std::size_t state = 1;
    auto next = [&] { return state = state * 6364136223846793005u + 1442695040888963407u; };
    for (int i = 0; i < 4000; ++i) {
        std::size_t size = next() % 5000;
        if (i % 997 == 0)
            size = 300'000;
        if (i == 1500)
            size = 3 * huge_page_size + 17;
        if (i == 3000)
            size = 20 * huge_page_size; // more than the largest block
        if (i % 11 == 0)
            size = 0;
        std::string text(size, static_cast<char>('a' + i % 26));
        if (!text.empty())
            text.front() = static_cast<char>('A' + i % 26);
        switch (i % 3) {
        case 0: kept.emplace_back(store.keep(text), text); break;
        case 1: {
            // A file read in place: a head that is not kept, then the text.
            const std::string head = "---\nhead " + std::to_string(i) + "\n---\n";
            char* space = store.space(head.size() + text.size());
            std::memcpy(space, head.data(), head.size());
            std::memcpy(space + head.size(), text.data(), text.size());
            kept.emplace_back(store.keep_written({space + head.size(), text.size()}), text);
            break;
        }
        default: {
            // Space written and then given up leaves what was kept alone.
            char* space = store.space(size + 1);
            std::memset(space, '#', size + 1);
        }
        }
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        ASSERT_EQ(kept[i].first.size(), kept[i].second.size()) << i;
        ASSERT_TRUE(kept[i].first == kept[i].second) << i;
    }
}

TEST(TextStore, SpaceThatGrowsCarriesWhatWasWritten)
{
    TextStore store;
    const std::string_view first = store.keep("first");
    for (std::size_t grown : {std::size_t{100}, std::size_t{70'000}, 5 * huge_page_size}) {
        SCOPED_TRACE(grown);
        char* space = store.space(10);
        std::memcpy(space, "0123456789", 10);
        space = store.space(grown, 10);
        EXPECT_EQ(std::string_view(space, 10), "0123456789");
        std::memset(space + 10, 'x', grown - 10);
        EXPECT_EQ(store.keep_written({space + 2, 5}), "23456");
    }
    EXPECT_EQ(first, "first");
}

TEST(CatalogReadCapped, RegularFilesOnlyWithinTheCap)
{
    std::filesystem::path folder = make_temp_dir("duzoza-capped");
    write_file(folder / "five", "12345");
    EXPECT_EQ(*read_capped(folder / "five", 5), "12345");
    auto over = read_capped(folder / "five", 4);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), (folder / "five").string() + " exceeds 4 byte cap");
    write_file(folder / "empty", "");
    EXPECT_EQ(*read_capped(folder / "empty", 0), "");

    auto missing = read_capped(folder / "missing", 10);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "read " + (folder / "missing").string() + ": No such file or directory");

    auto directory = read_capped(folder, 1 << 20);
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().message(), "read " + folder.string() + ": Is a directory");

    // A FIFO without a writer would block a plain open; it is refused at once.
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    auto fifo = read_capped(folder / "fifo", 10);
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().message(), "read " + (folder / "fifo").string() + ": not a regular file");

    // Devices report size 0 and never end; they are not regular files.
    EXPECT_FALSE(read_capped("/dev/zero", 10));
    std::filesystem::remove_all(folder);
}

TEST(CollectMdFiles, SortsByComponentsNotByText)
{
    std::filesystem::path folder = make_temp_dir("duzoza-collect");
    write_file(folder / "a-b.md", "");
    write_file(folder / "a/b.md", "");
    write_file(folder / "b/c.md", "");
    write_file(folder / "b.md", "");
    auto files = collect_md_files(folder);
    std::vector<std::string> relative;
    for (const auto& file : files)
        relative.push_back(file.lexically_relative(folder).string());
    EXPECT_EQ(relative, (std::vector<std::string>{"a/b.md", "a-b.md", "b/c.md", "b.md"}));
    EXPECT_EQ(find_md_under(folder, "b.md")->lexically_relative(folder), "a/b.md");
    EXPECT_FALSE(find_md_under(folder, "zzz.md"));
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace duzoza::corpus
