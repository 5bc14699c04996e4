// Bodies of the catalog commands that need no network. Arguments arrive read
// and typed; the result is the command's JSON reply value. `resource_dir` is
// the application's resource folder (<prefix>/share/duzoza-agents), whose
// "resources/corpus-baseline" is the seed catalog.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "error/app_error.hpp"
#include "util/json.hpp"
#include "util/json_writer.hpp"

namespace duzoza {
class AppState;
}

namespace duzoza::corpus {

// The agents, of one category (exact match) or all, in corpus order, each
// with the empty body, as the reply's text: the catalog can hold thousands of
// agents, and the page needs only the text.
Result<JsonText> corpus_list_text(AppState& state, const std::filesystem::path& resource_dir,
                                  const std::optional<std::string>& category);

// One agent with its body; InvalidArgument "unknown agent slug: {}".
Result<Json> corpus_get(AppState& state, const std::filesystem::path& resource_dir, const std::string& slug);

// The categories with display metadata and agent counts.
Result<Json> corpus_categories(AppState& state, const std::filesystem::path& resource_dir);

// The CorpusMeta of the shared corpus.
Result<Json> corpus_status(AppState& state, const std::filesystem::path& resource_dir);

// The runbooks of the active catalog; read afresh on every call and never
// builds the corpus.
Result<Json> runbooks_list(AppState& state);

} // namespace duzoza::corpus
