// corpus_list's answer as a document, for tests that look into the list: the
// program passes the text on to the page as it is and never parses it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "corpus/commands.hpp"
#include "error/app_error.hpp"
#include "util/json.hpp"

namespace duzoza::test_support {

inline Result<Json> corpus_list(AppState& state, const std::filesystem::path& resource_dir,
                                const std::optional<std::string>& category)
{
    auto list = TRY(corpus::corpus_list_text(state, resource_dir, category));
    auto document = parse_json_strict(*list.text);
    if (!document)
        return fail(AppError::internal("corpus_list: " + document.error()));
    return std::move(*document);
}

} // namespace duzoza::test_support
