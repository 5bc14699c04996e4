// The files a catalog build reads, listed before any is read: those of the
// category folders, or those a user's clone read by its folders offers (its
// "agents" folders, else its named-and-described files), each with its
// category or division folder. Listing first lets the build reserve its
// lists once and share the reading between two threads. Only the build's
// own files include this.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "corpus/corpus.hpp"
#include "corpus/files.hpp"
#include "records/records.hpp"

namespace duzoza::corpus {

// Which files of a listing are agents: those the frontmatter parses as one
// (category folders, and the "agents" folders of a clone), or only those
// whose frontmatter has a name and a description, the rest being any
// clone's documents.
enum class AgentTest {
    Parses,
    NamedAndDescribed,
};

// The agent files of a build, in build order, with their paths kept in one
// text (each ended by a NUL, so it can be opened as it is) rather than a
// path object of parsed components per file.
class FileList {
public:
    struct File {
        std::size_t start; // of the path in m_texts
        std::size_t length;
        std::size_t name_start; // of the file name inside the path
        std::size_t category; // into the build's category list
        bool is_link;
        AgentTest test;
    };

    void add(std::string_view folder, const FolderName& entry, std::size_t category, AgentTest test = AgentTest::Parses)
    {
        const std::size_t start = m_texts.size();
        m_texts.append(folder);
        if (!folder.empty() && folder.back() != '/')
            m_texts += '/';
        const std::size_t name_start = m_texts.size() - start;
        m_texts.append(entry.name);
        m_files.push_back({start, m_texts.size() - start, name_start, category, entry.is_link, test});
        m_texts += '\0';
    }
    std::size_t size() const
    {
        return m_files.size();
    }
    const File& file(std::size_t i) const
    {
        return m_files[i];
    }
    const char* c_path(std::size_t i) const
    {
        return m_texts.data() + m_files[i].start;
    }
    std::string_view path(std::size_t i) const
    {
        return {m_texts.data() + m_files[i].start, m_files[i].length};
    }
    std::string_view name(std::size_t i) const
    {
        return path(i).substr(m_files[i].name_start);
    }
    // The file name without ".md".
    std::string_view slug(std::size_t i) const
    {
        const File& file = m_files[i];
        return path(i).substr(file.name_start, file.length - file.name_start - 3);
    }

private:
    std::string m_texts;
    std::vector<File> m_files;
};

// A category folder the build passes over, reported at its place among the
// files.
struct SkippedFolder {
    std::size_t before_file;
    std::string category;
    std::string reason;
};

// The files a build reads, in build order, and what it needs to read them.
// They are listed before any is read, so the build's lists are reserved
// once.
struct ListedFiles {
    FileList files;
    // What each file's category index names: the category slugs a build of
    // category folders was given, or the folders of a clone's divisions
    // below its root ("" for the root itself) until they are named.
    std::vector<std::string> categories;
    std::vector<SkippedFolder> skipped_folders;
    // Folders the listing itself passed over (limits, names no division can
    // take).
    std::vector<SkippedFile> notes;
};

// Every agent file of the categories, in build order; in a user's clone as
// CloneWalk lists them.
ListedFiles list_agent_files(const std::filesystem::path& root, const std::vector<std::string>& category_slugs,
                             const CategoryRules& rules);

// The Markdown files of a user's clone read by its folders (see
// build_from_folders): those below its "agents" folders when one of them
// holds any, else all of them, each with its division's folder and how it
// is told to be an agent.
ListedFiles list_clone_files(const std::filesystem::path& root, const CloneLimits& limits = {});

} // namespace duzoza::corpus
