// The settings file may be edited by hand or damaged; whatever it holds, the
// reader answers settings or a reason, and settings it accepts are written
// back in a form it reads again to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto settings = duzoza::parse_settings(bytes);
    if (!settings)
        return 0;
    settings->clamp();
    auto again = duzoza::parse_settings(duzoza::settings_file_text(*settings));
    if (!again)
        std::abort();
    again->clamp();
    if (*again != *settings)
        std::abort();
    return 0;
}
