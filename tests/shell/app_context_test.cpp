/*
 * Checks the context that the build supplies: its package and window values, and the content
 * policy sent with the boot document. For the policy, the test serves the boot document, collects
 * its inline scripts and the embedded .js files, and hashes each one itself. The result must match
 * the script-src list in the served header, so the helpers here rebuild that list's format from
 * raw text.
 */
#include "shell/app_context.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "shell/app_origin.hpp"
#include "ui_assets/ui_assets.hpp"
#include "util/hash.hpp"

namespace duzoza::shell {
namespace {

// Turns each three bytes into four characters of six bits: "Man" gives "TWFu". A 32-byte digest
// makes ten full groups and leaves two bytes, so it ends in a single "=".
std::string base64(std::string_view bytes)
{
    static constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap around for input shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts matter where char is signed: a byte of 0x80 or more would otherwise be
        // sign-extended and spoil the higher bits.
        unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0})
            out += k_alphabet[(n >> shift) & 63];
    }
    // One byte left gives two characters and "==", so "M" becomes "TQ=="; two bytes left give
    // three and "=", so "Ma" becomes "TWE=".
    if (i + 1 == bytes.size()) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        out += k_alphabet[(n >> 18) & 63];
        out += k_alphabet[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += k_alphabet[(n >> 18) & 63];
        out += k_alphabet[(n >> 12) & 63];
        out += k_alphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

// The policy source for a script: 'sha256-<base64 of the raw digest>'.
std::string digest_source(std::string_view text)
{
    auto hex = sha256_hex(text);
    std::string raw;
    // Two hex digits make one byte, so 64 digits become the 32 raw bytes that the policy format
    // encodes; encoding the hex text itself would give another source.
    for (std::size_t i = 0; i < hex.size(); i += 2)
        raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return "'sha256-" + base64(raw) + "'";
}

// Splits the script-src directive at its spaces and returns the sources with their quotes. A
// header without the directive gives an empty list.
std::vector<std::string> script_sources(const std::string& header)
{
    auto start = header.find("script-src ");
    if (start == std::string::npos)
        return {};
    auto end = header.find(';', start);
    // The last directive of a header may have no semicolon, in which case the rest of the header
    // is taken.
    auto directive = header.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::vector<std::string> sources;
    std::size_t position = std::string("script-src ").size();
    while (position < directive.size()) {
        auto space = directive.find(' ', position);
        if (space == std::string::npos)
            space = directive.size();
        sources.push_back(directive.substr(position, space - position));
        position = space + 1;
    }
    return sources;
}

TEST(AppContext, PackageAndWindowComeFromTheBuild)
{
    auto context = build_app_context();
    EXPECT_EQ(context.product_name, "Duzoza Agents");
    EXPECT_EQ(context.version, "0.3.0");
    EXPECT_EQ(context.identifier, "com.zavuvuzed.duzoza-agents-app");
    EXPECT_EQ(context.window.label, "main");
    EXPECT_EQ(context.window.title, "Duzoza Agents");
    EXPECT_EQ(context.window.url, app_start_url);
    EXPECT_EQ(context.window.width, 1100);
    EXPECT_EQ(context.window.height, 720);
    EXPECT_EQ(context.window.min_width, 800);
    EXPECT_EQ(context.window.min_height, 500);
}

// The digests are recomputed from the files the build embeds: a boot script
// or module changed without its digest would be refused by the policy and
// leave the window blank.
TEST(AppContext, BootDocumentPolicyListsTheDigestOfEveryScriptItRuns)
{
    auto context = build_app_context();
    auto served = serve_request("/", context.serve);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->name, "/index.html");
    ASSERT_TRUE(served->policy);
    const auto& header = *served->policy;
    EXPECT_EQ(header.find("'nonce-"), std::string::npos) << header;
    EXPECT_EQ(header.find("unsafe-eval"), std::string::npos) << header;

    auto sources = script_sources(header);
    ASSERT_FALSE(sources.empty()) << header;
    EXPECT_EQ(sources.front(), "'self'");

    std::vector<std::string> wanted;
    // [\s\S] also matches line breaks, which "." does not, and the lazy *? stops at the first
    // closing tag, so two scripts are not joined into one. The captured text is hashed untrimmed,
    // since a policy digest covers each character between the tags.
    std::regex inline_script("<script>([\\s\\S]*?)</script>");
    for (std::sregex_iterator it(served->body.begin(), served->body.end(), inline_script), end; it != end; ++it) {
        wanted.push_back(digest_source((*it)[1].str()));
    }
    EXPECT_FALSE(wanted.empty()) << "the boot document has no inline boot script";
    for (const auto& asset : ui_assets::all()) {
        if (!asset.path.ends_with(".js"))
            continue;
        auto file = serve_request(asset.path, context.serve);
        // The name is compared too, because a path that cannot be served answers with the boot
        // document, whose digest would be the wrong one.
        ASSERT_TRUE(file && file->name == asset.path) << asset.path;
        EXPECT_FALSE(file->policy) << asset.path;
        wanted.push_back(digest_source(file->body));
    }
    // The extra one is 'self'. The count catches a digest that belongs to no script, which the
    // search below would not notice.
    EXPECT_EQ(sources.size(), wanted.size() + 1) << header;
    for (const auto& source : wanted) {
        EXPECT_NE(std::find(sources.begin(), sources.end(), source), sources.end())
            << source << " missing from " << header;
    }
}

} // namespace
} // namespace duzoza::shell
