/*
 * Exercises the file helpers against a real folder, because their promises concern what is left on
 * the disk: whole files, no stray temporary files, links not followed by a write. Each fixture
 * test gets a temporary folder, arranges files, links or permissions in it, calls one helper and
 * then compares the returned value or error text with the folder's contents. Error texts are
 * mostly compared by prefix, as the rest holds a random name or the system's own words. The path
 * comparisons need no disk and run from tables, and the last test replaces the environment that
 * the user folders are derived from.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/temp_home.hpp"
#include "util/fs.hpp"

namespace duzoza {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

class FsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = test_support::make_temp_dir("duzoza-fs");
    }
    // Gives the owner full rights on the folder again before deleting, as entries cannot be
    // removed from a folder that is not writable. Errors are swallowed so that a failed cleanup
    // does not hide the result of the test.
    void TearDown() override
    {
        std::error_code ignored;
        fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_dir, ignored);
    }

    // Every entry of the folder but the named ones: what a write left behind.
    std::vector<std::string> leftovers(const std::vector<std::string>& expected) const
    {
        // Looks at one level only and returns names, not paths. An expected name that is absent is
        // not reported, so tests check the target itself separately.
        std::vector<std::string> extra;
        for (const auto& entry : fs::directory_iterator(m_dir)) {
            auto name = entry.path().filename().string();
            if (std::find(expected.begin(), expected.end(), name) == expected.end())
                extra.push_back(name);
        }
        return extra;
    }

    fs::path m_dir;
};

TEST_F(FsTest, AtomicWriteReplacesWholeFileAndLeavesNoTemporary)
{
    auto target = m_dir / "installs.json";
    // The first text is the longer one on purpose: writing "second" over it in place without
    // cutting the file would leave "secondversion, longer".
    ASSERT_TRUE(atomic_write(target, "first version, longer").has_value());
    ASSERT_TRUE(atomic_write(target, "second").has_value());
    EXPECT_EQ(read_file(target), "second");
    ASSERT_TRUE(atomic_write(target, "").has_value());
    EXPECT_EQ(read_file(target), "");
    EXPECT_TRUE(leftovers({"installs.json"}).empty());
}

TEST_F(FsTest, AtomicWriteRefusesPathsWithoutParent)
{
    // The root needs its own attention: std::filesystem gives "/" as the parent of "/", so testing
    // for an empty parent would catch only the first path.
    for (const char* path : {"", "/"}) {
        auto written = atomic_write(path, "x");
        ASSERT_FALSE(written.has_value()) << path;
        EXPECT_EQ(written.error().message(), "atomic_write: " + std::string(path) + " has no parent directory");
    }
}

TEST_F(FsTest, AtomicWriteIntoMissingFolderFailsWithCreateAndLeavesNothing)
{
    auto target = m_dir / "missing" / "file.json";
    auto written = atomic_write(target, "x");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), AppError::Kind::Io);
    // The missing parent is not created, so the first step, creating the temporary file, is the
    // one that fails. Only the fixed start of its name can be compared; the rest differs from
    // write to write.
    EXPECT_TRUE(written.error().message().starts_with("create " + (m_dir / "missing/.duzoza-").string()))
        << written.error().message();
    EXPECT_FALSE(fs::exists(m_dir / "missing"));
}

// A symbolic link planted where a fixed temporary name would be must not be
// followed: its target stays untouched and the write still succeeds.
TEST_F(FsTest, AtomicWriteDoesNotFollowPlantedTemporaryLink)
{
    auto target = m_dir / "settings.json";
    auto victim = m_dir / "victim";
    write_file(victim, "precious");
    fs::create_symlink(victim, m_dir / "settings.json.tmp");
    ASSERT_TRUE(atomic_write(target, "new settings").has_value());
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_EQ(read_file(target), "new settings");
    // The planted link is still there afterwards: the write neither used that name nor cleaned it
    // up as one of its own.
    EXPECT_TRUE(fs::is_symlink(m_dir / "settings.json.tmp"));
}

// The temporary name does not grow with the target's: a name of 255 bytes,
// the most a folder takes, is written like any other.
TEST_F(FsTest, AtomicWriteTakesTheLongestFileName)
{
    const std::string longest(255, 'n');
    ASSERT_TRUE(atomic_write(m_dir / longest, "fits").has_value());
    EXPECT_EQ(read_file(m_dir / longest), "fits");
    EXPECT_TRUE(leftovers({longest}).empty());
    // The name has a fixed length: 8 characters of prefix, 12 variable ones and 4 of suffix make
    // 24, well below the limit whatever the target is called.
    const std::string name = temp_name();
    EXPECT_LT(name.size(), 32u);
    EXPECT_TRUE(is_temp_name(name)) << name;
}

TEST_F(FsTest, TempNamesAreOursAlone)
{
    // Prefix, suffix, length and alphabet must all fit, since a name accepted here may be deleted
    // by the sweep. Each refused row breaks one of these or follows a different pattern
    // altogether.
    const std::pair<const char*, bool> cases[] = {
        {".duzoza-abcdefghij01.tmp", true},   {".duzoza-abcdefghij0.tmp", false}, // one character short
        {".duzoza-abcdefghij012.tmp", false}, // one too many
        {".duzoza-ABCDEFGHIJ01.tmp", false}, // not our alphabet
        {"duzoza-abcdefghij01.tmp", false},   {".duzoza-abcdefghij01.md", false},
        {"agent.md.tmp.abcdefghij01", false}, // another program's pattern
    };
    for (const auto& [name, ours] : cases)
        EXPECT_EQ(is_temp_name(name), ours) << name;
}

// Only our own temporary entries go, and only once they are an hour old: a
// younger one may belong to a write that is still running.
TEST_F(FsTest, SweepRemovesOnlyStaleTemporaryEntriesOfOurs)
{
    // Sets access and modification time back by the given span. lutimes changes a link itself
    // instead of the file it points to. The ASSERT inside leaves only the lambda, not the test.
    const auto age = [](const fs::path& path, std::chrono::seconds by) {
        const auto when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - by);
        const timeval times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::lutimes(path.c_str(), times), 0);
    };
    const fs::path old_file = m_dir / ".duzoza-aaaaaaaaaaaa.tmp";
    const fs::path old_folder = m_dir / ".duzoza-bbbbbbbbbbbb.tmp";
    const fs::path young_file = m_dir / ".duzoza-cccccccccccc.tmp";
    const fs::path old_other = m_dir / "notes.tmp";
    write_file(old_file, "left by a crash");
    write_file(old_folder / "engineering/a.md", "a seeding left by a crash");
    write_file(young_file, "being written");
    write_file(old_other, "the user's");
    // Ageing comes after all the writes, because creating a file inside old_folder sets that
    // folder's modification time to now and would make it young again.
    age(old_file, std::chrono::hours(2));
    age(old_folder, std::chrono::hours(2));
    // One minute short of the hour, to hold the limit close from the young side.
    age(young_file, std::chrono::minutes(59));
    age(old_other, std::chrono::hours(2));

    // Counts entries of the folder, not files: the old folder goes with its contents and counts
    // once, the old file is the other.
    EXPECT_EQ(sweep_stale_temp_files(m_dir), 2u);
    auto left = leftovers({});
    std::ranges::sort(left);
    EXPECT_EQ(left, (std::vector<std::string>{".duzoza-cccccccccccc.tmp", "notes.tmp"}));
    // atomic_write clears a folder before its first write into it.
    const fs::path other_dir = m_dir / "tool";
    write_file(other_dir / ".duzoza-dddddddddddd.tmp", "left by a crash");
    age(other_dir / ".duzoza-dddddddddddd.tmp", std::chrono::hours(3));
    ASSERT_TRUE(atomic_write(other_dir / "agent.md", "x").has_value());
    EXPECT_FALSE(fs::exists(other_dir / ".duzoza-dddddddddddd.tmp"));
}

TEST_F(FsTest, ForEachEntryListsOneLevelUntilTheVisitStops)
{
    // write_file also makes the folder "sub", so the listing has three entries, and c.md lies one
    // level too deep to be seen.
    write_file(m_dir / "a.md", "a");
    write_file(m_dir / "b.md", "b");
    write_file(m_dir / "sub/c.md", "c");
    std::vector<std::string> seen;
    for_each_entry(m_dir, [&](const fs::directory_entry& entry) {
        seen.push_back(entry.path().filename().string());
        return true;
    });
    // A folder is listed in no particular order, so the names are sorted before comparing.
    std::ranges::sort(seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"a.md", "b.md", "sub"}));

    std::size_t visited = 0;
    // The visitor returns whether to go on. The first call gives 1 < 2 and continues, the second
    // gives 2 < 2 and stops, so the third entry is not visited.
    for_each_entry(m_dir, [&](const fs::directory_entry&) { return ++visited < 2; });
    EXPECT_EQ(visited, 2u);

    // A file or a missing path is no folder to list: nothing is visited.
    for (const fs::path& path : {m_dir / "a.md", m_dir / "missing"})
        for_each_entry(path, [&](const fs::directory_entry& entry) {
            ADD_FAILURE() << entry.path();
            return true;
        });
}

TEST_F(FsTest, CreateStateDirMakesTheParentsAndNamesWhatIsInTheWay)
{
    ASSERT_TRUE(create_state_dir(m_dir / "data/state").has_value());
    EXPECT_TRUE(fs::is_directory(m_dir / "data/state"));
    // A folder that already exists is a success, so callers need not test for it first.
    EXPECT_TRUE(create_state_dir(m_dir / "data/state").has_value());

    write_file(m_dir / "blocked", "a file where a folder belongs");
    // A plain file stands where a parent folder is needed. The message must name the whole path
    // asked for, not only the part in the way.
    auto created = create_state_dir(m_dir / "blocked/state");
    ASSERT_FALSE(created.has_value());
    EXPECT_TRUE(created.error().message().starts_with("create state dir " + (m_dir / "blocked/state").string() + ": "))
        << created.error().message();
}

TEST_F(FsTest, FileLockExcludesEveryOtherHolderUntilReleased)
{
    const fs::path path = m_dir / "state.lock";
    // A flock lock belongs to the opened file, so a second open competes with the first even
    // within one process. LOCK_NB answers at once instead of waiting for the holder, and a lock
    // gained here is dropped when the descriptor closes on return. There is no O_CREAT: the file
    // must already exist, as acquire leaves it.
    const auto try_lock = [&] {
        UniqueFd other(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        return other && ::flock(other.get(), LOCK_EX | LOCK_NB) == 0;
    };
    {
        auto held = FileLock::acquire(path);
        ASSERT_TRUE(held.has_value()) << held.error().message();
        // Another descriptor stands for another process (or thread).
        EXPECT_FALSE(try_lock());
    }
    // The holder went out of scope at the closing brace, which released the lock. The lock file
    // itself is still there, or the open would fail.
    EXPECT_TRUE(try_lock());
    auto missing = FileLock::acquire(m_dir / "missing/state.lock");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().message().starts_with("lock " + (m_dir / "missing/state.lock").string() + ": "))
        << missing.error().message();
}

TEST_F(FsTest, AtomicWriteReplacesLinkAtTargetNotItsDestination)
{
    auto elsewhere = m_dir / "elsewhere";
    write_file(elsewhere, "untouched");
    // Renaming over a link replaces the link itself, whereas opening the target for writing would
    // have changed the file it points to.
    fs::create_symlink(elsewhere, m_dir / "target");
    ASSERT_TRUE(atomic_write(m_dir / "target", "fresh").has_value());
    EXPECT_FALSE(fs::is_symlink(m_dir / "target"));
    EXPECT_EQ(read_file(m_dir / "target"), "fresh");
    EXPECT_EQ(read_file(elsewhere), "untouched");
}

// Only a regular file already holding exactly the bytes is left alone;
// anything else goes through atomic_write.
TEST_F(FsTest, AtomicWriteIfChangedWritesOnlyWhatWouldChange)
{
    // The inode number shows whether a file was replaced: old and new file exist side by side
    // until the rename, so they cannot share a number. lstat looks at a link itself, and 0 stands
    // for no file.
    auto inode = [](const fs::path& path) {
        struct stat status { };
        return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
    };
    const std::string big(200000, 'x'); // longer than one read
    struct Case {
        const char* name;
        std::string before; // written first, unless `link`
        bool link;
        std::string bytes;
        bool writes;
    };
    // The last row already reads as the wanted bytes, but through a link, so it must still be
    // written and end up as a regular file. The row differing in its final byte can only be told
    // apart by comparing all 200000 bytes.
    const Case cases[] = {
        {"missing file", "", false, "new", true},
        {"same bytes", "same", false, "same", false},
        {"same long bytes", big, false, big, false},
        {"empty file, empty bytes", "", false, "", false},
        {"one byte more", "same", false, "same\n", true},
        {"same length, one byte differs", big, false, big.substr(0, big.size() - 1) + "y", true},
        {"link to a file holding the bytes", "same", true, "same", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = m_dir / ("target-" + std::to_string(n++));
        if (c.link) {
            write_file(m_dir / "linked", c.before);
            fs::create_symlink(m_dir / "linked", target);
        } else if (std::string(c.name) != "missing file") {
            // An empty `before` also describes an existing empty file, so the missing one is
            // recognised by its row's name.
            write_file(target, c.before);
        }
        const auto before = inode(target);
        auto written = atomic_write_if_changed(target, c.bytes);
        ASSERT_TRUE(written) << written.error().message();
        EXPECT_EQ(*written, c.writes);
        // Checks the returned flag against the disk: the inode stays the same exactly when nothing
        // was written.
        EXPECT_EQ(inode(target) == before, !c.writes);
        EXPECT_FALSE(fs::is_symlink(target) && c.writes);
        EXPECT_EQ(read_file(target), c.bytes);
    }
}

TEST_F(FsTest, AtomicWriteIfChangedInPiecesAgreesWithTheWholeText)
{
    auto inode = [](const fs::path& path) {
        struct stat status { };
        return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
    };
    // The text cut into pieces of `size` bytes (an empty last piece when it
    // divides evenly), handed out by each new round.
    auto pieces_of = [](const std::string& text, std::size_t size) {
        // Returns a maker of readers, not a reader. The text may be gone through more than once,
        // to compare and then to write, and each TextPieces made here starts with its own `at` of
        // 0.
        return [text, size] {
            return TextPieces([text, size, at = std::size_t{0}](std::string& piece) mutable {
                // The reader appends, so the caller has to hand over an empty piece each time; old
                // bytes left in it would be repeated.
                EXPECT_TRUE(piece.empty());
                piece.append(text, at, size);
                at += size;
                // False marks the last piece, which still carries its bytes. With 200000 bytes in
                // pieces of 1000, the 200th call appends the final 1000, brings `at` to 200000 and
                // returns false. An empty text gives one empty piece and false at once.
                return at < text.size();
            });
        };
    };
    const std::string big(200000, 'x'); // longer than one read
    struct Case {
        const char* name;
        std::optional<std::string> before; // none: no file
        std::string text;
        bool writes;
    };
    // The longer and the shorter file guard the ends of the comparison: in the longer one every
    // byte of the text matches, and only the extra byte at the end of the file shows the
    // difference.
    const Case cases[] = {
        {"missing file", std::nullopt, big, true},
        {"same bytes", big, big, false},
        {"empty file, empty text", "", "", false},
        {"file one byte longer", big + "x", big, true},
        {"file one byte shorter", big.substr(1), big, true},
        {"first byte differs", "y" + big.substr(1), big, true},
        {"last byte differs", big.substr(0, big.size() - 1) + "y", big, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        // None but the first size divides 200000 evenly: 65536 leaves a last piece of 3392 bytes
        // and 70000 one of 60000. The last size, 200001, hands out the whole text in one piece.
        for (std::size_t size : {std::size_t{1000}, std::size_t{65536}, std::size_t{70000}, big.size() + 1}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(size));
            const fs::path target = m_dir / ("target-" + std::to_string(n++));
            if (c.before)
                write_file(target, *c.before);
            const auto before = inode(target);
            auto written = atomic_write_if_changed(target, pieces_of(c.text, size));
            ASSERT_TRUE(written) << written.error().message();
            EXPECT_EQ(*written, c.writes);
            EXPECT_EQ(inode(target) == before, !c.writes);
            EXPECT_EQ(read_file(target), c.text);
        }
    }

    // A round that fails part way leaves the file as it was and no
    // temporary file behind.
    write_file(m_dir / "kept", "old");
    // Two calls deliver text and promise more, the third throws, so the failure comes with the
    // text incomplete. The count lives in the reader, so each round starts again at zero.
    auto failing = [] {
        return TextPieces([calls = 0](std::string& piece) mutable {
            if (++calls == 3)
                throw std::runtime_error("no more");
            piece = "piece";
            return true;
        });
    };
    EXPECT_THROW((void)atomic_write_if_changed(m_dir / "kept", failing), std::runtime_error);
    EXPECT_EQ(read_file(m_dir / "kept"), "old");
    EXPECT_THROW((void)atomic_write_if_changed(m_dir / "absent", failing), std::runtime_error);
    EXPECT_FALSE(fs::exists(m_dir / "absent"));
    // Lists what may be in the folder: the targets of all the rounds above, counted by n, and
    // "kept". A temporary file from the interrupted writes would show up as extra.
    std::vector<std::string> expected = {"kept"};
    for (int i = 0; i < n; ++i)
        expected.push_back("target-" + std::to_string(i));
    EXPECT_TRUE(leftovers(expected).empty());
}

TEST_F(FsTest, AtomicWriteFailedRenameKeepsTargetAndRemovesTemporary)
{
    // A non-empty folder cannot be replaced by a file.
    auto target = m_dir / "occupied";
    write_file(target / "inner", "keep");
    auto written = atomic_write(target, "x");
    ASSERT_FALSE(written.has_value());
    const auto& message = written.error().message();
    // The temporary file was already written when the rename failed, so the message names both
    // ends of the rename, and removing that file is left to the error path, which the last check
    // covers.
    EXPECT_TRUE(message.starts_with("rename " + (m_dir / ".duzoza-").string())) << message;
    EXPECT_NE(message.find(" -> " + target.string() + ": "), std::string::npos) << message;
    EXPECT_EQ(read_file(target / "inner"), "keep");
    EXPECT_TRUE(leftovers({"occupied"}).empty());
}

// Root ignores folder permissions, and CI runs as root: there the write runs
// in a child that has given up root for an unprivileged user, so the folder's
// permissions hold for it as for anyone.
TEST_F(FsTest, AtomicWriteInReadOnlyFolderFailsWithCreate)
{
    auto folder = m_dir / "locked";
    fs::create_directory(folder);
    write_file(folder / "file", "old");
    // Lets other users pass through the outer folder without listing it. Without this the
    // unprivileged child would be stopped here and would not reach the locked folder whose
    // permissions are being tested.
    fs::permissions(m_dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    std::string message;
    if (::geteuid() != 0) {
        auto written = atomic_write(folder / "file", "new");
        message = written ? "written" : written.error().message();
    } else {
        // The child has its own copy of the memory, so its message can come back only through this
        // pipe.
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(report[0]);
            std::string text = "could not leave root";
            // The order matters: changing groups needs root, so setuid comes last. If one step
            // fails, the text stays "could not leave root" and the check on "create " fails
            // instead of passing wrongly.
            if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
                auto written = atomic_write(folder / "file", "new");
                text = written ? "written" : written.error().message();
            }
            // The child then ends with _exit, which runs no destructors or exit handlers;
            // returning normally would carry on the test run, and delete the folder, in a second
            // process.
            [[maybe_unused]] auto sent = ::write(report[1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(report[1]);
        // The parent has closed its own copy of the write end first. Otherwise read would not
        // report the end of the data after the child exits, and the loop would wait forever.
        char buffer[4096];
        for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;)
            message.append(buffer, static_cast<std::size_t>(got));
        ::close(report[0]);
        int status = 0;
        // Collects the ended child, so that no zombie process remains.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    // TearDown restores rights on the outer folder only, so this one must become writable again
    // here or its file could not be deleted.
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_TRUE(message.starts_with("create ")) << message;
    EXPECT_EQ(read_file(folder / "file"), "old");
}

// Overlapping writes of one path each use their own temporary file, so the
// result is always one whole version.
TEST_F(FsTest, OverlappingAtomicWritesNeverMix)
{
    auto target = m_dir / "shared.json";
    std::vector<std::string> versions;
    // Six versions, 'a' to 'f', each 200000 times one letter: a mixture of two, or a shortened
    // one, equals none of them.
    for (char c = 'a'; c < 'a' + 6; ++c)
        versions.push_back(std::string(200000, c));
    std::vector<std::thread> writers;
    // The threads hold references into `versions`, which is complete before the first one starts
    // and outlives them all, since they are joined below.
    for (const auto& version : versions)
        writers.emplace_back([&target, &version] {
            for (int k = 0; k < 5; ++k)
                ASSERT_TRUE(atomic_write(target, version).has_value());
        });
    for (auto& writer : writers)
        writer.join();
    auto content = read_file(target);
    EXPECT_NE(std::find(versions.begin(), versions.end(), content), versions.end());
    EXPECT_TRUE(leftovers({"shared.json"}).empty());
}

TEST_F(FsTest, ReadCappedPinsTheCapFromBothSides)
{
    auto path = m_dir / "file";
    write_file(path, std::string(100, 'x'));
    // The cap is inclusive: 100 bytes pass a cap of 100 and fail one of 99, and an empty file
    // passes a cap of 0.
    auto at_cap = read_capped(path, 100);
    ASSERT_TRUE(at_cap.has_value());
    EXPECT_EQ(at_cap->size(), 100u);
    auto over = read_capped(path, 99);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().message(), path.string() + " is 100 bytes, exceeds cap of 99");

    write_file(m_dir / "empty", "");
    EXPECT_TRUE(read_capped(m_dir / "empty", 0).has_value());
    EXPECT_FALSE(read_capped(path, 0).has_value());
}

TEST_F(FsTest, ReadCappedReportsMissingFileAsStat)
{
    auto read = read_capped(m_dir / "nothing", 10);
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().message().starts_with("stat " + (m_dir / "nothing").string() + ": "))
        << read.error().message();
}

TEST_F(FsTest, ReadCappedRefusesFolderWithRead)
{
    // The cap of 1048576 bytes is generous so that the folder's reported size does not decide, and
    // the refusal comes from the read step.
    auto read = read_capped(m_dir, 1 << 20);
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().message().starts_with("read " + m_dir.string() + ": ")) << read.error().message();
}

// A folder goes through the size test like a file: one reported larger than
// the cap is refused for its size, not read.
TEST_F(FsTest, ReadCappedTestsAFoldersSizeFirst)
{
    write_file(m_dir / "inner/file", "x");
    struct stat info { };
    ASSERT_EQ(::stat((m_dir / "inner").c_str(), &info), 0);
    // With a size of 0 the cap below, size - 1, would wrap around to the largest number and test
    // nothing.
    if (info.st_size == 0)
        GTEST_SKIP() << "this file system reports folders as empty";
    auto size = static_cast<std::uint64_t>(info.st_size);
    auto over = read_capped(m_dir / "inner", size - 1);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().message(), (m_dir / "inner").string() + " is " + std::to_string(size) +
                                          " bytes, exceeds cap of " + std::to_string(size - 1));
    // One byte more of cap lets the folder past the size test, so the error now comes from reading
    // it.
    auto at = read_capped(m_dir / "inner", size);
    ASSERT_FALSE(at.has_value());
    EXPECT_TRUE(at.error().message().starts_with("read ")) << at.error().message();
}

// Neither a device that never ends nor a FIFO without a writer may hang or
// exhaust memory.
TEST_F(FsTest, ReadCappedNeverBlocksOnSpecialFiles)
{
    // The device reports a size of 0, so it passes the cap of 16; the refusal has to rest on the
    // kind of file, not on its size.
    auto zero = read_capped("/dev/zero", 16);
    ASSERT_FALSE(zero.has_value());
    EXPECT_TRUE(zero.error().message().starts_with("read /dev/zero: ")) << zero.error().message();

    fs::create_symlink("/dev/zero", m_dir / "link-to-zero");
    EXPECT_FALSE(read_capped(m_dir / "link-to-zero", 16).has_value());

    auto fifo = m_dir / "fifo";
    // An ordinary open of a FIFO for reading waits until someone opens it for writing, which
    // nobody does here. A regression would show as a hanging test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto piped = read_capped(fifo, 16);
    ASSERT_FALSE(piped.has_value());
    EXPECT_TRUE(piped.error().message().starts_with("read " + fifo.string() + ": ")) << piped.error().message();
}

// The whole-file reader itself: nothing for a missing file, the status of
// the file it read, room kept as asked, and its failures in both forms of
// their texts.
TEST_F(FsTest, ReadWholeFileAnswersNothingForAMissingFileAndTellsWhatFailed)
{
    using Numbers = FileReadFailure::Numbers;
    const auto missing = read_whole_file(m_dir / "nothing");
    // Two layers: the outer result says whether something failed, the inner one whether there was
    // a file. A missing file is a success holding nothing.
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);

    write_file(m_dir / "file", "12345");
    struct stat status { };
    // The cap equals the file's 5 bytes and must still admit it. The headroom of 100 comes on top
    // of the content, hence the capacity of at least 105.
    const auto read = read_whole_file(m_dir / "file", {.cap = 5, .status = &status, .headroom = 100});
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(**read, "12345");
    EXPECT_GE((*read)->capacity(), 105u);
    EXPECT_EQ(status.st_size, 5);

    const auto over = read_whole_file(m_dir / "file", {.cap = 4});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().step, FileReadFailure::Step::Size);
    EXPECT_EQ(over.error().text(m_dir / "file", Numbers::Omitted),
              (m_dir / "file").string() + " is 5 bytes, exceeds cap of 4");

    const auto folder = read_whole_file(m_dir);
    ASSERT_FALSE(folder);
    // This text is the bare cause without the path, unlike the size message above, which includes
    // it. Numbers::Shown adds the system's error number.
    EXPECT_EQ(folder.error().text(m_dir, Numbers::Omitted), "Is a directory");
    EXPECT_EQ(folder.error().cause(Numbers::Shown), "Is a directory (os error 21)");

    const fs::path fifo = m_dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto piped = read_whole_file(fifo);
    ASSERT_FALSE(piped);
    // No system call failed here, so even with numbers shown there is none to add.
    EXPECT_EQ(piped.error().cause(Numbers::Shown), "not a regular file");

    // A path below a regular file is an error, not a missing file: the system answers "Not a
    // directory" rather than "No such file", and only the latter counts as nothing.
    const auto below_a_file = read_whole_file(m_dir / "file" / "inside");
    ASSERT_FALSE(below_a_file);
    EXPECT_EQ(below_a_file.error().step, FileReadFailure::Step::Stat);
    EXPECT_EQ(below_a_file.error().cause(Numbers::Omitted), "Not a directory");
}

TEST_F(FsTest, ReadCappedFollowsLinksToRegularFiles)
{
    write_file(m_dir / "real", "content");
    fs::create_symlink(m_dir / "real", m_dir / "link");
    auto read = read_capped(m_dir / "link", 7);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, "content");
}

TEST(PathCompare, ComparesByComponents)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // The comparison works on the written path alone. Repeated and trailing slashes and "." do not
    // count, but ".." is not resolved: through a link it could lead elsewhere than the text
    // suggests. Upper and lower case differ.
    const Case cases[] = {
        {"/home/u/project", "/home/u/project", true},
        {"/home/u/project/", "/home/u/project", true},
        {"/home//u///project", "/home/u/project", true},
        {"/home/./u/project/.", "/home/u/project", true},
        {"/home/u/project/..", "/home/u", false},
        {"home/u", "/home/u", false},
        {"/home/U", "/home/u", false},
        {"/home/u/projects", "/home/u/project", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(PathCompare, WithinIsComponentPrefix)
{
    struct Case {
        const char* child;
        const char* base;
        bool within;
    };
    // A path lies within itself. The row with catalog-other is the reason for comparing
    // components: as plain text it does begin with "/root/catalog".
    const Case cases[] = {
        {"/root/catalog/agents/a.md", "/root/catalog", true},
        {"/root/catalog", "/root/catalog/", true},
        {"/root//catalog/./x", "/root/catalog", true},
        {"/root/catalog-other/x", "/root/catalog", false},
        {"/root", "/root/catalog", false},
        {"relative/x", "/relative", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_is_within(c.child, c.base), c.within) << c.child << " in " << c.base;
}

// Where a path leads on the disk: the part that exists with its links
// resolved, the rest as written; a broken link cannot be judged.
TEST_F(FsTest, ResolvedPathFollowsLinksInThePartThatExists)
{
    // The temporary folder may itself lie below a link, so expected results are built from its
    // canonical path.
    const fs::path real = fs::canonical(m_dir);
    fs::create_directories(m_dir / "project/inner");
    fs::create_directories(m_dir / "elsewhere");
    fs::create_directory_symlink(m_dir / "elsewhere", m_dir / "project/link");
    // A relative link is read from the folder that holds it: "../project" seen from elsewhere is
    // the project folder again.
    fs::create_directory_symlink("../project", m_dir / "elsewhere/back");
    fs::create_symlink(m_dir / "missing", m_dir / "project/broken");
    fs::create_symlink("loop", m_dir / "project/loop");
    write_file(m_dir / "project/file", "x");
    struct Case {
        fs::path path;
        std::optional<fs::path> resolved;
    };
    // In link/back/inner both links are followed, to elsewhere and back to project. In link/.. the
    // link is resolved before the step up, so the result is the parent of elsewhere, not project.
    // Behind new, which does not exist, "." and ".." are worked out on the text alone. The broken
    // link and the one pointing to itself give no path.
    const std::vector<Case> cases = {
        {m_dir / "project/inner", real / "project/inner"},
        {m_dir / "project/link/rules/a.mdc", real / "elsewhere/rules/a.mdc"},
        {m_dir / "project/link/back/inner", real / "project/inner"},
        {m_dir / "project/new/./deeper/../x", real / "project/new/x"},
        {m_dir / "project/link/..", real},
        {m_dir / "project/file/below", real / "project/file/below"},
        {m_dir / "project/broken/x", std::nullopt},
        {m_dir / "project/loop", std::nullopt},
    };
    for (const Case& item : cases)
        EXPECT_EQ(resolved_path(item.path), item.resolved) << item.path;
}

TEST(UserFolders, FollowTheEnvironment)
{
    test_support::TempHome home;
    EXPECT_EQ(home_dir(), home.home());
    EXPECT_EQ(data_dir(), home.data_home());
    EXPECT_EQ(config_dir(), home.config_home());
    EXPECT_EQ(app_data_dir(), home.data_home() / "com.zavuvuzed.duzoza-agents-app");

    // A relative XDG value is not a base directory; the default applies.
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    ::setenv("XDG_CONFIG_HOME", "", 1);
    // Relative and empty values both fall back to the folders below the home folder. The variables
    // changed after the first calls, so this also shows that the functions read the environment
    // anew and keep no earlier answer.
    EXPECT_EQ(data_dir(), home.home() / ".local/share");
    EXPECT_EQ(config_dir(), home.home() / ".config");
}

} // namespace
} // namespace duzoza
