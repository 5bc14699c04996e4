// The strict JSON reader takes every state file and every argument the page
// sends. Beyond not crashing, a document it accepts must survive a round trip
// through the writer unchanged, and the node form must agree with the value
// form on whether the bytes are a document at all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto value = duzoza::parse_json_strict(bytes);
    auto node = duzoza::json::parse_node(bytes);
    // The value form refuses repeated keys on top of what the node form
    // refuses, so it may only ever accept less.
    if (value && !node)
        std::abort();
    if (!value)
        return 0;
    const std::string written = duzoza::dump_compact(*value);
    auto again = duzoza::parse_json_strict(written);
    if (!again || duzoza::dump_compact(*again) != written)
        std::abort();
    return 0;
}
