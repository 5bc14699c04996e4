/*
 * Runs groups of file changes against a real temporary folder and checks that each group takes
 * effect as a whole or not at all. Changes are staged first, then either committed or rolled back,
 * and a group destroyed without a commit rolls itself back. A staged write stays out of sight
 * until the commit, while a staged removal moves its file aside at once. Most tests compare a
 * snapshot of the whole tree with an expected one, so a stray temporary file or folder fails them
 * too.
 */
#include "install/file_changes.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>

#include <gtest/gtest.h>

#include <map>

#include "support/temp_home.hpp"
#include "util/fs.hpp"

namespace duzoza::install {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// Every entry below the folder: a file's bytes, a link's target, a folder.
std::map<std::string, std::string> tree(const fs::path& folder)
{
    // Keys are paths relative to the folder and the map sorts them, so two snapshots compare equal
    // whatever order the directory lists its entries in.
    std::map<std::string, std::string> found;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = fs::relative(it->path(), folder).string();
        // Links are tested first because is_directory() follows them: a link to a folder would
        // otherwise be recorded as a folder.
        if (it->is_symlink())
            found[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            found[name] = "/";
        else
            found[name] = read_file(it->path());
    }
    return found;
}

class FileChangesTest : public ::testing::Test {
protected:
    // The order of these members matters, as the two paths below are built from root while the
    // fixture is constructed. Only kept is written before a test; fresh and the two folders above
    // it do not exist.
    fs::path root = test_support::make_temp_dir("file-changes");
    fs::path kept = root / "tool/agents/kept.md";
    fs::path fresh = root / "tool/new/deep/fresh.md";

