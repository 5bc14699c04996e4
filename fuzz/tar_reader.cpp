// The catalog archive is downloaded from the network and unpacked into a
// catalog folder. The fuzzer mutates the tar stream itself; each input is
// wrapped in gzip here, since the archive arrives compressed and the
// decompressor is not what is being explored. Unpacking must never crash,
// never write outside the folder it is given, never leave a link behind,
// never write a file larger than the catalog build reads, and never let one
// member replace a file another member wrote: every agent file it counts is
// a file of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquire/tarball.hpp"
#include "corpus/files.hpp"
#include "support/gzip.hpp"

namespace {

const std::filesystem::path& scratch()
{
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "duzoza-fuzz-tar-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return std::filesystem::path(pattern);
    }();
    return folder;
}

// Everything the unpacking left must be a folder or a regular file inside
// the scratch folder, and no file may be over an agent file's cap. When it
// answered, the files beside the conversion script are the agent files it
// counted.
void check_and_clear(const std::filesystem::path& root, const std::optional<std::uint32_t>& written)
{
    std::error_code error;
    std::uint32_t agent_files = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const auto status = it->symlink_status();
        if (!std::filesystem::is_directory(status) && !std::filesystem::is_regular_file(status))
            std::abort();
        if (std::filesystem::is_regular_file(status)) {
            std::error_code size_error;
            const auto size = std::filesystem::file_size(it->path(), size_error);
            if (!size_error && size > duzoza::corpus::agent_file_cap)
                std::abort();
            if (it->path() != root / "scripts" / "convert.sh")
                ++agent_files;
        }
    }
    if (!error && written && agent_files != *written)
        std::abort();
    std::filesystem::remove_all(root, error);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Large inputs only slow the search down; real headers are 512 bytes.
    if (size > 256 * 1024)
        return 0;
    const std::string archive =
        duzoza::test_support::gzip_member(std::string_view(reinterpret_cast<const char*>(data), size), 1);
    auto categories = duzoza::acquire::categories_from_tarball(archive);
    std::vector<std::string> slugs = {"engineering", "design"};
    if (categories)
        slugs.insert(slugs.end(), categories->begin(), categories->end());
    const std::filesystem::path root = scratch() / "catalog";
    const auto unpacked = duzoza::acquire::extract_categories(archive, root, slugs);
    check_and_clear(root, unpacked ? std::optional<std::uint32_t>(unpacked->written) : std::nullopt);
    return 0;
}
