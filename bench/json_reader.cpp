// The strict JSON reader against nlohmann::json::parse on the same text.
//
// The text is a 2,000-row install ledger written the way save_ledger writes
// it (pretty, two-space indent), with hashes, paths and stamps of the real
// lengths. Each reader parses it several times; the median time per parse is
// printed next to nlohmann's, measured in the same run.
//   parse_node:            bytes -> Node (positions, repeats kept)
//   parse_install_records: bytes -> Node -> InstallRecord rows (the ledger)
//   parse_json_strict:     bytes -> Node -> ordered Json
//
// Then a ledger of 10,000 rows read cold: load_ledger on the file, nothing
// of it cached in the process (the read, the rows, what the process keeps
// of them), as the first command of a process reads it, against parse_node
// on the same bytes. Goal: <= 1.5x.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "install/ledger.hpp"
#include "install/ledger_cache.hpp"
#include "records/ledger_reader.hpp"
#include "records/records.hpp"
#include "util/hash.hpp"
#include "util/json.hpp"

#include "support.hpp"

namespace {

using namespace duzoza::bench;

constexpr int k_rows = 2000;
constexpr int k_cold_rows = 10000;
constexpr int k_runs = 31;

const char* const k_tools[] = {"claude-code", "cursor", "windsurf", "gemini-cli", "codex",
                               "opencode",    "aider",  "kiro",     "qwen-code"};

std::vector<duzoza::InstallRecord> generate_rows(int count)
{
    std::vector<duzoza::InstallRecord> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        duzoza::InstallRecord row;
        const std::string slug = "bench-agent-" + std::to_string((i * 7919) % 300);
        const std::string tool = k_tools[i % 9];
        row.slug = slug;
        row.tool = tool;
        std::string base = "/home/someone";
        if (i % 3 != 0) {
            row.scope = duzoza::Scope::Project;
            row.project_path = "/home/someone/projects/p" + std::to_string(i % 20);
            base = *row.project_path;
        } else {
            row.scope = duzoza::Scope::User;
        }
        row.dest = base + "/." + tool + "/agents/" + slug + ".md";
        row.source_hash = duzoza::sha256_hex("source " + std::to_string(i));
        row.body_hash = duzoza::sha256_hex("body " + std::to_string(i));
        row.rendered_hash = duzoza::sha256_hex("rendered " + std::to_string(i));
        row.installed_at = "2026-12-15T22:" + std::to_string(10 + i % 50) + ":07.123456Z";
        row.corpus_version = "2026.12.15-" + std::to_string(i % 4);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string generate_ledger()
{
    return duzoza::dump_pretty(duzoza::to_json(generate_rows(k_rows)));
}

template <class F> double median_ms(F&& once)
{
    once(); // warm up
    std::vector<double> times;
    for (int run = 0; run < k_runs; ++run) {
        const auto start = Clock::now();
        once();
        times.push_back(milliseconds_since(start));
    }
    return median(std::move(times));
}

void fail(const char* what, const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", what, message.c_str());
    std::exit(1);
}

} // namespace

int main()
{
    const std::string text = generate_ledger();
    std::size_t sink = 0;

    const double baseline = median_ms([&] {
        auto value = nlohmann::json::parse(text);
        sink += value.size();
    });
    // The reader under every record reader, on the warm and the cold ledger.
    const auto time_parse_node = [&](const std::string& input) {
        return median_ms([&] {
            auto value = duzoza::json::parse_node(input);
            if (!value)
                fail("parse_node", value.error().text());
            sink += value->items.size();
        });
    };
    const double node = time_parse_node(text);
    const double records = median_ms([&] {
        auto rows = duzoza::parse_install_records(text);
        if (!rows)
            fail("parse_install_records", rows.error());
        sink += rows->size();
    });
    const double strict = median_ms([&] {
        auto value = duzoza::parse_json_strict(text);
        if (!value)
            fail("parse_json_strict", value.error());
        sink += value->size();
    });
    if (sink != static_cast<std::size_t>(k_rows) * 4 * (k_runs + 1))
        fail("row count", std::to_string(sink));

    std::printf("json reader: %d ledger rows, %zu bytes, median of %d parses\n", k_rows, text.size(), k_runs);
    std::printf("  nlohmann::json::parse (baseline): %7.2f ms\n", baseline);
    std::printf("  parse_node:                       %7.2f ms  (%.2fx)\n", node, node / baseline);
    std::printf("  parse_install_records:            %7.2f ms  (%.2fx)\n", records, records / baseline);
    std::printf("  parse_json_strict:                %7.2f ms  (%.2fx)\n", strict, strict / baseline);
    std::fflush(stdout);

    const std::filesystem::path data = make_temp_dir();
    if (!duzoza::install::save_ledger(data, generate_rows(k_cold_rows)))
        fail("save_ledger", "the ledger was not written");
    const std::filesystem::path path = duzoza::install::ledger_path(data);
    const std::string bytes = read_whole(path);
    const double cold_node = time_parse_node(bytes);
    const double cold_load = median_ms([&] {
        duzoza::install::forget_ledger(path);
        auto rows = duzoza::install::load_ledger(data);
        if (!rows || rows->size() != static_cast<std::size_t>(k_cold_rows))
            fail("load_ledger", rows ? "rows missing" : rows.error().message());
        sink += rows->size();
    });
    const double ratio = cold_load / cold_node;
    std::printf("cold ledger read: %d rows, %zu bytes, median of %d reads\n", k_cold_rows, bytes.size(), k_runs);
    std::printf("  parse_node (baseline):            %7.2f ms\n", cold_node);
    std::printf("  load_ledger, nothing cached:      %7.2f ms  (%.2fx, goal <= 1.50)%s\n", cold_load, ratio,
                ratio <= 1.5 ? "  met" : "  NOT MET");
    std::error_code ignored;
    std::filesystem::remove_all(data, ignored);
    return 0;
}
