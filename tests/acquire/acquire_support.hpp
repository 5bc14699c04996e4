// Helpers of the catalog acquisition tests: tar archives built in the test
// with libarchive, raw gzip streams, git repositories on local disk, a
// loopback archive endpoint and environment overrides.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "acquire/catalog_constants.hpp"
#include "corpus/corpus_support.hpp"
#include "http/scripted_server.hpp"
#include "process/process.hpp"
#include "state/app_state.hpp"
#include "support/git.hpp"
#include "support/gzip.hpp"
#include "support/temp_home.hpp"

namespace duzoza::test_support {

struct TarEntry {
    enum class Type {
        File,
        Folder,
        Symlink,
        Hardlink,
        // A sparse file: `zero_bytes` long, `content` stored at its start.
        Sparse,
        CharacterDevice,
        Fifo,
    };
    std::string path;
    std::string content;
    Type type = Type::File;
    std::string link_target; // Symlink, Hardlink
    // File: this many zero bytes instead of `content` (large entries).
    std::uint64_t zero_bytes = 0;

    static TarEntry file(std::string path, std::string content)
    {
        return {std::move(path), std::move(content), Type::File, {}, 0};
    }
    static TarEntry folder(std::string path)
    {
        return {std::move(path), {}, Type::Folder, {}, 0};
    }
    static TarEntry symlink(std::string path, std::string target)
    {
        return {std::move(path), {}, Type::Symlink, std::move(target), 0};
    }
    static TarEntry hardlink(std::string path, std::string target)
    {
        return {std::move(path), {}, Type::Hardlink, std::move(target), 0};
    }
    static TarEntry zeros(std::string path, std::uint64_t size)
    {
        return {std::move(path), {}, Type::File, {}, size};
    }
    static TarEntry sparse(std::string path, std::uint64_t size, std::string stored)
    {
        return {std::move(path), std::move(stored), Type::Sparse, {}, size};
    }
    static TarEntry special(std::string path, Type type)
    {
        return {std::move(path), {}, type, {}, 0};
    }
};

enum class TarFormat {
    Pax,
    Gnu,
    Ustar
};

// The header of one entry: its type, mode, size and link target.
inline void describe_tar_entry(struct archive_entry* entry, const TarEntry& item)
{
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (item.type) {
    case TarEntry::Type::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.zero_bytes ? item.zero_bytes : item.content.size()));
        break;
    case TarEntry::Type::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
    case TarEntry::Type::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_perm(entry, 0777);
        archive_entry_set_symlink(entry, item.link_target.c_str());
        break;
    case TarEntry::Type::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_hardlink(entry, item.link_target.c_str());
        archive_entry_set_size(entry, 0);
        break;
    case TarEntry::Type::Sparse:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.zero_bytes));
        archive_entry_sparse_add_entry(entry, 0, static_cast<la_int64_t>(item.content.size()));
        break;
    case TarEntry::Type::CharacterDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_rdev(entry, 0x0101);
        break;
    case TarEntry::Type::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        archive_entry_set_perm(entry, 0644);
        break;
    }
}

// The data of one entry after its header.
inline void write_tar_data(struct archive* writer, const TarEntry& item)
{
    if (item.type == TarEntry::Type::Sparse) {
        archive_write_data(writer, item.content.data(), item.content.size());
    } else if (item.type == TarEntry::Type::File) {
        if (item.zero_bytes) {
            std::string block(1 << 20, '\0');
            for (std::uint64_t left = item.zero_bytes; left > 0;) {
                std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
                archive_write_data(writer, block.data(), take);
                left -= take;
            }
        } else if (!item.content.empty()) {
            archive_write_data(writer, item.content.data(), item.content.size());
        }
    }
}

// A tar archive of the entries, gzip-compressed unless `gzip` is false.
inline std::string make_tar(const std::vector<TarEntry>& entries, bool gzip = true, TarFormat format = TarFormat::Pax)
{
    std::string out;
    struct archive* writer = archive_write_new();
    switch (format) {
    case TarFormat::Pax: archive_write_set_format_pax_restricted(writer); break;
    case TarFormat::Gnu: archive_write_set_format_gnutar(writer); break;
    case TarFormat::Ustar: archive_write_set_format_ustar(writer); break;
    }
    // No padding after the last block: the archive ends where its data
    // ends, so cutting bytes off really cuts the stream.
    archive_write_set_bytes_in_last_block(writer, 1);
    if (gzip) {
        archive_write_add_filter_gzip(writer);
        archive_write_set_filter_option(writer, "gzip", "compression-level", "1");
    }
    auto append = [](struct archive*, void* data, const void* buffer, size_t length) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
        return static_cast<la_ssize_t>(length);
    };
    if (archive_write_open(writer, &out, nullptr, append, nullptr) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(writer));

    for (const auto& item : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.path.c_str());
        describe_tar_entry(entry, item);
        if (archive_write_header(writer, entry) != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(writer));
        write_tar_data(writer, item);
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

