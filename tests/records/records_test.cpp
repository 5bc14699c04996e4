/*
 * Pins down the JSON form of the record types: how `to_json` and the `JsonWriter` overloads lay
 * them out, and how ledger text and catalog source text are read back or refused. Expected texts
 * and error messages are written out in full, so a change of key order, wording or column fails
 * here. Where listing answers by hand would not scale, one implementation checks another:
 * `parse_install_records` against a reader that goes through a parsed tree, and `write_json`
 * against `to_json` plus a dump. Most ledger tests start from `sample_record` and
 * `sourced_record`, vary a copy, and turn it into text with `dump_pretty`.
 */
#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "records/ledger_reader.hpp"
#include "records/records.hpp"
#include "support/install_record.hpp"
#include "util/json.hpp"

namespace duzoza {
namespace {

// The common starting row: project scope, with a project path, short placeholder hashes and no
// source path. Its complete JSON form is spelled out in the "install record" case below, so
// changing a value here means changing that text, and also the literal snippets that
// `RowPlacesOnlyForTheWrittenForm` searches for in the written ledger.
InstallRecord sample_record()
{
    return test_support::install_record("frontend-developer", "claudeCode", "/home/u/p",
                                        "/home/u/p/.claude/agents/frontend-developer.md", "2026-06-26T09:05:03+00:00");
}

// Differs from `sample_record` in `source_path` alone. Using the two side by side covers that
// nullable field both as null and as text.
InstallRecord sourced_record()
{
    InstallRecord record = sample_record();
    record.source_path = "engineering/frontend-developer.md";
    return record;
}

// Every key written, in declaration order, absent optionals as null.
TEST(RecordJson, CompactFormsKeepDeclaredOrderAndNulls)
{
    // `name` labels the failure output; `compact` is compared byte for byte, so the order of keys
    // counts as much as their values.
    struct Case {
        const char* name;
        Json value;
        const char* compact;
    };
    // Filled by position, in the declared order of the members. The text mixes a quote, a newline
    // and a backslash, which must come out escaped, with a four-byte emoji, which must come out as
    // raw UTF-8. `color` and `vibe` are absent and must still be written as null.
    Agent agent{"a", "Agent \"A\"", "line\nbreak", "eng", "\xF0\x9F\xA4\x96", std::nullopt, std::nullopt, "\\body"};
    // An untracked row with neither a project path nor an update kind, so both optionals are
    // expected as null. `outdated` below differs in state, update kind and tracking, which covers
    // the same keys with the other values.
    InstalledAgent installed{"s",          "N",  "codex", Scope::User, std::nullopt, "/d", InstallState::Foreign,
                             std::nullopt, false};
    InstalledAgent outdated{
        "s", "N", "codex", Scope::User, std::nullopt, "/d", InstallState::Outdated, UpdateKind::Substantive, true};
    // Three members are set and the rest keep their defaults, so the expected text also fixes what
    // a fresh status looks like: `isGit` false, the counts 0, `fetchedAt` an empty text and the
    // unknown git details null.
    CatalogStatus status;
    status.source = CatalogSource::user_clone("/c", CatalogSource::CloneAccess::Manage);
    status.version = "v";
    status.skipped = {{"design/notes.md", "no frontmatter"}};
    // Its source is never set, so the expected `{"kind":"bundled"}` shows the default source as
    // well. The other status case has no `divisionsError` key at all, unlike ordinary absent
    // optionals, which appear as null.
    CatalogStatus unreadable_divisions;
    unreadable_divisions.divisions_error = "expected a map at line 1 column 1";
    const Case cases[] = {
        {"agent", to_json(agent),
         R"({"slug":"a","name":"Agent \"A\"","description":"line\nbreak","category":"eng","emoji":"🤖","color":null,"vibe":null,"body":"\\body"})"},
        {"corpus entry", to_json(CorpusEntry{"s", "n", "c", std::nullopt, "blue", std::nullopt, "d", "h1", "h2", "h3"}),
         R"({"slug":"s","name":"n","category":"c","emoji":null,"color":"blue","vibe":null,"description":"d","sourceHash":"h1","frontmatterHash":"h2","bodyHash":"h3"})"},
        {"corpus meta", to_json(CorpusMeta{"baseline", std::nullopt, "", 3}),
         R"({"version":"baseline","commit":null,"fetchedAt":"","count":3})"},
        {"category", to_json(Category{"eng", "Engineering", "⚙", "#fff", 2}),
         R"({"slug":"eng","label":"Engineering","icon":"⚙","color":"#fff","count":2})"},
        {"bundled", to_json(CatalogSource::bundled()), R"({"kind":"bundled"})"},
        {"managed", to_json(CatalogSource::managed("/m")), R"({"kind":"managed","path":"/m"})"},
        {"user clone", to_json(CatalogSource::user_clone("/u", CatalogSource::CloneAccess::ReadOnly)),
         R"({"kind":"userClone","path":"/u","manage":false})"},
        {"detection without candidates", to_json(CatalogDetection{true, false, {}}),
         R"({"gitAvailable":true,"scanned":false,"candidates":[]})"},
        {"detection", to_json(CatalogDetection{false, true, {CatalogCandidate{"/p", "managed", true, 7}}}),
         R"({"gitAvailable":false,"scanned":true,"candidates":[{"path":"/p","kind":"managed","hasGit":true,"agentCount":7}]})"},
        {"status", to_json(status),
         R"({"source":{"kind":"userClone","path":"/c","manage":true},"root":null,"isGit":false,"branch":null,"commit":null,"lastCommitSubject":null,"lastCommitDate":null,"dirtyCount":0,"remoteUrl":null,"repoSlug":null,"version":"v","fetchedAt":"","agentCount":0,"skipped":[{"path":"design/notes.md","reason":"no frontmatter"}]})"},
        // The key stands only when there is an error to tell.
        {"status with an unreadable divisions file", to_json(unreadable_divisions),
         R"({"source":{"kind":"bundled"},"root":null,"isGit":false,"branch":null,"commit":null,"lastCommitSubject":null,"lastCommitDate":null,"dirtyCount":0,"remoteUrl":null,"repoSlug":null,"version":"","fetchedAt":"","agentCount":0,"skipped":[],"divisionsError":"expected a map at line 1 column 1"})"},
        {"update check", to_json(CatalogUpdateCheck{true, 1, 2, 3, " 3 files changed", false}),
         R"({"isGit":true,"behind":1,"ahead":2,"changedFiles":3,"diffstat":" 3 files changed","upToDate":false})"},
        {"tool info",
         to_json(ToolInfo{"cursor", "Cursor", false, Scope::Project, std::nullopt, 0, std::nullopt, {}, {}}),
         R"({"tool":"cursor","label":"Cursor","detected":false,"scope":"project","userDest":null,"installedCount":0,"customPath":null,"refusals":{},"namesakes":{}})"},
        {"tool info with refusals",
         to_json(ToolInfo{"codex",
                          "Codex",
                          true,
                          Scope::User,
                          std::nullopt,
                          0,
                          std::nullopt,
                          {{"a", "it has no description, which Codex requires"}, {"b", "x"}},
                          {{"vue-a", {"vue-b"}}, {"vue-b", {"vue-a"}}}}),
         R"({"tool":"codex","label":"Codex","detected":true,"scope":"user","userDest":null,"installedCount":0,"customPath":null,"refusals":{"a":"it has no description, which Codex requires","b":"x"},"namesakes":{"vue-a":["vue-b"],"vue-b":["vue-a"]}})"},
        {"tool version", to_json(ToolVersion{"codex", std::nullopt}), R"({"tool":"codex","version":null})"},
        {"project", to_json(ProjectInfo{"/home/u/p", "p", 4}),
         R"({"path":"/home/u/p","label":"p","installedCount":4,"exists":true})"},
        {"install record", to_json(sample_record()),
         R"({"slug":"frontend-developer","tool":"claudeCode","scope":"project","projectPath":"/home/u/p","dest":"/home/u/p/.claude/agents/frontend-developer.md","sourceHash":"s","bodyHash":"b","renderedHash":"r","installedAt":"2026-06-26T09:05:03+00:00","corpusVersion":"baseline","sourcePath":null})"},
        {"install record with its source", to_json(sourced_record()),
         R"({"slug":"frontend-developer","tool":"claudeCode","scope":"project","projectPath":"/home/u/p","dest":"/home/u/p/.claude/agents/frontend-developer.md","sourceHash":"s","bodyHash":"b","renderedHash":"r","installedAt":"2026-06-26T09:05:03+00:00","corpusVersion":"baseline","sourcePath":"engineering/frontend-developer.md"})"},
        {"installed foreign", to_json(installed),
         R"({"slug":"s","name":"N","tool":"codex","scope":"user","projectPath":null,"dest":"/d","state":"foreign","updateKind":null,"tracked":false})"},
        {"installed outdated", to_json(outdated),
         R"({"slug":"s","name":"N","tool":"codex","scope":"user","projectPath":null,"dest":"/d","state":"outdated","updateKind":"substantive","tracked":true})"},
        // The reconcile reply moves each row's texts out: the same object.
        {"installed, moved", to_json(InstalledAgent{outdated}),
         R"({"slug":"s","name":"N","tool":"codex","scope":"user","projectPath":null,"dest":"/d","state":"outdated","updateKind":"substantive","tracked":true})"},
        {"installed in a project, moved",
         to_json(InstalledAgent{"s", "N", "cursor", Scope::Project, "/p", "/p/.cursor/rules/s.mdc",
                                InstallState::Modified, std::nullopt, true}),
         R"({"slug":"s","name":"N","tool":"cursor","scope":"project","projectPath":"/p","dest":"/p/.cursor/rules/s.mdc","state":"modified","updateKind":null,"tracked":true})"},
        {"diff", to_json(AgentDiff{"s", "t", std::nullopt, "/d", std::nullopt, "new", true}),
         R"({"slug":"s","tool":"t","projectPath":null,"dest":"/d","onDisk":null,"proposed":"new","differs":true})"},
        {"list", to_json(std::vector<ToolVersion>{{"a", "1.0"}, {"b", std::nullopt}}),
         R"([{"tool":"a","version":"1.0"},{"tool":"b","version":null}])"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dump_compact(c.value), c.compact) << c.name;
}

TEST(RecordJson, PrettyLayout)
{
    // The pretty layout indents by two spaces, puts a space after the colon and ends without a
    // newline. An empty list stays `[]` on one line.
    EXPECT_EQ(dump_pretty(to_json(CatalogSource::bundled())), "{\n  \"kind\": \"bundled\"\n}");
    EXPECT_EQ(dump_pretty(to_json(std::vector<InstallRecord>{})), "[]");
    // Inside a list the row's brace is indented by two spaces and its keys by four. The ledger
    // reader recognises exactly this layout when it gives row places, so a change here also
    // affects `RowPlacesOnlyForTheWrittenForm`.
    auto pretty = dump_pretty(to_json(std::vector<InstallRecord>{sample_record()}));
    EXPECT_TRUE(pretty.starts_with("[\n  {\n    \"slug\": \"frontend-developer\",\n    \"tool\": \"claudeCode\",\n"))
        << pretty;
    EXPECT_TRUE(pretty.ends_with("\n  }\n]")) << pretty;
    // Both layouts carry the same value.
    EXPECT_EQ(parse_json_strict(pretty).value(),
              parse_json_strict(dump_compact(to_json(std::vector{sample_record()}))).value());
}

TEST(InstallRecordReader, RoundTripsAndFillsDefaults)
{
    // The same row twice is accepted and kept twice: the reader refuses a repeated key within a
    // row, but does not treat equal rows as duplicates.
    auto records = parse_install_records(dump_pretty(to_json(std::vector{sample_record(), sample_record()})));
    ASSERT_TRUE(records.has_value()) << records.error();
    EXPECT_EQ(*records, (std::vector{sample_record(), sample_record()}));

    // Two rows that leave out what may be left out. The first has no `projectPath`, `bodyHash` or
    // `sourcePath` and carries an unknown key with a nested value, which must be skipped whole;
    // the second gives `projectPath` as an explicit null. Both must read to the same defaults: an
    // empty body hash and no paths.
    auto minimal = parse_install_records(R"([{"slug":"s","tool":"t","scope":"user","dest":"d","sourceHash":"h",
        "renderedHash":"r","installedAt":"i","corpusVersion":"c","extra":{"ignored":[1,2]}},
        {"slug":"s","tool":"t","scope":"user","projectPath":null,"dest":"d","sourceHash":"h",
        "renderedHash":"r","installedAt":"i","corpusVersion":"c"}])");
    ASSERT_TRUE(minimal.has_value()) << minimal.error();
    ASSERT_EQ(minimal->size(), 2u);
    for (const auto& record : *minimal) {
        EXPECT_EQ(record.body_hash, "");
        EXPECT_FALSE(record.project_path.has_value());
        EXPECT_FALSE(record.source_path.has_value());
    }
    // A row with a source path followed by one without: the second must come back with none, not
    // with the text of the row before it.
    auto sourced = parse_install_records(dump_pretty(to_json(std::vector{sourced_record(), sample_record()})));
    ASSERT_TRUE(sourced.has_value()) << sourced.error();
    EXPECT_EQ(*sourced, (std::vector{sourced_record(), sample_record()}));
    EXPECT_TRUE(parse_install_records("[]").value().empty());
}

TEST(InstallRecordReader, RefusesWholeLedger)
{
    // A complete row, placed before the faulty one in the first case. It shows that a good row
    // does not survive a bad neighbour: the result is an error, never a partial list.
    const std::string good =
        R"({"slug":"s","tool":"t","scope":"user","dest":"d","sourceHash":"h","renderedHash":"r","installedAt":"i","corpusVersion":"c"})";
    struct Case {
        const char* name;
        std::string input;
        std::string error;
    };
    const Case cases[] = {
        {"missing dest", "[" + good + ",\n{\"slug\":\"s\",\"tool\":\"t\",\"scope\":\"user\"}]",
         "missing field `dest` at line 2 column 38"},
        {"first absent required key named", R"([{"slug":"s"}])", "missing field `tool` at line 1 column 13"},
        {"duplicate equal values", R"([{"slug":"s","slug":"s"}])", "duplicate field `slug` at line 1 column 19"},
        {"duplicate after null", R"([{"projectPath":null,"projectPath":"/p"}])",
         "duplicate field `projectPath` at line 1 column 34"},
        {"source path twice", R"([{"sourcePath":null,"sourcePath":"a/b.md"}])",
         "duplicate field `sourcePath` at line 1 column 32"},
        {"source path of another type", R"([{"sourcePath":1}])",
         "invalid type: integer `1`, expected a string at line 1 column 16"},
        {"capital scope", R"([{"scope":"User"}])",
         "unknown variant `User`, expected `user` or `project` at line 1 column 16"},
        {"number as text", R"([{"slug":5}])", "invalid type: integer `5`, expected a string at line 1 column 10"},
        {"null where text", R"([{"dest":null}])", "invalid type: null, expected a string at line 1 column 10"},
        {"element of another type", R"([1])",
         "invalid type: integer `1`, expected struct InstallRecord at line 1 column 2"},
        {"not an array", R"({})", "invalid type: map, expected a sequence at line 1 column 1"},
        {"empty file", "", "EOF while parsing a value at line 1 column 0"},
        {"trailing text", "[]x", "trailing characters at line 1 column 3"},
    };
    for (const auto& c : cases) {
        // The assertion on failure must come first, since the next line calls `error()`, which may
        // be used only when the result holds no rows.
        auto records = parse_install_records(c.input);
        ASSERT_FALSE(records.has_value()) << c.name;
        EXPECT_EQ(records.error(), c.error) << c.name;
    }
}

// The ledger reader against the tree reader (parse_node, then the record
// table) on the same bytes: the same rows for every text either accepts,
// the same refusal, position included, for every other.
std::expected<std::vector<InstallRecord>, std::string> read_through_tree(std::string_view bytes)
{
    // A syntax error ends the reading here and is turned into text. A tree that parses goes on to
    // the record table, whose own errors `with_text` turns into text too, so both kinds of failure
    // compare directly with what `parse_install_records` returns.
    auto node = json::parse_node(bytes);
    if (!node)
        return std::unexpected(node.error().text());
    return json::with_text(read_install_records(*node));
}

::testing::AssertionResult reads_as_tree_reader(std::string_view bytes)
{
    // Compares whole results: two lists must be equal row by row, two refusals must have the same
    // message, and a list never equals a refusal. Returning an `AssertionResult` rather than a
    // bool lets a failed check print both answers and the text that caused it.
    auto direct = parse_install_records(bytes);
    auto tree = read_through_tree(bytes);
    if (direct == tree)
        return ::testing::AssertionSuccess();
    // A success is shown as its number of rows, an error as its message. Two lists of equal length
    // that differ in content therefore print alike; the text printed with them is what to examine.
    auto shown = [](const auto& result) {
        return result ? std::to_string(result->size()) + " rows" : "error: " + result.error();
    };
    return ::testing::AssertionFailure() << "ledger reader: " << shown(direct) << "\ntree reader: " << shown(tree)
                                         << "\ntext: " << bytes;
}

TEST(InstallRecordReader, ReadsEveryLedgerAsTheTreeReaderDoes)
{
    // Three variants of the written form go into `written` beside the sourced row: one with a null
    // project path and raw multi-byte text in `dest`, and one whose quotes, backslash and tab must
    // be unescaped again on reading.
    InstallRecord user = sample_record();
    user.scope = Scope::User;
    user.project_path.reset();
    user.dest = "/home/zo\xC3\xAB/.claude/agents/\xE2\x9C\xA8.md";
    InstallRecord escaped = sample_record();
    escaped.dest = "/home/u/p/\"quoted\" \\ back\tslash.md";
    const std::string written = dump_pretty(to_json(std::vector{sample_record(), user, escaped, sourced_record()}));
    // The required keys apart from `slug`, without the surrounding braces, so that a case can put
    // other keys before or after them. `projectPath`, `bodyHash` and `sourcePath` are left out, so
    // a case can add one without creating a duplicate by accident.
    const std::string row =
        R"("tool":"t","scope":"user","dest":"d","sourceHash":"h","renderedHash":"r","installedAt":"i","corpusVersion":"c")";
    // No expected answers are listed, as the tree reader supplies them. The texts cover accepted
    // forms and refusals such as stray commas, wrong types, bad escapes, lone surrogates, raw
    // control bytes, broken UTF-8 and deep nesting. The `substr` case cuts `row` just before
    // `corpusVersion`, giving a row that lacks a required key.
    const std::string cases[] = {
        written,
        dump_compact(to_json(std::vector{user, sample_record()})),
        "[]",
        " \r\n\t[ \n ] \n",
        "[{\"slug\":\"s\"," + row + "}]",
        // Keys in another order, absent optionals, null, an unknown key.
        R"([{"corpusVersion":"c","installedAt":"i","renderedHash":"r","sourceHash":"h","dest":"d","scope":"project","tool":"t","slug":"s","projectPath":"/p","bodyHash":"b"}])",
        "[{\"slug\":\"s\",\"projectPath\":null," + row + "}]",
        // The source path, absent (a ledger written before it was kept),
        // null, a text, and after the other keys.
        "[{\"slug\":\"s\",\"sourcePath\":null," + row + "}]",
        "[{\"slug\":\"s\"," + row + ",\"sourcePath\":\"design/a.md\"}]",
        "[{\"sourcePath\":\"a.md\",\"slug\":\"s\",\"projectPath\":null," + row + "}]",
        "[{\"slug\":\"s\",\"sourcePath\":\"a\\\"b.md\"," + row + "}]",
        "[{\"slug\":\"s\",\"sourcePath\":nul," + row + "}]",
        "[{\"slug\":\"s\",\"sourcePath\":5," + row + "}]",
        "[{\"slug\":\"s\",\"sourcePath\":null,\"sourcePath\":null," + row + "}]",
        "[{\"slug\":\"s\",\"extra\":{\"ignored\":[1,2,null]}," + row + "}]",
        "[{\"slug\":\"s\",\"extra\":\"x\"," + row + ",\"more\":true}]",
        // A key spelled with an escape is still the key.
        "[{\"sl\\u0075g\":\"s\"," + row + "}]",
        "[{\"slug\":\"\\u00e9\\ud83d\\ude00\"," + row + "}]",
        // Refusals of every kind.
        "",
        "[",
        "[{",
        "[{}]",
        "{}",
        "[1]",
        "[null]",
        "[{\"slug\":\"s\"," + row + "},]",
        "[{\"slug\":\"s\"," + row + ",}]",
        "[{\"slug\":\"s\"," + row + "}] x",
        "[{\"slug\":\"s\"," + row + "}][]",
        "[{\"slug\":\"s\",\"slug\":\"s\"," + row + "}]",
        "[{\"slug\":\"s\",\"sl\\u0075g\":\"s\"," + row + "}]",
        "[{\"slug\":5," + row + "}]",
        "[{\"slug\":null," + row + "}]",
        "[{\"slug\":\"s\",\"projectPath\":nul," + row + "}]",
        "[{\"slug\":\"s\",\"projectPath\":nullx," + row + "}]",
        "[{\"slug\":\"s\",\"projectPath\":5," + row + "}]",
        "[{\"slug\":\"s\",\"bodyHash\":null," + row + "}]",
        "[{\"slug\":\"s\"," + row + ",\"scope\":\"User\"}]",
        "[{\"slug\":\"s\"," + row.substr(0, row.find(",\"corpusVersion\"")) + "}]",
        "[{\"slug\":\"a\x01\"," + row + "}]",
        "[{\"slug\":\"\xC3\"," + row + "}]",
        "[{\"slug\":\"\xED\xA0\x80\"," + row + "}]",
        "[{\"slug\":\"\\q\"," + row + "}]",
        "[{\"slug\":\"\\ud800\"," + row + "}]",
        "[{\"slug\":\"s\"," + row + "}",
        "[{\"slug\":\"s\" " + row + "}]",
        "[{\"slug\" \"s\"," + row + "}]",
        std::string(200, '[') + std::string(200, ']'),
    };
    for (const auto& text : cases)
        EXPECT_TRUE(reads_as_tree_reader(text));
}

// Where each row stands is answered only for the exact written form, whose
// row texts a save may then take over; any other layout of the same rows
// reads the same but answers no places.
TEST(InstallRecordReader, RowPlacesOnlyForTheWrittenForm)
{
    InstallRecord user = sample_record();
    user.scope = Scope::User;
    user.project_path.reset();
    user.dest = "/home/zo\xC3\xAB/a.md";
    // One row with a project path, one with neither path and one with both, so each nullable field
    // occurs in the text as null and as a string.
    const std::vector rows{sample_record(), user, sourced_record()};
    const std::string written = dump_pretty(to_json(rows));

    // Filled with one half-open byte range per row, in row order: `end` is one past the last byte,
    // so a row's text has the length `end - start`.
    std::vector<ByteSpan> spans;
    ASSERT_EQ(parse_install_records(written, spans).value(), rows);
    ASSERT_EQ(spans.size(), rows.size());
    // Rebuilds the ledger from the row texts plus the separators between them. This matches
    // `written` only if each span runs from the row's opening brace to its closing brace, leaving
    // out indentation, commas and brackets. Otherwise a save that copies row texts would double or
    // lose those bytes.
    std::string joined = "[";
    for (std::size_t i = 0; i < spans.size(); ++i)
        joined += (i == 0 ? "\n  " : ",\n  ") + written.substr(spans[i].start, spans[i].end - spans[i].start);
    EXPECT_EQ(joined + "\n]", written);
    EXPECT_EQ(written[spans[1].start], '{');

    // The field places give each row back, the nullable fields whichever
    // they hold, and tell it from the same row with one of them changed.
    std::vector<FieldPlaces> places;
    ASSERT_EQ(parse_install_records(written, spans, places).value(), rows);
    ASSERT_EQ(places.size(), rows.size());
    // One record is reused for all rows to catch leftovers. It starts with a source path, which
    // reading row 0 must clear; row 0 then leaves a project path, which row 1 must clear; row 2
    // must set both again.
    InstallRecord reused = sourced_record();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        read_record_at(written, places[i], reused);
        EXPECT_EQ(reused, rows[i]) << i;
        EXPECT_TRUE(record_is_at(rows[i], written, places[i])) << i;
        // Flips a single field, from null to text or from text to null. `record_is_at` must see
        // the difference in both directions, or a changed row could pass for the one already
        // written.
        InstallRecord other = rows[i];
        other.source_path = other.source_path ? std::nullopt : std::optional<std::string>("a.md");
        EXPECT_FALSE(record_is_at(other, written, places[i])) << i;
        // Starts again from the untouched row, so that the project path is now the one difference
        // and the source path cannot be the reason for the refusal.
        other = rows[i];
        other.project_path = other.project_path ? std::nullopt : std::optional<std::string>("/p");
        EXPECT_FALSE(record_is_at(other, written, places[i])) << i;
    }