    void SetUp() override
    {
        write_file(kept, "old bytes");
    }
};

TEST_F(FileChangesTest, NothingReachesItsPlaceBeforeTheCommitAndARollBackLeavesNoTrace)
{
    const auto before = tree(root);
    {
        FileChanges changes;
        ASSERT_TRUE(changes.stage_write(kept, "new bytes"));
        // Both tool/new and tool/new/deep are missing, so a rollback has two folders to remove,
        // while tool was there before and has to stay.
        ASSERT_TRUE(changes.create_folders(fresh.parent_path()));
        ASSERT_TRUE(changes.stage_write(fresh, "fresh bytes"));
        EXPECT_EQ(read_file(kept), "old bytes");
        EXPECT_FALSE(fs::exists(fresh));
        // Gone without a commit: rolled back, folders it made included.
    }
    EXPECT_EQ(tree(root), before);
}

TEST_F(FileChangesTest, ACommitPutsEveryFileInPlaceAndLeavesNoTemporaryFile)
{
    FileChanges changes;
    ASSERT_TRUE(changes.stage_write(kept, "new bytes"));
    ASSERT_TRUE(changes.create_folders(fresh.parent_path()));
    ASSERT_TRUE(changes.stage_write(fresh, "fresh bytes"));
    ASSERT_TRUE(changes.commit());
    const std::map<std::string, std::string> expected = {
        {"tool", "/"},     {"tool/agents", "/"},   {"tool/agents/kept.md", "new bytes"},
        {"tool/new", "/"}, {"tool/new/deep", "/"}, {"tool/new/deep/fresh.md", "fresh bytes"},
    };
    // The map lists every entry, so a temporary file left beside either target would make the
    // trees differ.
    EXPECT_EQ(tree(root), expected);
}

TEST_F(FileChangesTest, ACommitThatFailsMidwayPutsBackWhatItHadPutInPlace)
{
    const fs::path blocked = root / "tool/agents/blocked.md";
    const auto before = tree(root);
    FileChanges changes;
    ASSERT_TRUE(changes.stage_write(kept, "new bytes"));
    ASSERT_TRUE(changes.create_folders(fresh.parent_path()));
    ASSERT_TRUE(changes.stage_write(fresh, "fresh bytes"));
    // Staged last, so that the other two files can already be in place when this one fails.
    ASSERT_TRUE(changes.stage_write(blocked, "blocked bytes"));
    // A folder that took the last file's place since it was staged.
    fs::create_directories(blocked);
    // A file cannot be renamed over a folder, so the commit fails at this target.
    auto committed = changes.commit();
    ASSERT_FALSE(committed);
    EXPECT_TRUE(committed.error().message().starts_with("rename ")) << committed.error().message();
    fs::remove(blocked);
    // The group is still alive here, so it is the failed commit itself that restored the old bytes
    // and removed the new folders, not the destructor. The blocking folder was the test's own and
    // had to go before the comparison.
    EXPECT_EQ(tree(root), before);
}

TEST_F(FileChangesTest, AFileSetAsideComesBackOnARollBackAndGoesOnACommit)
{
    const fs::path own_folder = root / "tool/skills/reviewer";
    const fs::path skill = own_folder / "SKILL.md";
    write_file(skill, "skill");
    struct stat original { };
    ::stat(skill.c_str(), &original);
    const auto before = tree(root);
    {
        FileChanges changes;
        ASSERT_TRUE(changes.stage_removal(kept));
        ASSERT_TRUE(changes.stage_removal(skill));
        // Unlike a write, a removal shows at once: the file has left its place before any commit.
        EXPECT_FALSE(fs::exists(kept));
        EXPECT_FALSE(fs::exists(skill));
    }
    EXPECT_EQ(tree(root), before);
    struct stat restored { };
    ::stat(skill.c_str(), &restored);
    // The same inode number means that the file was moved away and back, not written anew from a
    // copy of its bytes.
    EXPECT_EQ(restored.st_ino, original.st_ino);

    FileChanges changes;
    ASSERT_TRUE(changes.stage_removal(kept));
    ASSERT_TRUE(changes.stage_removal(skill));
    // Only the folder named here goes when the commit leaves it empty. tool/agents and tool/skills
    // end up empty as well but stay, because nobody asked for their removal.
    changes.remove_folder_when_empty(own_folder);
    ASSERT_TRUE(changes.commit());
    const std::map<std::string, std::string> expected = {{"tool", "/"}, {"tool/agents", "/"}, {"tool/skills", "/"}};
    EXPECT_EQ(tree(root), expected);
}

// A file set aside waits under a temporary name of ours; an old file must
// not look like a crash's leftover there, or a sweep of stale temporary
// files in the meantime would take it for good.
TEST_F(FileChangesTest, AFileSetAsideOutlivesASweepAndComesBackWithItsTimes)
{
    const auto two_hours_ago = std::chrono::system_clock::now() - std::chrono::hours(2);
    const timespec old_time{std::chrono::system_clock::to_time_t(two_hours_ago), 0};
    // utimensat takes the access time first and the modification time second; both are set to the
    // same old moment.
    const timespec times[2] = {old_time, old_time};
    ASSERT_EQ(::utimensat(AT_FDCWD, kept.c_str(), times, 0), 0);
    {
        FileChanges changes;
        ASSERT_TRUE(changes.stage_removal(kept));
        // The sweep runs over the folder the file was taken from while the file is still set
        // aside, and it must count nothing as stale.
        EXPECT_EQ(sweep_stale_temp_files(kept.parent_path()), 0u);
    }
    ASSERT_EQ(read_file(kept), "old bytes");
    struct stat status { };
    ::stat(kept.c_str(), &status);
    // The modification time has to be the old one again after the rollback, even if the file
    // looked fresh while it waited.
    EXPECT_EQ(status.st_mtim.tv_sec, old_time.tv_sec);
}

TEST_F(FileChangesTest, RollingBackToAMarkKeepsWhatCameBefore)
{
    FileChanges changes;
    ASSERT_TRUE(changes.stage_write(kept, "new bytes"));
    // The mark stands between the two writes: going back to it undoes the new folders and the
    // fresh file but leaves the write to kept staged.
    const auto mark = changes.mark();
    ASSERT_TRUE(changes.create_folders(fresh.parent_path()));
    ASSERT_TRUE(changes.stage_write(fresh, "fresh bytes"));
    changes.roll_back_to(mark);
    EXPECT_FALSE(fs::exists(root / "tool/new"));
    // The group is still usable after a partial rollback, and this commit carries out only what
    // was staged before the mark.
    ASSERT_TRUE(changes.commit());
    EXPECT_EQ(read_file(kept), "new bytes");
    EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(FileChangesTest, SettingAsideTakesLinksThemselvesRefusesFoldersAndPassesOverMissingFiles)
{
    const fs::path target = root / "elsewhere/target.md";
    const fs::path link = root / "tool/agents/link.md";
    write_file(target, "target");
    fs::create_symlink(target, link);
    auto aside = set_file_aside(link);
    ASSERT_TRUE(aside);
    // There are two layers to check: the outer result tells whether the call failed, and the inner
    // optional holds the temporary path if there was something to set aside.
    ASSERT_TRUE(aside->has_value());
    EXPECT_TRUE(is_temp_name((*aside)->filename().string()));
    // is_symlink does not follow the link, so this shows that the link itself was moved; its
    // target keeps its place and its bytes.
    EXPECT_TRUE(fs::is_symlink(**aside));
    EXPECT_EQ(read_file(target), "target");

    auto missing = set_file_aside(root / "tool/agents/never.md");
    ASSERT_TRUE(missing);
    // A missing file is a success without a path, so a caller can tell it from a failure and has
    // nothing to put back.
    EXPECT_FALSE(missing->has_value());

    auto folder = set_file_aside(root / "tool/agents");
    // A folder is refused with an error instead of being moved, since moving it would take
    // everything inside along with it.
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), "remove agent file " + (root / "tool/agents").string() + ": Is a directory");
    EXPECT_TRUE(fs::is_directory(root / "tool/agents"));
}

} // namespace
} // namespace duzoza::install