// Sets (or removes) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value) : m_name(std::move(name))
    {
        if (const char* old = ::getenv(m_name.c_str()))
            m_saved = old;
        if (value)
            ::setenv(m_name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ~ScopedEnv()
    {
        if (m_saved)
            ::setenv(m_name.c_str(), m_saved->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_saved;
};

// A PATH with no git in it, for "git missing" cases.
inline std::unique_ptr<ScopedEnv> without_git_on_path(const std::filesystem::path& empty_folder)
{
    std::filesystem::create_directories(empty_folder);
    return std::make_unique<ScopedEnv>("PATH", empty_folder.string());
}

inline std::string trim_copy(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

inline void commit_all(const std::filesystem::path& work, const std::string& message)
{
    git(work, {"add", "-A"});
    git(work, {"commit", "-q", "-m", message});
}

// A bare origin with one commit on "main" (engineering/a.md and the
// conversion script), and a clone of it at `checkout` tracking origin/main.
struct GitCatalog {
    std::filesystem::path origin;
    std::filesystem::path checkout;
    std::filesystem::path upstream_work; // a second clone used to push new commits

    static GitCatalog create(const std::filesystem::path& base, const std::string& first_agent)
    {
        GitCatalog repo{base / "origin.git", base / "checkout", base / "upstream-work"};
        std::filesystem::create_directories(base);
        git(base, {"init", "-q", "--bare", "-b", "main", repo.origin.string()});
        git(base, {"clone", "-q", repo.origin.string(), repo.upstream_work.string()});
        git(repo.upstream_work, {"symbolic-ref", "HEAD", "refs/heads/main"});
        write_file(repo.upstream_work / "engineering/a.md", first_agent);
        write_file(repo.upstream_work / "scripts/convert.sh", "AGENT_DIRS=(engineering design)\n");
        commit_all(repo.upstream_work, "first");
        git(repo.upstream_work, {"push", "-q", "origin", "main"});
        git(base, {"clone", "-q", repo.origin.string(), repo.checkout.string()});
        return repo;
    }

    // A commit pushed to origin from the second clone.
    void push_upstream(const std::string& relative, const std::string& content, const std::string& message) const
    {
        write_file(upstream_work / relative, content);
        commit_all(upstream_work, message);
        git(upstream_work, {"push", "-q", "origin", "main"});
    }
};

// The archive endpoint on a loopback server: "GET <archive path>" answers
// with what `reply` gives.
inline std::string archive_path()
{
    return "/zezudorivuvi/duzoza-agents/tar.gz/refs/heads/main";
}

inline acquire::CatalogRemotes remotes_for(const ScriptedServer& server, const std::string& clone_url = {})
{
    acquire::CatalogRemotes remotes;
    remotes.archive_url = server.base_url() + archive_path();
    if (!clone_url.empty())
        remotes.clone_url = clone_url;
    remotes.allow_plain_http = true;
    return remotes;
}

inline ScriptedServer::Handler serve_archive(std::string archive)
{
    return ScriptedServer::routes({{"GET " + archive_path(), ScriptedReply::with_status(200, std::move(archive))}});
}

inline std::shared_ptr<AppState> make_offline_state(const std::filesystem::path& data_dir)
{
    std::filesystem::create_directories(data_dir);
    Settings settings;
    settings.paranoid_mode = true;
    return AppState::create(data_dir, SettingsLoadState::loaded(settings));
}

} // namespace duzoza::test_support

// The acquisition tests, written in the namespace of the code they test,
// name the helpers they share without `test_support::`.
namespace duzoza::acquire {
using test_support::agent_file;
using test_support::GitCatalog;
using test_support::make_tar;
using test_support::read_file;
using test_support::ScriptedServer;
using test_support::TarEntry;
using test_support::TempHome;
using test_support::write_file;
} // namespace duzoza::acquire
