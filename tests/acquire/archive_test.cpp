/*
 * Exercises the unpacking of catalog tarballs layer by layer: the parser of the category list, the
 * gzip decoder with its size limit, the tar walker, and on top of them extract_categories and
 * categories_from_tarball. The extraction tests build an archive in memory, unpack it into a root
 * inside a temporary folder, and compare the returned result with what is then on disk. Memory use
 * is judged in two ways, by a forked child with a limited address space and by the peak resident
 * size of the test process. Tests that loop over cases in one root remove that root first, so one
 * case's files cannot satisfy the next.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <variant>

#include "acquire/download.hpp"
#include "acquire/tarball.hpp"
#include "acquire_support.hpp"
#include "corpus/catalog.hpp"
#include "corpus/corpus_support.hpp"
#include "corpus/files.hpp"
#include "corpus/parse.hpp"
#include "corpus/resolve.hpp"
#include "support/temp_home.hpp"
#include "util/json.hpp"
#include "util/tar.hpp"

namespace duzoza::acquire {
namespace {

// Every path below `root`, relative, folders included.
std::set<std::string> tree(const std::filesystem::path& root)
{
    // A root that does not exist sets the error at once and gives an empty set, the same as an
    // empty root. Tests that must prove the root was never created therefore ask exists() as well.
    std::set<std::string> found;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        found.insert(std::filesystem::relative(it->path(), root).string());
    return found;
}

// ---------------------------------------------------------------------------
// The category list of the conversion script.

TEST(ParseAgentDirs, ReadsWordsInFirstSeenOrder)
{
    struct Case {
        const char* name;
        std::string script;
        // nullopt means that no complete list was found; an empty vector means that a list was
        // found but none of its words is usable.
        std::optional<std::vector<std::string>> expected;
    };
    // The list runs from the marker to the first ")", before comments are considered. In "( a #
    // (b)\n c)" that is the one after "b", so "c" is already outside, and dropping the comment
    // leaves "a". A word with a character that does not fit is dropped whole: "no.dot" yields
    // neither "no" nor "dot".
    const Case cases[] = {
        {"comment and repeat", "AGENT_DIRS=(\n  design engineering # later: ops\n  marketing design\n)\n",
         std::vector<std::string>{"design", "engineering", "marketing"}},
        {"quoted words are no slugs", "AGENT_DIRS=(\n  \"design\" 'sales'\n)\n", std::vector<std::string>{}},
        {"a parenthesis inside a comment ends the list", "AGENT_DIRS=( a # (b)\n c)\n", std::vector<std::string>{"a"}},
        {"CRLF lines", "AGENT_DIRS=(\r\n  design\r\n  sales # x\r\n)\r\n", std::vector<std::string>{"design", "sales"}},
        {"Unicode white space separates", "AGENT_DIRS=(design\u00a0sales\u2003gis)",
         std::vector<std::string>{"design", "sales", "gis"}},
        {"odd characters drop the word", "AGENT_DIRS=(ok-1 under_score no.dot sl/ash caf\u00e9)",
         std::vector<std::string>{"ok-1", "under_score"}},
        {"only the first list counts", "X AGENT_DIRS=(a) AGENT_DIRS=(b)", std::vector<std::string>{"a"}},
        {"no marker", "DIRS=(a b)", std::nullopt},
        {"no closing parenthesis", "AGENT_DIRS=(a b", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_agent_dirs(c.script), c.expected) << c.name;
}

// ---------------------------------------------------------------------------
// gunzip_capped

TEST(GunzipCapped, LimitIsInclusive)
{
    // The plain size is exactly 1000 bytes, so the limits 1000 and 999 sit on both sides of the
    // boundary.
    std::string data(1000, 'x');
    std::string member = test_support::gzip_member(data);
    auto exact = gunzip_capped(member, 1000);
    ASSERT_TRUE(exact) << exact.error().display();
    EXPECT_EQ(*exact, data);

    // One byte too many is an error, not a result cut to 999 bytes, and the message names the
    // limit that was passed in.
    auto over = gunzip_capped(member, 999);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind(), AppError::Kind::Io);
    EXPECT_EQ(over.error().message(), "gunzip corpus tarball: decompressed size exceeds 999 bytes");
}

TEST(GunzipCapped, OnlyTheFirstMemberIsDecoded)
{
    // Gzip members placed one after the other form a valid gzip file, which common tools decode to
    // "firstsecond". Here the decoder stops after the first trailer, and the bytes behind it are
    // neither decoded nor treated as an error.
    std::string both = test_support::gzip_member("first") + test_support::gzip_member("second");
    auto decoded = gunzip_capped(both);
    ASSERT_TRUE(decoded) << decoded.error().display();
    EXPECT_EQ(*decoded, "first");
}

TEST(GunzipCapped, BrokenStreamsFail)
{
    std::string member = test_support::gzip_member(std::string(5000, 'y') + "tail");
    std::string corrupt_trailer = member;
    // A gzip stream ends with four bytes of CRC and four bytes of length, so the sixth byte from
    // the end lies inside the CRC. XOR with a non-zero value is sure to change it, while the
    // compressed data before it stays decodable.
    corrupt_trailer[corrupt_trailer.size() - 6] ^= 0x55; // the CRC
    // The cases fail at different depths: no input, a wrong signature, data that ends too early, a
    // fixed ten-byte header with nothing after it, and complete data whose checksum disagrees.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"not gzip", "plain text, no header"},
        {"cut short", member.substr(0, member.size() / 2)},
        {"header only", member.substr(0, 10)},
        {"bad trailer", corrupt_trailer},
    };
    for (const auto& [name, bytes] : cases) {
        auto decoded = gunzip_capped(bytes);
        ASSERT_FALSE(decoded) << name;
        EXPECT_EQ(decoded.error().kind(), AppError::Kind::Io) << name;
        // The shared prefix tells a failure of the gzip layer from one of the tar layer, which
        // other tests expect to begin with "tar entry: " or "corpus tarball: ".
        EXPECT_TRUE(decoded.error().message().starts_with("gunzip corpus tarball: "))
            << name << ": " << decoded.error().message();
    }
}

// ---------------------------------------------------------------------------
// Unpacking

class ExtractTest : public ::testing::Test {
protected:
    // The order of these two members matters, because m_root is initialised from m_base.
    // GoogleTest builds a new fixture object for each test, so each gets its own folder.
    std::filesystem::path m_base = test_support::make_temp_dir("duzoza-extract");
    // The path is only named here, not created. Tests can thus check that a refused archive leaves
    // no root behind, or put a link in place before unpacking.
    std::filesystem::path m_root = m_base / "root";
    void TearDown() override
    {
        // remove_all deletes a symbolic link itself and does not follow it, so the link tests can
        // be cleaned up the same way.
        std::filesystem::remove_all(m_base);
    }
};

TEST_F(ExtractTest, FlattensAgentFilesAndPassesOverEverythingElse)
{
    // An agent file needs a top folder, a listed category and a name, with any number of folders
    // between the last two. The top folder and the folders between are dropped, so
    // "top/engineering/sub/deep/a.md" lands at "engineering/a.md". The category and the ".md"
    // ending are matched with their case. Links that stay inside the archive are passed over,
    // unlike those that lead out of it, which refuse the whole archive.
    std::string archive = make_tar({
        TarEntry::folder("top/"),
        TarEntry::file("top/engineering/sub/deep/a.md", "deep"),
        TarEntry::file("top/engineering/a.md", "shallow"),
        TarEntry::file("top/engineering/README.md", "readme"),
        TarEntry::file("top/README.md", "top readme"),
        TarEntry::file("top/engineering/notes.txt", "notes"),
        TarEntry::file("top/Engineering/b.md", "wrong case"),
        TarEntry::file("top/engineering/UPPER.MD", "wrong extension case"),
        TarEntry::symlink("top/engineering/c.md", "a.md"),
        TarEntry::hardlink("top/engineering/d.md", "top/engineering/a.md"),
        TarEntry::file("top/marketing/m.md", "not a listed category"),
        TarEntry::file("top/design/x.md", "design"),
        TarEntry::file("loose.md", "too few components"),
        TarEntry::file("top/engineering.md", "too few components"),
    });
    auto written = extract_categories(archive, m_root, {"engineering", "design"});
    ASSERT_TRUE(written) << written.error().display();
    // Both a.md entries come to one file: the first keeps it, the later is
    // passed over and named, and only what was written counts.
    EXPECT_EQ(written->written, 2u);
    // Folders appear only where a file was written: "marketing" is missing although the archive
    // has a member below it.
    EXPECT_EQ(tree(m_root), (std::set<std::string>{"design", "design/x.md", "engineering", "engineering/a.md"}));
    EXPECT_EQ(read_file(m_root / "engineering/a.md"), "deep");
    EXPECT_EQ(written->skipped,
              (std::vector<SkippedFile>{{"top/engineering/a.md", "another member of the archive, "
                                                                 "\"top/engineering/sub/deep/a.md\", was written as "
                                                                 "\"engineering/a.md\""}}));
    // Of the many members not written, just the clashing one is reported. READMEs, other
    // extensions, links and unlisted categories are passed over without an entry.
    EXPECT_EQ(written->skipped_count, 1u);
}

// Members that flatten to one place in the root: whichever comes first in
// the archive is written, no later one replaces it, and the count says how
// many files were written. A file an earlier unpacking left is replaced as
// before: only a member of the same archive is never overwritten.
TEST_F(ExtractTest, NoMemberReplacesAFileTheSameArchiveWrote)
{
    struct Case {
        const char* what;
        std::vector<TarEntry> entries;
        // Counts agent files alone. In "two top folders" the first conversion script is written
        // too, yet the count stays 1.
        std::uint32_t written;
        // Below the root, with their content; besides "engineering/old.md"
        // ("old"), which an earlier unpacking left.
        std::map<std::string, std::string> files;
        // Given in archive order, since the comparison below is between vectors. A second
        // conversion script that loses its place is listed here like an agent file.
        std::vector<std::string> skipped;
    };
    const std::vector<Case> cases = {
        {"two sub-folders",
         {TarEntry::file("top/engineering/a/reviewer.md", "a"), TarEntry::file("top/engineering/b/reviewer.md", "b")},
         1,
         {{"engineering/reviewer.md", "a"}},
         {"top/engineering/b/reviewer.md"}},
        {"three of one name and one other",
         {TarEntry::file("top/engineering/reviewer.md", "top"), TarEntry::file("top/engineering/x/reviewer.md", "x"),
          TarEntry::file("top/engineering/other.md", "other"), TarEntry::file("top/engineering/y/reviewer.md", "y")},
         2,
         {{"engineering/reviewer.md", "top"}, {"engineering/other.md", "other"}},
         {"top/engineering/x/reviewer.md", "top/engineering/y/reviewer.md"}},
        {"one name in two categories is no clash",
         {TarEntry::file("top/engineering/reviewer.md", "e"), TarEntry::file("top/design/reviewer.md", "d")},
         2,
         {{"engineering/reviewer.md", "e"}, {"design/reviewer.md", "d"}},
         {}},
        {"two top folders",
         {TarEntry::file("one/engineering/reviewer.md", "one"), TarEntry::file("two/engineering/reviewer.md", "two"),
          TarEntry::file("one/scripts/convert.sh", "AGENT_DIRS=(engineering)\n"),
          TarEntry::file("two/scripts/convert.sh", "AGENT_DIRS=(design)\n")},
         1,
         {{"engineering/reviewer.md", "one"}, {"scripts/convert.sh", "AGENT_DIRS=(engineering)\n"}},
         {"two/engineering/reviewer.md", "two/scripts/convert.sh"}},
        {"a file of an earlier unpacking",
         {TarEntry::file("top/engineering/old.md", "new"), TarEntry::file("top/engineering/sub/old.md", "newer")},
         1,
         {{"engineering/old.md", "new"}},
         {"top/engineering/sub/old.md"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(m_root);
        // Each case starts with this file from an "earlier unpacking". It must survive where the
        // archive does not name it, and in the last case it must give way to "new" but not to
        // "newer".
        write_file(m_root / "engineering/old.md", "old");
        auto written = extract_categories(make_tar(c.entries), m_root, {"engineering", "design"});
        ASSERT_TRUE(written) << written.error().display();
        EXPECT_EQ(written->written, c.written);
        // Starts from the seeded file and lets the case overwrite it, so a case lists just what
        // its archive changes.
        std::map<std::string, std::string> expected = {{"engineering/old.md", "old"}};
        for (const auto& [path, content] : c.files)
            expected[path] = content;
        std::map<std::string, std::string> files;
        // The tree also names folders, which have no content to compare.
        for (const std::string& path : tree(m_root)) {
            if (std::filesystem::is_regular_file(m_root / path))
                files[path] = read_file(m_root / path);
        }
        EXPECT_EQ(files, expected);
        std::vector<std::string> skipped;
        for (const SkippedFile& member : written->skipped) {
            skipped.push_back(member.path);
            EXPECT_TRUE(member.reason.starts_with("another member of the archive, ")) << member.reason;
        }
        EXPECT_EQ(skipped, c.skipped);
        EXPECT_EQ(written->skipped_count, c.skipped.size());
    }
}

TEST_F(ExtractTest, DotComponentsAreDropped)
{
    // If "." counted as a component, the first one would be taken for the top folder and "top" for
    // the category, and nothing would be written. Without them the name reads
    // "top/engineering/dot.md".
    std::string archive = make_tar({TarEntry::file("./top/./engineering/dot.md", "dot")});
    auto written = extract_categories(archive, m_root, {"engineering"});
    ASSERT_TRUE(written) << written.error().display();
    EXPECT_EQ(written->written, 1u);
    EXPECT_EQ(tree(m_root), (std::set<std::string>{"engineering", "engineering/dot.md"}));
}

// An archive with a member that could land outside the catalog, or that is
// no plain file or folder, is refused with its name rather than read in
// part with that member dropped, and refused whole: the members before it
// are not written either.
TEST_F(ExtractTest, HostileArchivesAreRefused)
{
    using Type = TarEntry::Type;
    struct Case {
        const char* what;
        TarEntry entry;
        // The text after "corpus tarball: ", which the check below puts in front.
        std::string message;
    };
    // The rule looks at the name, not at where it would end up: "top/../engineering/x.md" resolves
    // to a place inside the root and is still refused. Symbolic link targets count from the link's
    // folder, so from "top/engineering" the third ".." of "../../../escape.md" leaves the archive.
    // Hard link targets count from the archive's root, where a single ".." is enough.
    const std::vector<Case> cases = {
        {"dot-dot", TarEntry::file("../../engineering/../../escape.md", "escape"),
         "archive member \"../../engineering/../../escape.md\" climbs out with \"..\""},
        {"inner dot-dot", TarEntry::file("top/../engineering/x.md", "x"),
         "archive member \"top/../engineering/x.md\" climbs out with \"..\""},
        {"absolute", TarEntry::file("/top/engineering/abs.md", "abs"),
         "archive member \"/top/engineering/abs.md\" has an absolute name"},
        {"absolute link", TarEntry::symlink("top/engineering/c.md", "/etc/passwd"),
         "archive member \"top/engineering/c.md\" is a link that leads out of the archive"},
        {"climbing link", TarEntry::symlink("top/engineering/c.md", "../../../escape.md"),
         "archive member \"top/engineering/c.md\" is a link that leads out of the archive"},
        {"climbing hard link", TarEntry::hardlink("top/engineering/d.md", "../escape.md"),
         "archive member \"top/engineering/d.md\" is a link that leads out of the archive"},
        // 2 GiB of holes from a few hundred stored bytes.
        {"sparse", TarEntry::sparse("top/engineering/s.md", 2ull << 30, "s"),
         "archive member \"top/engineering/s.md\" is a sparse file"},
        {"device", TarEntry::special("top/engineering/tty.md", Type::CharacterDevice),
         "archive member \"top/engineering/tty.md\" is neither a file nor a folder"},
        {"fifo", TarEntry::special("top/engineering/pipe.md", Type::Fifo),
         "archive member \"top/engineering/pipe.md\" is neither a file nor a folder"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(m_root);
        // The harmless member comes first on purpose: a reader that wrote while it was still
        // checking would leave "engineering/a.md" behind.
        std::string archive = make_tar({TarEntry::file("top/engineering/a.md", "a"), c.entry});
        auto written = extract_categories(archive, m_root, {"engineering"});
        ASSERT_FALSE(written) << c.what;
        EXPECT_EQ(written.error(), AppError::io("corpus tarball: " + c.message)) << c.what;
        // Not even the member before the refused one is written; nothing
        // lands outside.
        EXPECT_EQ(tree(m_root), std::set<std::string>{}) << c.what;
        EXPECT_FALSE(std::filesystem::exists(m_base / "escape.md")) << c.what;
        EXPECT_EQ(categories_from_tarball(archive), std::nullopt) << c.what;
    }
}

// An agent file is replaced, never rewritten in place: a kill during the
// refresh leaves the old file or the new one. A second name for the old file
// shows that its bytes were never touched.
TEST_F(ExtractTest, AgentFilesAreReplacedNotRewrittenInPlace)
{
    std::filesystem::create_directories(m_root / "engineering");
    write_file(m_root / "engineering/a.md", "old");
    std::filesystem::create_hard_link(m_root / "engineering/a.md", m_base / "alias.md");
    auto written =
        extract_categories(make_tar({TarEntry::file("top/engineering/a.md", "new")}), m_root, {"engineering"});
    ASSERT_TRUE(written) << written.error().display();
    EXPECT_EQ(read_file(m_root / "engineering/a.md"), "new");
    // Both names pointed to one inode, so a write in place would show "new" here as well.
    EXPECT_EQ(read_file(m_base / "alias.md"), "old");
}

// The tar reader counts the bytes it hands out, whatever the headers say:
// the limit passes, limit + 1 fails.
TEST(TarWalk, UnpackLimitFromBothSides)
{
    // Left uncompressed because tar::walk is called directly with Compression::None. The contents
    // add up to 20 bytes over two members, so the limit holds for their sum, and the 512-byte
    // headers do not count toward it.
    std::string tar = make_tar(
        {TarEntry::file("top/a.md", std::string(10, 'a')), TarEntry::file("top/b.md", std::string(10, 'b'))}, false);
    // The content is read and thrown away, since the reading itself is what uses up the limit. A
    // failure of read_all leaves the callback and comes back as the result of the walk.
    auto read_everything = [](const tar::Entry&, tar::Content& content) -> std::expected<tar::Walk, tar::Failure> {
        TRY(content.read_all());
        return tar::Walk::Continue;
    };
    EXPECT_TRUE(tar::walk(tar, tar::Options{tar::Compression::None, 20}, read_everything));
    auto over = tar::walk(tar, tar::Options{tar::Compression::None, 19}, read_everything);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().stage, tar::Failure::Stage::Limit);
    EXPECT_EQ(over.error().message, "the archive unpacks to more than 19 bytes");
}

// The content of a member when it is no larger than the cap; none for one
// larger, without the rest of it being read.
TEST(TarWalk, ReadCappedTakesUpToTheCap)
{
    // Sizes of 10, 11 and 0 against a cap of 10: the last that fits, the first that does not, and
    // a member with no data.
    std::string tar =
        make_tar({TarEntry::file("top/at.md", std::string(10, 'a')),
                  TarEntry::file("top/over.md", std::string(11, 'b')), TarEntry::file("top/empty.md", "")},
                 false);
    // The optional keeps "too large" (none) apart from "empty" (an empty string).
    std::vector<std::pair<std::string, std::optional<std::string>>> read;
    auto walked =
        tar::walk(tar, tar::Options{tar::Compression::None, 1000},
                  [&](const tar::Entry& entry, tar::Content& content) -> std::expected<tar::Walk, tar::Failure> {
                      // The size is known before any content is read, even for the member whose
                      // content is then refused.
                      EXPECT_EQ(entry.size, entry.name == "top/empty.md" ? 0u : entry.name == "top/at.md" ? 10u : 11u);
                      // After "top/over.md" the callback just continues. That "top/empty.md" is
                      // still found shows that the walk steps over the unread data to the next
                      // header.
                      read.emplace_back(entry.name, TRY(content.read_capped(10)));
                      return tar::Walk::Continue;
                  });
    ASSERT_TRUE(walked) << walked.error().message;
    EXPECT_EQ(read, (std::vector<std::pair<std::string, std::optional<std::string>>>{
                        {"top/at.md", std::string(10, 'a')}, {"top/over.md", std::nullopt}, {"top/empty.md", ""}}));
}

// Runs `work` in a child process whose address space may grow by at most
// `headroom` bytes; whether it returned true there. A reader that held a
// large member whole fails in the child instead of passing unseen.
bool within_address_space(std::uint64_t headroom, const std::function<bool()>& work)
{
    std::uint64_t pages = 0;
    // The first number in statm is the whole virtual size of the process in pages. The limit set
    // below covers the same quantity, so it must start from what is already mapped; headroom alone
    // could be less than the process has now.
    std::ifstream("/proc/self/statm") >> pages;
    const std::uint64_t size = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // The limit is set in a child because it would otherwise stay in force for the tests that
    // follow. The child has a copy of the parent's memory, so `work` can use what it captured by
    // reference, but changes it makes to variables do not come back. Files it writes do.
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        const rlimit limit{size + headroom, size + headroom};
        // Stays false when the limit cannot be set or `work` throws, as a failed allocation does
        // with std::bad_alloc. The helper then reports failure rather than a pass without a limit.
        bool done = false;
        if (::setrlimit(RLIMIT_AS, &limit) == 0) {
            try {
                done = work();
            } catch (...) {
            }
        }
        ::_exit(done ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit status, so WIFEXITED must be asked first; such an end
    // counts as failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The catalog build passes over every file larger than its cap; unpacking
// neither reads such a member into memory nor writes it. One at the cap is
// an agent file like any other.
TEST_F(ExtractTest, AMemberTooLargeForAnAgentFileIsNeitherHeldNorWritten)
{
    // The huge member has 250 MiB, which keeps the contents below the 268435456-byte limit on the
    // whole archive. What decides here is therefore the cap on a single member. The other two
    // padded files lie one byte over that cap and exactly at it.
    const std::string archive = make_tar({
        TarEntry::file("top/scripts/convert.sh", "AGENT_DIRS=(engineering)\n"),
        TarEntry::file("top/engineering/a.md", agent_file("Alpha")),
        TarEntry::zeros("top/engineering/huge.md", std::uint64_t{250} << 20),
        TarEntry::zeros("top/engineering/just-over.md", corpus::agent_file_cap + 1),
        TarEntry::zeros("top/engineering/at-the-cap.md", corpus::agent_file_cap),
    });
    ASSERT_LT(archive.size(), archive_size_cap);
    // 64 MiB of headroom is plenty for decoding in pieces and for members up to the cap, but about
    // a quarter of what holding the huge member would take.
    EXPECT_TRUE(within_address_space(std::uint64_t{64} << 20, [&] {
        auto written = extract_categories(archive, m_root, {"engineering"});
        // The two are "a.md" and "at-the-cap.md". The conversion script is written but not
        // counted.
        return written && written->written == 2;
    }));
    // The child did the unpacking, and the parent now looks at the files it left on disk.
    EXPECT_EQ(tree(m_root), (std::set<std::string>{"engineering", "engineering/a.md", "engineering/at-the-cap.md",
                                                   "scripts", "scripts/convert.sh"}));
    EXPECT_EQ(std::filesystem::file_size(m_root / "engineering/at-the-cap.md"), corpus::agent_file_cap);

    // A conversion script over the cap names no categories and is not kept.
    const std::string huge_script = make_tar({
        TarEntry::zeros("top/scripts/convert.sh", std::uint64_t{250} << 20),
        TarEntry::file("top/engineering/b.md", agent_file("Beta")),
    });
    // A separate root, because m_root still holds the files of the first archive.
    const std::filesystem::path other = m_base / "other";
    EXPECT_TRUE(within_address_space(std::uint64_t{64} << 20, [&] {
        auto written = extract_categories(huge_script, other, {"engineering"});
        // Both readers run under the same limit, so neither may hold the 250 MiB script. An
        // unusable script does not stop the unpacking: "b.md" is still written.
        return !categories_from_tarball(huge_script) && written && written->written == 1;
    }));
    EXPECT_EQ(tree(other), (std::set<std::string>{"engineering", "engineering/b.md"}));
}

// Members the build reads as no agent write at most non_agent_bytes_cap
// into the catalog, each counted as at least non_agent_least_cost; past it
// they are passed over and named. Agent files, however large, are not
// counted.
TEST_F(ExtractTest, FilesThatAreNoAgentWriteNoMoreThanTheirCap)
{
    const std::uint64_t at_the_cap = corpus::agent_file_cap;
    // How many files of the largest permitted size fill the allowance: eight.
    const std::uint64_t fit = non_agent_bytes_cap / at_the_cap;
    // Leaves 100 bytes for the frontmatter that agent_file puts around the body. The assertion
    // after it guards this: a file over the cap would be passed over for its size, and the test
    // would no longer be about agents that are not counted.
    const std::string large_agent = agent_file("Large", std::string(at_the_cap - 100, 'x'));
    ASSERT_LE(large_agent.size(), at_the_cap);
    struct Case {
        const char* what;
        std::vector<TarEntry> entries;
        std::uint32_t written;
        std::uint32_t agents; // of those written
        std::uint32_t skipped;
    };
    std::vector<Case> cases;
    {
        // Padded files at the single-member cap, agents between them, and
        // agents as large as the padding after them.
        Case padded{"files of a megabyte", {}, 0, 0, 0};
        // Twelve padded files of zero bytes, which are no agents, alternate with twelve agents.
        // The first eight padded files use up the allowance and the last four are passed over,
        // while the agents between and after them must still be written.
        for (std::uint64_t at = 0; at < fit + 4; ++at) {
            padded.entries.push_back(TarEntry::zeros("top/engineering/pad-" + std::to_string(at) + ".md", at_the_cap));
            padded.entries.push_back(
                TarEntry::file("top/engineering/agent-" + std::to_string(at) + ".md", agent_file("Agent")));
        }
        padded.entries.push_back(TarEntry::file("top/engineering/large-1.md", large_agent));
        padded.entries.push_back(TarEntry::file("top/engineering/large-2.md", large_agent));
        // With a fit of eight this makes 12 + 2 = 14 agents, 8 + 14 = 22 files written and 4
        // passed over.
        padded.agents = static_cast<std::uint32_t>(fit + 4 + 2);
        padded.written = static_cast<std::uint32_t>(fit) + padded.agents;
        padded.skipped = 4;
        cases.push_back(std::move(padded));
    }
    {
        Case empty{"empty files", {}, 0, 0, 0};
        // Empty files add no bytes, so without the least cost their number would have no bound.
        // Counted at that cost, exactly `least` of them fit, the next three are passed over, and
        // the agent at the end is written regardless.
        const std::uint64_t least = non_agent_bytes_cap / non_agent_least_cost;
        for (std::uint64_t at = 0; at < least + 3; ++at)
            empty.entries.push_back(TarEntry::file("top/engineering/e-" + std::to_string(at) + ".md", ""));
        empty.entries.push_back(TarEntry::file("top/engineering/last-agent.md", agent_file("Last")));
        empty.written = static_cast<std::uint32_t>(least + 1);
        empty.agents = 1;
        empty.skipped = 3;
        cases.push_back(std::move(empty));
    }
    {
        // Counted too: without the two small ones all eight padded files
        // would fit.
        Case unread{"a frontmatter no reader takes and one without a name",
                    {TarEntry::file("top/engineering/broken.md", "---\nname: [unclosed\n---\nBody\n"),
                     TarEntry::file("top/engineering/nameless.md", "---\ndescription: d\n---\nBody\n")},
                    0,
                    1,
                    1};
        // These come after the two small files, which have already taken part of the allowance, so
        // the last of the eight no longer fits.
        for (std::uint64_t at = 0; at < fit; ++at)
            unread.entries.push_back(TarEntry::zeros("top/engineering/pad-" + std::to_string(at) + ".md", at_the_cap));
        unread.entries.push_back(TarEntry::file("top/engineering/agent.md", agent_file("Agent")));
        // Two small files, seven of the eight padded ones and the agent: 2 + 7 + 1 = 10.
        unread.written = static_cast<std::uint32_t>(2 + (fit - 1) + 1);
        cases.push_back(std::move(unread));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(m_root);
        auto written = extract_categories(make_tar(c.entries), m_root, {"engineering"});
        ASSERT_TRUE(written) << written.error().display();
        EXPECT_EQ(written->written, c.written);
        EXPECT_EQ(written->skipped_count, c.skipped);
        for (const SkippedFile& member : written->skipped)
            EXPECT_EQ(member.reason,
                      "no agent, and the archive's files that are none would come to more than 8388608 bytes")
                << member.path;
        // Works the cost out again from the files on disk, by the same rule of size or least cost,
        // whichever is greater. The limit is thus checked without relying on the counts that
        // extract_categories returns.
        std::uint64_t non_agent = 0;
        std::uint32_t agents = 0;
        for (const std::string& path : tree(m_root)) {
            const std::filesystem::path file = m_root / path;
            if (!std::filesystem::is_regular_file(file))
                continue;
            const std::string text = read_file(file);
            // The catalog's own parser decides what is an agent, so the test and the build cannot
            // disagree about a file with broken frontmatter.
            if (std::holds_alternative<corpus::ParsedAgent>(corpus::parse_agent("x", "engineering", text)))
                ++agents;
            else
                non_agent += std::max<std::uint64_t>(text.size(), non_agent_least_cost);
        }
        EXPECT_LE(non_agent, non_agent_bytes_cap);
        EXPECT_EQ(agents, c.agents);
    }
}

TEST_F(ExtractTest, LongNamesOfEveryTarDialectAreRead)
{
    // The path has 16 + 120 + 1 + 93 = 230 characters, more than the 100 bytes of the name field
    // in a tar header, so a reader that looked at that field alone would get it wrong. The file
    // written is named by the last 93 characters.
    std::string deep = "top/engineering/" + std::string(120, 'd') + "/" + std::string(90, 'n') + ".md";
    for (auto format : {test_support::TarFormat::Pax, test_support::TarFormat::Gnu}) {
        std::filesystem::remove_all(m_root);
        auto written =
            extract_categories(make_tar({TarEntry::file(deep, "long")}, true, format), m_root, {"engineering"});
        ASSERT_TRUE(written) << written.error().display();
        EXPECT_EQ(written->written, 1u);
        EXPECT_EQ(read_file(m_root / "engineering" / (std::string(90, 'n') + ".md")), "long");
    }
    // A plain ustar header with a name short enough for its name field. The root still holds the
    // file of the last round, which does not enter this count.
    auto ustar = extract_categories(
        make_tar({TarEntry::file("top/engineering/u.md", "u")}, true, test_support::TarFormat::Ustar), m_root,
        {"engineering"});
    ASSERT_TRUE(ustar) << ustar.error().display();
    EXPECT_EQ(ustar->written, 1u);
}

TEST_F(ExtractTest, ConversionScriptIsStoredAsDataAndNotCounted)
{
    std::string archive = make_tar({
        TarEntry::file("top/scripts/convert.sh", "#!/bin/sh\ntouch /tmp/should-never-run\n"),
        TarEntry::file("top/scripts/other.sh", "other"),
    });
    auto written = extract_categories(archive, m_root, {"engineering"});
    ASSERT_TRUE(written) << written.error().display();
    // The count covers agent files, so it is 0 although a file was written. "other.sh" lies in the
    // same folder and is passed over, as the tree shows.
    EXPECT_EQ(written->written, 0u);
    EXPECT_EQ(tree(m_root), (std::set<std::string>{"scripts", "scripts/convert.sh"}));
    struct stat info { };
    ASSERT_EQ(::stat((m_root / "scripts/convert.sh").c_str(), &info), 0);
    // The mask covers the execute bits of owner, group and others.
    EXPECT_EQ(info.st_mode & 0111, 0u) << "the script must not be executable";
}

TEST_F(ExtractTest, NothingIsDeletedAndEmptySlugListWritesNothing)
{
    write_file(m_root / "engineering/old.md", "stays");
    // With no category listed, "engineering" is as foreign as any other folder and its member is
    // passed over; that is a success with a count of 0, not an error. The same archive is then
    // unpacked with the category listed.
    auto none = extract_categories(make_tar({TarEntry::file("top/engineering/a.md", "a")}), m_root, {});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->written, 0u);
    auto some = extract_categories(make_tar({TarEntry::file("top/engineering/a.md", "a")}), m_root, {"engineering"});
    ASSERT_TRUE(some);
    // The archive does not contain this file. Unpacking adds and replaces but does not make the
    // folder match the archive.
    EXPECT_EQ(read_file(m_root / "engineering/old.md"), "stays");
    EXPECT_EQ(read_file(m_root / "engineering/a.md"), "a");
}

TEST_F(ExtractTest, CategoryFolderThatIsALinkIsRefused)
{
    std::filesystem::path elsewhere = m_base / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directories(m_root);
    // Creating a folder where a link to a folder stands normally succeeds, and the files would
    // then land in `elsewhere`. The step that creates the category folder must therefore notice
    // the link and fail.
    std::filesystem::create_directory_symlink(elsewhere, m_root / "engineering");

    auto written = extract_categories(make_tar({TarEntry::file("top/engineering/a.md", "a")}), m_root, {"engineering"});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), AppError::Kind::Io);
    EXPECT_TRUE(written.error().message().starts_with("create " + (m_root / "engineering").string() + ": "))
        << written.error().message();
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(ExtractTest, AgentFileThatIsALinkIsNotWrittenThrough)
{
    std::filesystem::path victim = m_base / "victim.txt";
    write_file(victim, "original");
    std::filesystem::create_directories(m_root / "engineering");
    // The link stands where the agent file belongs. Opening it for writing in the usual way would
    // follow it and overwrite the victim, so the write is expected to fail instead; the link is
    // not replaced as a plain old file would be.
    std::filesystem::create_symlink(victim, m_root / "engineering/a.md");

    auto written =
        extract_categories(make_tar({TarEntry::file("top/engineering/a.md", "evil")}), m_root, {"engineering"});
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().message().starts_with("write " + (m_root / "engineering/a.md").string() + ": "))
        << written.error().message();
    EXPECT_EQ(read_file(victim), "original");
}

TEST_F(ExtractTest, ScriptsFolderThatIsALinkIsNotWrittenThrough)
{
    std::filesystem::path elsewhere = m_base / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directories(m_root);
    std::filesystem::create_directory_symlink(elsewhere, m_root / "scripts");
    // The script comes before the agent file, so the count of 1 shows that unpacking carries on
    // after the script could not be stored. A category folder that is a link fails the whole call
    // instead.
    auto written = extract_categories(
        make_tar({TarEntry::file("top/scripts/convert.sh", "x"), TarEntry::file("top/engineering/a.md", "a")}), m_root,
        {"engineering"});
    ASSERT_TRUE(written) << written.error().display(); // the script's failure is ignored
    EXPECT_EQ(written->written, 1u);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(ExtractTest, TruncatedArchiveWritesNothing)
{
    std::string archive = make_tar({
        TarEntry::file("top/engineering/a.md", "a"),
        TarEntry::file("top/engineering/b.md", std::string(200000, 'b')),
    });
    // Cutting 64 bytes takes away the eight-byte trailer and some compressed data before it. The
    // archive is read to its end before the first write, so the error comes while even the root
    // does not exist yet.
    auto written = extract_categories(archive.substr(0, archive.size() - 64), m_root, {"engineering"});
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().message().starts_with("gunzip corpus tarball: ")) << written.error().message();
    EXPECT_FALSE(std::filesystem::exists(m_root));
}

// The most memory this process has held at one time.
std::uint64_t peak_memory()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in units of 1024 bytes. It is a high-water mark that does not fall
    // when memory is freed, so a test takes it before and after and looks at the growth.
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

TEST_F(ExtractTest, DecompressionBombFailsBeforeAnythingIsWrittenAndWithoutDecodingWhole)
{
    // Small agent files first, then an entry that carries the content over
    // the limit: the limit is checked before the first file is written.
    std::string archive = make_tar({
        TarEntry::file("top/scripts/convert.sh", "AGENT_DIRS=(engineering)\n"),
        TarEntry::file("top/engineering/a.md", "a"),
        TarEntry::zeros("top/engineering/huge.bin", gunzip_limit),
    });
    // The zeros compress so well that the archive stays below the cap on its own size, so that cap
    // is not what refuses it. The last entry alone is as large as gunzip_limit, and the 25 + 1
    // bytes of the files before it take the sum over. Its name does not end in ".md", yet its
    // bytes count.
    ASSERT_LT(archive.size(), archive_size_cap);
    const std::uint64_t before = peak_memory();
    auto written = extract_categories(archive, m_root, {"engineering"});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), AppError::Kind::Io);
    EXPECT_EQ(written.error().message(), "corpus tarball: the archive unpacks to more than 268435456 bytes");
    EXPECT_FALSE(std::filesystem::exists(m_root));
    // The conversion script is the first member and is readable by itself, but no categories are
    // taken from an archive that breaks the limit further on.
    EXPECT_EQ(categories_from_tarball(archive), std::nullopt);
    // Decoded piece by piece: far less than the quarter gigabyte the
    // archive decodes to was ever held.
    EXPECT_LT(peak_memory() - before, 64u << 20);
}

TEST(GunzipStream, HandsOutPiecesAndStopsPastTheLimit)
{
    const std::string member = test_support::gzip_member(std::string(4 << 20, 'z'));
    // The stream decodes to 4194304 bytes; the first limit is exactly that and the second is one
    // less.
    for (const std::uint64_t limit : {std::uint64_t{4} << 20, (std::uint64_t{4} << 20) - 1}) {
        GunzipStream stream(member, limit);
        std::uint64_t total = 0;
        std::optional<AppError> failure;
        for (;;) {
            // One call has three outcomes: a piece of data, an empty piece at the end of the
            // stream, or an error. The loop must test for the error before it looks at the piece.
            auto piece = stream.next();
            if (!piece) {
                failure = piece.error();
                break;
            }
            if (piece->empty())
                break;
            // Pieces of at most 1 MiB are what keep memory use independent of the decoded size.
            EXPECT_LE(piece->size(), 1u << 20);
            total += piece->size();
        }
        // Holds for the failing stream too: the bytes handed out before the error never exceed the
        // limit, so a caller that uses each piece at once does not take in too much.
        EXPECT_LE(total, limit);
        if (limit == (std::uint64_t{4} << 20)) {
            EXPECT_FALSE(failure);
            EXPECT_EQ(total, limit);
        } else {
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->message(), "gunzip corpus tarball: decompressed size exceeds 4194303 bytes");
        }
    }
}

TEST_F(ExtractTest, BrokenTarEntryRefusesTheArchiveBeforeAnythingIsWritten)
{
    // Ustar without compression gives a fixed layout with no extension headers in between, so the
    // offset used below is known.
    std::string tar =
        make_tar({TarEntry::file("top/engineering/a.md", "a"), TarEntry::file("top/engineering/b.md", "b")}, false,
                 test_support::TarFormat::Ustar);
    // Spoil the checksum of the second header (after a 512-byte header and
    // one 512-byte data block).
    tar[1024 + 148] = 'Z';
    // Compressing after the change keeps the gzip checksum correct, so the fault can only be found
    // by the tar reader.
    auto written = extract_categories(test_support::gzip_member(tar), m_root, {"engineering"});
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().message().starts_with("tar entry: ")) << written.error().message();
    EXPECT_FALSE(std::filesystem::exists(m_root / "engineering/a.md"));
}

// ---------------------------------------------------------------------------
// The category list of an archive

TEST(CategoriesFromTarball, FirstConversionScriptDecides)
{
    struct Case {
        const char* name;
        std::vector<TarEntry> entries;
        // nullopt stands for each way of having no usable list. A list without usable words is one
        // of them, while parse_agent_dirs returns an empty vector for it.
        std::optional<std::vector<std::string>> expected;
    };
    // The script counts only at "scripts/convert.sh" directly below the top folder. When there are
    // two, the first in the archive decides. The byte \xff cannot occur in UTF-8, and it discards
    // the whole script, the valid word "design" included.
    const std::vector<Case> cases = {
        {"listed",
         {TarEntry::file("top/scripts/convert.sh", "AGENT_DIRS=(design sales)\n")},
         std::vector<std::string>{"design", "sales"}},
        {"first wins",
         {TarEntry::file("top/scripts/convert.sh", "AGENT_DIRS=(design)"),
          TarEntry::file("other/scripts/convert.sh", "AGENT_DIRS=(sales)")},
         std::vector<std::string>{"design"}},
        {"no script", {TarEntry::file("top/engineering/a.md", "a")}, std::nullopt},
        {"deeper script is no conversion script",
         {TarEntry::file("top/x/scripts/convert.sh", "AGENT_DIRS=(a)")},
         std::nullopt},
        {"not UTF-8", {TarEntry::file("top/scripts/convert.sh", "AGENT_DIRS=(design \xff)")}, std::nullopt},
        {"no marker", {TarEntry::file("top/scripts/convert.sh", "echo hi")}, std::nullopt},
        {"empty list", {TarEntry::file("top/scripts/convert.sh", "AGENT_DIRS=(\"design\")")}, std::nullopt},
        {"link in its place", {TarEntry::symlink("top/scripts/convert.sh", "/etc/passwd")}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(categories_from_tarball(make_tar(c.entries)), c.expected) << c.name;
    // Input that is not even gzip gives none as well, so callers have a single case to handle and
    // see no error.
    EXPECT_EQ(categories_from_tarball("not an archive"), std::nullopt);
}

} // namespace
} // namespace duzoza::acquire
