// Agent files come from any catalog a user points the program at, so the
// frontmatter parser sees hostile text. The two readers of the frontmatter
// (the fast one-line subset and the YAML library) must agree wherever the
// fast one answers, and the whole-file parser must not crash, nor the reader
// of a collection value that the renderer writes again. What the strict
// reading takes, libyaml (a stricter reader) takes too. A block read
// leniently is written anew as YAML that reads back to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "corpus/parse.hpp"
#include "libyaml_reads.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The catalog build hands the parser UTF-8 only; other text never
    // reaches it.
    if (!duzoza::is_valid_utf8(bytes))
        return 0;
    (void)duzoza::corpus::parse_agent("fuzz-agent", "engineering", bytes);
    (void)duzoza::corpus::read_collection(bytes, "tools");
    if (auto simple = duzoza::corpus::read_simple_frontmatter(bytes)) {
        auto library = duzoza::corpus::read_frontmatter_with_library(bytes);
        // The library's depth bound counts every bracket, also those inside
        // a plain value the quick reader takes without nesting anything:
        // that refusal is not a disagreement.
        const bool bounded = !library && library.error().starts_with("nesting deeper than");
        if (!bounded && (!library || *library != *simple))
            std::abort();
    }
    if (duzoza::corpus::read_frontmatter(bytes) && !libyaml_reads(bytes))
        std::abort();
    // What the lenient reading writes anew must be YAML the strict reader
    // takes, with the values the lenient reading gave; also for a block
    // closed by a long line, which is always written anew.
    for (const bool closed_by_long_line : {false, true}) {
        auto reading = duzoza::corpus::read_agent_frontmatter(bytes, closed_by_long_line);
        if (closed_by_long_line && reading && !reading->rewritten)
            std::abort();
        if (reading && reading->rewritten) {
            auto again = duzoza::corpus::read_frontmatter(*reading->rewritten);
            if (!again || *again != reading->values)
                std::abort();
        }
    }
    return 0;
}
