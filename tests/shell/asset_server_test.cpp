/*
 * Checks how a request path becomes a served file: decoding, the order of candidate names, Brotli
 * decompression, content type and the policy header for HTML. The tests run serve_request over
 * FakeAssets, a table of compressed entries that a test may damage or thin out before asking. A
 * path that yields no usable file falls through to /index.html, so many checks look at the served
 * name to tell a real hit from that fallback.
 */
#include "shell/asset_server.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>

#include "shell/content_policy.hpp"

namespace duzoza::shell {
namespace {

std::string compress(std::string_view plain)
{
    // size goes in as the capacity of the buffer and comes back as the number of bytes written, so
    // the string is cut to it afterwards.
    std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
    std::size_t size = out.size();
    bool ok = BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data()));
    EXPECT_TRUE(ok);
    out.resize(size);
    return out;
}

const std::string k_index = "<!doctype html><html><body><div><script>boot()</script></div></body></html>";
// The eight bytes are the PNG signature and what follows is no image data, so recognition has to
// rest on the signature. Byte 0x89 is also invalid as UTF-8 here, which would reveal a body
// treated as text.
const std::string k_png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-image";

// A small stand-in for the compiled-in table.
class FakeAssets {
public:
    // The entries are stored compressed, as the server expects them, and cover a direct hit, a
    // name that needs .html, a folder with index.html, a name with a space and one without
    // extension.
    FakeAssets()
    {
        m_files["/index.html"] = compress(k_index);
        m_files["/favicon.png"] = compress(k_png);
        m_files["/_app/version.json"] = compress(R"({"version":"1"})");
        m_files["/_app/immutable/entry/start.abc.js"] = compress("export {}");
        m_files["/_app/immutable/assets/0.abc.css"] = compress("body{}");
        m_files["/logo.svg"] = compress("<svg/>");
        m_files["/docs/index.html"] = compress("<p>docs</p>");
        m_files["/about.html"] = compress("<p>about</p>");
        m_files["/odd name.json"] = compress("[]");
        m_files["/noext"] = compress("plain");
    }
    ServeConfig config()
    {
        ServeConfig config;
        // The lambda keeps a pointer to this object and returns views into m_files. The FakeAssets
        // must outlive the config, and an entry must not be changed or erased while a view of it
        // is in use.
        config.lookup = [this](std::string_view path) -> std::optional<std::string_view> {
            // The map compares std::string keys and has no lookup by view, so the path is copied
            // into a string.
            auto it = m_files.find(std::string(path));
            if (it == m_files.end())
                return std::nullopt;
            return std::string_view(it->second);
        };
        config.configured_policy = std::string(configured_policy());
        // Given without quotes; the policy header is expected to add them.
        config.script_digests = {"sha256-Boot+Digest/1=", "sha256-File+Digest/2="};
        return config;
    }
    std::map<std::string, std::string> m_files;
};

TEST(AssetServer, CandidatePathsFollowTheLookupOrder)
{
    struct Case {
        std::string request;
        std::string first;
    };
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/about", "/about"},
        {"/docs/", "/docs"}, // one trailing "/" dropped
        {"//twice//", "//twice/"}, // only one of each
        {"/odd%20name.json", "/odd name.json"},
        {"/bad%zzescape", "/bad%zzescape"}, // malformed escape kept as written
        {"/%ff", "/\xEF\xBF\xBD"}, // undecodable byte → U+FFFD
    };
    for (const auto& c : cases) {
        // Four names come back whether or not such files exist: "/docs/" gives /docs, /docs.html,
        // /docs/index.html and /index.html. The fixed last one is what makes unknown paths answer
        // with the boot document.
        auto candidates = candidate_paths(c.request);
        ASSERT_EQ(candidates.size(), 4u) << c.request;
        EXPECT_EQ(candidates[0], c.first) << c.request;
        EXPECT_EQ(candidates[1], c.first + ".html") << c.request;
        EXPECT_EQ(candidates[2], c.first + "/index.html") << c.request;
        EXPECT_EQ(candidates[3], "/index.html") << c.request;
    }
}

