// What the frontmatter readers share across their files (corpus/parse.cpp,
// corpus/frontmatter_quick.cpp, corpus/frontmatter_library.cpp,
// corpus/frontmatter_lenient.cpp, corpus/yaml_write.cpp). Nothing outside
// them uses it: the readers' own interface is corpus/parse.hpp. Each
// function is explained where it is defined.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corpus/parse.hpp"

namespace duzoza::corpus::detail {

// YAML takes a key written without "?" (an implicit key, the way every key of
// a frontmatter is written) only up to 1024 characters from its first
// character to its colon, quotes and escapes included; every reader here
// refuses a longer one (yaml-cpp, libyaml, PyYAML), so the quick reader
// declines one and no text is written anew with one.
inline constexpr std::size_t yaml_implicit_key_limit = 1024;

// The keys (corpus/frontmatter_quick.cpp, corpus/parse.cpp).
bool is_key_byte(char c);
bool is_field_key(std::string_view key);
void fill_fields(Frontmatter& frontmatter);

// The library's reading and the strict reading's refusals
// (corpus/frontmatter_library.cpp).
std::expected<Frontmatter, std::string> read_library_values(std::string_view yaml);
std::optional<std::string> unportable_character(std::string_view yaml);
std::optional<std::string> stricter_reader_refusal(std::string_view yaml);
bool has_quote_open_at_end(std::string_view yaml, const Frontmatter& read);

// Entries written anew (corpus/yaml_write.cpp).
void append_entry(std::string& out, std::string_view key, const FrontmatterValue& value,
                  const FrontmatterNode* collection);
std::string entries_anew(const Frontmatter& read, std::string_view yaml);

} // namespace duzoza::corpus::detail