    // Works on a fresh copy of `written` and changes the first match only. `from` must occur in
    // the text: otherwise `find` gives `npos` and `replace` throws `std::out_of_range`, so a
    // change of the pretty layout shows up here as an exception.
    const auto edited = [&](std::string_view from, std::string_view to) {
        std::string text = written;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Valid JSON for the same rows, each text departing from the written form in one respect:
    // whitespace, key order, a left-out optional key or an escaped slash. The change may sit in
    // the first, a middle or the last row, and one such departure is enough to lose the places of
    // all rows.
    const std::string others[] = {
        written + "\n",
        " " + written,
        dump_compact(to_json(rows)),
        edited("\"slug\": \"frontend-developer\",\n    \"tool\": \"claudeCode\"",
               "\"tool\": \"claudeCode\",\n    \"slug\": \"frontend-developer\""),
        edited("\n    \"bodyHash\": \"b\",", ""),
        edited("\"/home/u/p\"", "\"\\/home\\/u\\/p\""),
        edited("\"tool\": ", "\"tool\":  "),
        edited("\"tool\": ", "\"tool\" : "),
        edited("\n  },", "\n  } ,"),
        edited("\n  },\n  {", "\n  },\n\n  {"),
        edited("\n  }\n]", "}\n]"),
        edited("\"projectPath\": null", "\"projectPath\":  null"),
        // A ledger written before the source path was kept.
        edited(",\n    \"sourcePath\": null", ""),
        edited("\"sourcePath\": null", "\"sourcePath\":  null"),
    };
    // `spans` comes in still filled from the parses above, so the first turn also shows that the
    // reader empties the vector rather than leaving stale ranges that point into another text.
    for (const auto& text : others) {
        auto read = parse_install_records(text, spans);
        ASSERT_TRUE(read) << text << ": " << read.error();
        EXPECT_EQ(read->size(), rows.size()) << text;
        EXPECT_TRUE(spans.empty()) << text;
    }
    // `[]` is what an empty list is written as, yet with no rows there are no places. An empty
    // vector of places therefore does not by itself mean a foreign layout.
    std::vector<ByteSpan> none;
    EXPECT_TRUE(parse_install_records("[]", none).value().empty());
    EXPECT_TRUE(none.empty());
}

// Every text one edit away from a written ledger: cut short, one byte
// replaced or one byte dropped.
TEST(InstallRecordReader, EditedLedgersAnswerAsTheTreeReaderDoes)
{
    // The two-byte characters in the slug let a cut, a drop or a replacement fall in the middle of
    // a UTF-8 sequence. The three rows also bring in both scopes and both forms of each nullable
    // path.
    InstallRecord user = sample_record();
    user.scope = Scope::User;
    user.project_path.reset();
    user.slug = "\xC3\xA9t\xC3\xA9";
    const std::string written = dump_pretty(to_json(std::vector{sample_record(), user, sourced_record()}));
    // The bytes that carry JSON structure, then the first letter of null, a digit, a space and a
    // plain letter, and last a control byte, a UTF-8 lead byte without its follower and a byte
    // that UTF-8 never uses.
    const char replacements[] = {'"', '\\', ',', ':', '{', '}', '[', ']', 'n', '0', ' ', 'x', '\x01', '\xC3', '\xFF'};
    // Runs one step past the last byte, so the cuts go from the empty text to the complete ledger.
    // Each earlier position costs 17 comparisons: one cut, one drop and 15 replacements.
    // `ASSERT_TRUE` stops at the first mismatch, since one fault would otherwise be reported many
    // times over.
    for (std::size_t at = 0; at <= written.size(); ++at) {
        ASSERT_TRUE(reads_as_tree_reader(std::string_view(written).substr(0, at))) << "cut at " << at;
        // At the end of the text there is no byte to drop or replace; going on would make
        // `edited[at]` overwrite the string's terminator.
        if (at == written.size())
            break;
        std::string dropped = written;
        dropped.erase(at, 1);
        ASSERT_TRUE(reads_as_tree_reader(dropped)) << "byte " << at << " dropped";
        for (char replacement : replacements) {
            std::string edited = written;
            edited[at] = replacement;
            ASSERT_TRUE(reads_as_tree_reader(edited)) << "byte " << at << " replaced";
        }
    }
}

TEST(CatalogSourceReader, ReadsEveryVariantWhereverTheTagStands)
{
    struct Case {
        const char* input;
        CatalogSource expected;
    };
    // Keys may come before `kind`, so their values must be kept until the kind is known. What the
    // kind does not use is then ignored: `path` for a bundled source, and for a managed one even a
    // `manage` that is repeated and not a boolean.
    const Case cases[] = {
        {R"({"kind":"bundled"})", CatalogSource::bundled()},
        {R"({"path":"/x","kind":"bundled"})", CatalogSource::bundled()},
        {R"({"path":"/m","kind":"managed","manage":"anything","manage":1})", CatalogSource::managed("/m")},
        {R"({"manage":true,"path":"/u","kind":"userClone","other":[]})",
         CatalogSource::user_clone("/u", CatalogSource::CloneAccess::Manage)},
    };
    for (const auto& c : cases) {
        auto source = parse_catalog_source(c.input);
        ASSERT_TRUE(source.has_value()) << c.input << ": " << source.error();
        EXPECT_EQ(*source, c.expected) << c.input;
        // The argument road reads the same value the same way.
        auto from_value = read_catalog_source(parse_json_strict(c.input).value_or(Json::object()));
        // The case that repeats `manage` is picked out by its text and checked only through the
        // text reader. If the strict parse gives no value, `value_or` hands over an empty object,
        // so the skipped comparison cannot break on a missing value.
        if (std::string_view(c.input).find("\"manage\":1") == std::string_view::npos) {
            ASSERT_TRUE(from_value.has_value()) << c.input;
            EXPECT_EQ(*from_value, c.expected);
        }
    }
}

TEST(CatalogSourceReader, Refusals)
{
    struct Case {
        const char* input;
        const char* error;
    };
    // `path` is asked for before `manage`, and a missing field is reported at the closing brace:
    // `{"kind":"managed"}` is 18 bytes long, hence column 18. The quoted `"true"` is refused
    // rather than converted, at column 42, where the value starts. A second value after the first
    // is refused as well, at its first byte.
    const Case cases[] = {
        {R"({})", "missing field `kind` at line 1 column 2"},
        {R"({"kind":"managed","kind":"managed"})", "duplicate field `kind` at line 1 column 24"},
        {R"({"kind":"Bundled"})",
         "unknown variant `Bundled`, expected one of `bundled`, `managed`, `userClone` at line 1 column 17"},
        {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier at line 1 column 9"},
        {R"({"kind":"managed"})", "missing field `path` at line 1 column 18"},
        {R"({"kind":"managed","path":"/a","path":"/b"})", "duplicate field `path` at line 1 column 36"},
        {R"({"kind":"userClone"})", "missing field `path` at line 1 column 20"},
        {R"({"kind":"userClone","path":"/p"})", "missing field `manage` at line 1 column 32"},
        {R"({"kind":"userClone","manage":true})", "missing field `path` at line 1 column 34"},
        {R"({"kind":"userClone","path":"/p","manage":"true"})",
         "invalid type: string \"true\", expected a boolean at line 1 column 42"},
        {R"("bundled")",
         "invalid type: string \"bundled\", expected internally tagged enum CatalogSource at line 1 column 1"},
        {R"({"kind":"bundled"} {"kind":"bundled"})", "trailing characters at line 1 column 20"},
    };
    for (const auto& c : cases) {
        auto source = parse_catalog_source(c.input);
        ASSERT_FALSE(source.has_value()) << c.input;
        EXPECT_EQ(source.error(), c.error) << c.input;
    }
}

TEST(CatalogSourceReader, ArgumentRoadCarriesNoPosition)
{
    Json value = Json::object();
    value["kind"] = "Bundled";
    auto source = read_catalog_source(value);
    ASSERT_FALSE(source.has_value());
    EXPECT_EQ(source.error(), "unknown variant `Bundled`, expected one of `bundled`, `managed`, `userClone`");
    auto scope = read_scope(Json("project"));
    ASSERT_TRUE(scope.has_value());
    EXPECT_EQ(*scope, Scope::Project);
    // A scope that is not text is an error, not a default scope.
    EXPECT_FALSE(read_scope(Json(1)).has_value());
}

// The text writers of the long lists write exactly what to_json dumps to,
// with every optional present and absent and text that needs escapes.
TEST(RecordJson, TextWritersMatchToJsonInBothLayouts)
{
    // The base agent leaves `emoji`, `color` and `vibe` absent, while its text holds a quote, a
    // newline, a tab, a backslash and a control byte. `decorated` is a copy with the three
    // optionals set, so each goes through both the null and the text branch.
    Agent agent;
    agent.slug = "code-reviewer";
    agent.name = "Code \"Reviewer\" \u00e9";
    agent.description = "Reads diffs.\nLine two\ttab";
    agent.category = "engineering";
    agent.body = "# Body\n\nText \\ and \x01";
    Agent decorated = agent;
    decorated.emoji = "🤖";
    decorated.color = "#3B82F6";
    decorated.vibe = "Calm";

    // Built from the same texts as the agent, with hashes of 64 characters in three different
    // letters, so that swapping two hash fields would show.
    CorpusEntry entry;
    entry.slug = agent.slug;
    entry.name = agent.name;
    entry.category = agent.category;
    entry.description = agent.description;
    entry.source_hash = std::string(64, 'a');
    entry.frontmatter_hash = std::string(64, 'b');
    entry.body_hash = std::string(64, 'c');
    CorpusEntry decorated_entry = entry;
    decorated_entry.emoji = "🤖";
    decorated_entry.color = "blue";
    decorated_entry.vibe = "Calm";

    InstallRecord user = sample_record();
    user.scope = Scope::User;
    user.project_path.reset();
    // The byte `\xff` is not valid UTF-8. What is required is that both ways of writing treat it
    // alike; the test does not fix which output that should be.
    user.dest = "/home/u/.claude/agents/bad \xff name.md";

    struct Case {
        const char* name;
        // Holds a callable rather than finished text, because each case is written twice, to a
        // compact and to a pretty writer.
        std::function<void(JsonWriter&)> write;
        Json expected;
    };
    // `AgentBody::Empty` must keep the `body` key and give it an empty text. The expected value is
    // made by overwriting the body in the full object, which leaves the other keys as they were.
    Json listed = to_json(decorated);
    listed["body"] = "";
    const Case cases[] = {
        {"agent", [&](JsonWriter& w) { write_json(w, agent); }, to_json(agent)},
        {"agent with optionals", [&](JsonWriter& w) { write_json(w, decorated); }, to_json(decorated)},
        {"listed agent", [&](JsonWriter& w) { write_json(w, decorated, AgentBody::Empty); }, listed},
        {"entry", [&](JsonWriter& w) { write_json(w, entry); }, to_json(entry)},
        {"entry with optionals", [&](JsonWriter& w) { write_json(w, decorated_entry); }, to_json(decorated_entry)},
        {"project install", [&](JsonWriter& w) { write_json(w, sample_record()); }, to_json(sample_record())},
        {"user install", [&](JsonWriter& w) { write_json(w, user); }, to_json(user)},
    };
    for (const auto& c : cases) {
        // Each layout gets its own string, which the writer fills through a reference, so the
        // string must outlive the writer. The text is compared right after the call, with no
        // closing step, so a writer has to leave it complete when `write_json` returns.
        std::string compact;
        JsonWriter compact_writer(compact, JsonWriter::Layout::Compact);
        c.write(compact_writer);
        EXPECT_EQ(compact, dump_compact(c.expected)) << c.name;
        std::string pretty;
        JsonWriter pretty_writer(pretty, JsonWriter::Layout::Pretty);
        c.write(pretty_writer);
        EXPECT_EQ(pretty, dump_pretty(c.expected)) << c.name;
    }
}

} // namespace
} // namespace duzoza