TEST(AssetServer, ServesEachFileWithItsContentType)
{
    FakeAssets assets;
    auto config = assets.config();
    struct Case {
        std::string request;
        std::string name;
        std::string type;
    };
    // The name shows which candidate was hit: /about is found at the second, with .html added, and
    // /docs at the third. The type follows the file that was served and not the request, so a
    // missing .js is answered as text/html.
    const Case cases[] = {
        {"/", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/favicon.png", "/favicon.png", "image/png"},
        {"/_app/version.json", "/_app/version.json", "application/json"},
        {"/_app/immutable/entry/start.abc.js", "/_app/immutable/entry/start.abc.js", "text/javascript"},
        {"/_app/immutable/assets/0.abc.css", "/_app/immutable/assets/0.abc.css", "text/css"},
        {"/logo.svg", "/logo.svg", "image/svg+xml"},
        {"/about", "/about.html", "text/html"},
        {"/docs", "/docs/index.html", "text/html"},
        {"/odd%20name.json", "/odd name.json", "application/json"},
        {"/noext", "/noext", "text/html"},
        // Any path that names no file answers the boot document.
        {"/agents/unknown", "/index.html", "text/html"},
        {"/_app/immutable/missing.js", "/index.html", "text/html"},
    };
    for (const auto& c : cases) {
        auto served = serve_request(c.request, config);
        ASSERT_TRUE(served) << c.request;
        EXPECT_EQ(served->name, c.name) << c.request;
        EXPECT_EQ(served->content_type, c.type) << c.request;
    }
    auto index = serve_request("/", config);
    EXPECT_EQ(index->body, k_index);
    auto image = serve_request("/favicon.png", config);
    // Binary content must come back byte for byte, without the replacement of invalid UTF-8 that
    // HTML gets.
    EXPECT_EQ(image->body, k_png);
}

TEST(AssetServer, OnlyHtmlCarriesThePolicyHeader)
{
    FakeAssets assets;
    auto config = assets.config();
    // The last path names no file and gets the header through the fallback, because the boot
    // document is served there as well.
    for (std::string html : {"/", "/index.html", "/about", "/nowhere"}) {
        auto served = serve_request(html, config);
        ASSERT_TRUE(served && served->policy) << html;
        EXPECT_NE(served->policy->find("script-src 'self' 'sha256-Boot+Digest/1=' 'sha256-File+Digest/2='"),
                  std::string::npos)
            << *served->policy;
    }
    for (std::string other : {"/favicon.png", "/_app/version.json", "/_app/immutable/entry/start.abc.js",
                              "/_app/immutable/assets/0.abc.css", "/logo.svg"}) {
        auto served = serve_request(other, config);
        ASSERT_TRUE(served) << other;
        EXPECT_FALSE(served->policy) << other;
    }
}

TEST(AssetServer, DamagedStreamFallsBackToTheBootDocument)
{
    FakeAssets assets;
    // A copy of the intact entry, cut to half below, gives a stream that starts well and ends too
    // early; the second entry is no Brotli stream from the start. Both names exist in the table,
    // so this shows that failed decompression is handled like a missing file and not as an error.
    auto good = assets.m_files["/_app/version.json"];
    assets.m_files["/_app/version.json"] = good.substr(0, good.size() / 2); // truncated
    assets.m_files["/logo.svg"] = "not brotli at all";
    auto config = assets.config();
    for (std::string request : {"/_app/version.json", "/logo.svg"}) {
        auto served = serve_request(request, config);
        ASSERT_TRUE(served) << request;
        EXPECT_EQ(served->name, "/index.html") << request;
        EXPECT_TRUE(served->policy) << request;
    }
}

TEST(AssetServer, MissingBootDocumentIsAnError)
{
    FakeAssets assets;
    // Without the last candidate nothing is left to fall back to. The message names the path
    // without its leading slash.
    assets.m_files.erase("/index.html");
    auto config = assets.config();
    auto served = serve_request("/nothing/here", config);
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error().message(), "asset not found: nothing/here");
    // A file that exists is still served.
    EXPECT_TRUE(serve_request("/favicon.png", config));
}

TEST(AssetServer, HtmlWithInvalidUtf8IsServedAsReplacementText)
{
    FakeAssets assets;
    // 0xff can occur nowhere in valid UTF-8. It is replaced by U+FFFD, three bytes in UTF-8, so
    // the served body is longer than the stored text.
    assets.m_files["/index.html"] = compress("<p>\xff</p>");
    auto served = serve_request("/", assets.config());
    ASSERT_TRUE(served);
    EXPECT_EQ(served->body, "<p>\xEF\xBF\xBD</p>");
}

TEST(AssetServer, BrotliDecompressionHonoursTheCap)
{
    std::string plain(10000, 'a');
    auto compressed = compress(plain);
    // The cap is inclusive: 10000 bytes fit a cap of 10000 and fail with 9999. The output is
    // refused as a whole and not cut short.
    EXPECT_EQ(brotli_decompress(compressed, 10000).value_or(""), plain);
    EXPECT_FALSE(brotli_decompress(compressed, 9999));
    // Trailing bytes after a complete stream make the entry damaged.
    EXPECT_FALSE(brotli_decompress(compressed + "x", 20000));
    // Empty input holds no complete stream, so it is damaged and does not count as an empty file.
    EXPECT_FALSE(brotli_decompress("", 100));
}

TEST(AssetServer, ContentTypeByContentThenExtension)
{
    // The order of the rules matters: the .svg name comes first, then the signature in the
    // content, then the extension without regard to case, and text/html for the rest.
    EXPECT_EQ(content_type_for("/a.png", k_png), "image/png");
    EXPECT_EQ(content_type_for("/a.bin", k_png), "image/png"); // the content identifies itself
    EXPECT_EQ(content_type_for("/a.svg", k_png), "image/svg+xml"); // .svg always by name
    EXPECT_EQ(content_type_for("/a.JS", "x"), "text/javascript");
    EXPECT_EQ(content_type_for("/a.txt", "x"), "text/html");
    EXPECT_EQ(content_type_for("/a.mjs", "x"), "text/html"); // only the listed extensions have a type
    // The dot belongs to the folder, so the file itself has no extension.
    EXPECT_EQ(content_type_for("/dir.d/file", "x"), "text/html");
}

} // namespace
} // namespace duzoza::shell
