/*
 * Pins which categories a catalog root has and which label, icon and colour each one gets. The
 * fixture's tests put a divisions.json in a fresh folder and ask two questions of it:
 * discover_categories takes its slugs from the file alone, while load_division_meta lays the
 * file's rows over the compiled-in ones. With no file, or one that cannot be used, both answer
 * with the compiled-in set. The last test needs no folder and looks up or makes single rows with
 * category_meta_from.
 */
#include <gtest/gtest.h>

#include "corpus/categories.hpp"
#include "corpus_support.hpp"
#include "support/temp_home.hpp"

namespace duzoza::corpus {
namespace {

using test_support::LogCapture;
using test_support::make_temp_dir;
using test_support::write_file;

// Compared as a whole vector, so order counts: the slugs stand sorted. A new compiled-in division
// needs its slug here, and the row counts of 17 and 18 in the tests below change with it.
const std::vector<std::string> compiled_slugs = {
    "academic",
    "design",
    "engineering",
    "finance",
    "game-development",
    "gis",
    "healthcare",
    "marketing",
    "paid-media",
    "product",
    "project-management",
    "sales",
    "security",
    "spatial-computing",
    "specialized",
    "support",
    "testing",
};

class CategoriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = make_temp_dir("duzoza-categories");
    }
    void TearDown() override
    {
        std::filesystem::remove_all(m_root);
    }
    void write_divisions(std::string_view text)
    {
        write_file(m_root / "divisions.json", text);
    }

    std::filesystem::path m_root;
};

TEST(BundledDivisionMeta, HoldsTheSeventeenCompiledInRows)
{
    DivisionMeta meta = bundled_division_meta();
    ASSERT_EQ(meta.size(), 17u);
    EXPECT_EQ(bundled_division_slugs(), compiled_slugs);
    EXPECT_EQ(meta.at("academic"), (CategoryMetaRow{"Academic", "GraduationCap", "#8B5CF6"}));
    EXPECT_EQ(meta.at("game-development"), (CategoryMetaRow{"Game Development", "Gamepad2", "#A855F7"}));
    EXPECT_EQ(meta.at("testing"), (CategoryMetaRow{"Testing", "FlaskConical", "#F59E0B"}));
    // An empty colour fails both checks without undefined behaviour, because index 0 of an empty
    // std::string reads its terminator.
    for (const auto& [slug, row] : meta) {
        EXPECT_EQ(row.color.size(), 7u) << slug;
        EXPECT_EQ(row.color[0], '#') << slug;
    }
}

TEST_F(CategoriesTest, WithoutDivisionsFileTheCompiledInCategoriesApply)
{
    LogCapture log;
    EXPECT_EQ(discover_categories(m_root), compiled_slugs);
    EXPECT_EQ(load_division_meta(m_root), bundled_division_meta());
    // Both calls above ran under this one capture, so a count of one means that only one of them
    // logs the line.
    EXPECT_EQ(
        log.count(spdlog::level::debug, "corpus: no divisions.json at catalog root; using bundled division metadata"),
        1u);
    EXPECT_EQ(log.warnings(), 0u);
}

TEST_F(CategoriesTest, DivisionsFileNarrowsCategoriesAndOverlaysRowsWhole)
{
    write_divisions(R"({"divisions": {"engineering": {"label": "Eng", "icon": "Cpu"},
                                      "quantum": {"label": "Quantum", "icon": "Atom", "color": "#000000"}},
                        "other": [1, 2]})");
    LogCapture log;
    // The slugs are the file's two and no others: the compiled-in "design" is gone here, though
    // its row survives below. The unrelated "other" key does no harm.
    EXPECT_EQ(discover_categories(m_root), (std::vector<std::string>{"engineering", "quantum"}));

    DivisionMeta meta = load_division_meta(m_root);
    // 17 compiled-in rows plus "quantum"; "engineering" replaces a row and adds none.
    EXPECT_EQ(meta.size(), 18u);
    // The file's row replaces the compiled-in one whole: its missing colour is
    // the default, not the compiled-in blue.
    EXPECT_EQ(meta.at("engineering"), (CategoryMetaRow{"Eng", "Cpu", "#94A3B8"}));
    EXPECT_EQ(meta.at("quantum"), (CategoryMetaRow{"Quantum", "Atom", "#000000"}));
    EXPECT_EQ(meta.at("design"), bundled_division_meta().at("design"));
    EXPECT_EQ(log.count(spdlog::level::debug, "corpus: division metadata sourced from "), 1u);
}

TEST_F(CategoriesTest, EmptyDivisionsMapMeansNoCategories)
{
    // An empty map is a valid answer, unlike a missing file, so the slugs do not fall back. The
    // rows stay at 17 because nothing is laid over them.
    write_divisions(R"({"divisions": {}})");
    EXPECT_TRUE(discover_categories(m_root).empty());
    EXPECT_EQ(load_division_meta(m_root).size(), 17u);
}

TEST_F(CategoriesTest, KeysThatCannotNameAFolderAreNotCategories)
{
    write_divisions(R"({"divisions": {
        "engineering": {"label": "E", "icon": "I"},
        "..": {"label": "E", "icon": "I"},
        ".": {"label": "E", "icon": "I"},
        "": {"label": "E", "icon": "I"},
        "a/b": {"label": "E", "icon": "I"},
        "nul\u0000x": {"label": "E", "icon": "I"},
        "tab\tx": {"label": "E", "icon": "I"},
        "del\u007fx": {"label": "E", "icon": "I"},
        "c1\u0085x": {"label": "E", "icon": "I"},
        "café": {"label": "E", "icon": "I"}}})");
    // "café" is last in the file but first here: the result is sorted, not in file order.
    EXPECT_EQ(discover_categories(m_root), (std::vector<std::string>{"café", "engineering"}));
}

TEST_F(CategoriesTest, UnreadableDivisionsFilesFallBackToTheCompiledInRows)
{
    struct Bad {
        const char* label;
        std::string text;
        bool warns; // parse failures warn; read failures are only a debug line
    };
    // One bad row rejects the whole file. A null colour is an error, although a missing one takes
    // the default, and a repeated key must be noticed instead of the last value winning.
    const Bad cases[] = {
        {"not JSON", "{nope", true},
        {"no divisions key", R"({"categories": {}})", true},
        {"row without icon", R"({"divisions": {"x": {"label": "X"}}})", true},
        {"row without label", R"({"divisions": {"x": {"icon": "X"}}})", true},
        {"colour not a string", R"({"divisions": {"x": {"label": "X", "icon": "I", "color": null}}})", true},
        {"repeated slug", R"({"divisions": {"x": {"label": "X", "icon": "I"}, "x": {"label": "Y", "icon": "I"}}})",
         true},
        {"repeated key in a row", R"({"divisions": {"x": {"label": "X", "label": "Y", "icon": "I"}}})", true},
        {"not UTF-8", "{\"divisions\": {\"\xff\": {\"label\": \"X\", \"icon\": \"I\"}}}", false},
        {"over 8 MiB", std::string(8 * 1024 * 1024 + 1, ' '), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        write_divisions(c.text);
        // Made anew for each case, so the counts below start from zero.
        LogCapture log;
        EXPECT_EQ(discover_categories(m_root), compiled_slugs);
        EXPECT_EQ(load_division_meta(m_root), bundled_division_meta());
        if (c.warns)
            EXPECT_EQ(log.count(spdlog::level::warn, "present but unparseable"), 1u);
        else
            EXPECT_EQ(log.count(spdlog::level::debug, "corpus: no divisions.json at catalog root"), 1u);
    }
}

TEST_F(CategoriesTest, DivisionsFileOfExactlyTheCapIsRead)
{
    std::string text = R"({"divisions": {"only": {"label": "Only", "icon": "I"}}})";
    // Trailing spaces are legal JSON whitespace, so the text still parses at 8388608 bytes. With
    // the case of one byte more above, this fixes the cap as inclusive.
    text.resize(8 * 1024 * 1024, ' ');
    write_divisions(text);
    EXPECT_EQ(discover_categories(m_root), (std::vector<std::string>{"only"}));
}

TEST(CategoryMetaFrom, RowOrLabelMadeFromTheSlug)
{
    DivisionMeta meta = bundled_division_meta();
    EXPECT_EQ(category_meta_from(meta, "design"), (CategoryMetaRow{"Design", "PenTool", "#EC4899"}));

    // A slug without a row and the label made from it.
    const std::pair<const char*, const char*> cases[] = {
        {"quantum-computing", "Quantum Computing"},
        {"machine-learning", "Machine Learning"},
        {"ai-ML", "Ai ML"},
        {"a--b", "A  B"},
        {"-lead", " Lead"},
        {"trail-", "Trail "},
        {"élan-vital", "Élan Vital"},
        {"straße", "Straße"},
        {"ßx", "SSx"},
        {"\xC7\x86x", "\xC7\x84x"}, // a two-byte letter: U+01C6 to U+01C4
        {"\xE1\xBA\xA1"
         "c",
         "\xE1\xBA\xA0"
         "c"}, // three bytes: U+1EA1 to U+1EA0
        {"\xF0\x90\x90\xA8y", "\xF0\x90\x90\x80y"}, // four bytes: U+10428 to U+10400
        {"\x80-x", "\x80 X"}, // no character to upper-case
        {"", ""},
    };
    // Each hyphen becomes a space and the first character of each piece is upper-cased, with the
    // rest left alone: "ai-ML" gives "Ai ML", and "a--b" keeps two spaces around its empty piece.
    // Upper-casing can change the length, as "ß" becomes "SS", so it cannot be done byte for byte
    // in place. The stray byte 0x80 passes through unchanged and does not stop the "x" after it.
    for (const auto& [slug, label] : cases) {
        SCOPED_TRACE(slug);
        EXPECT_EQ(category_meta_from(meta, slug), (CategoryMetaRow{label, "Folder", "#94A3B8"}));
    }
    // Exact comparison: a slug in another case has no row.
    EXPECT_EQ(category_meta_from(meta, "Design").icon, "Folder");
}

} // namespace
} // namespace duzoza::corpus
