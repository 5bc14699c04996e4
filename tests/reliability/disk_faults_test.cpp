// The answer matches the disk when the ledger cannot be saved: with writes
// beyond a size refused by the kernel, a "state" folder nobody may write and
// a disk with a few KiB left, every command that changes the tools' folders
// (install, update, removal, adoption and a loadout import) answers an error
// and leaves those folders exactly as they were, or succeeds. Once the fault
// is gone the same command succeeds and the disk shows it.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corpus/resolve.hpp"
#include "install/install.hpp"
#include "install/ledger.hpp"
#include "install/loadout.hpp"
#include "install/operations.hpp"
#include "install/uninstall.hpp"
#include "state/app_state.hpp"
#include "support/private_mounts.hpp"
#include "support/temp_home.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"

namespace duzoza::test_support {
namespace {

namespace fs = std::filesystem;

const std::string k_agent = "---\nname: Plain Helper\ndescription: Helps\n---\nBody.\n";
const std::string k_slug = "engineering-plain-helper";

enum class Operation {
    Install,
    Update,
    Uninstall,
    Track,
    Import,
};

const char* name_of(Operation operation)
{
    switch (operation) {
    case Operation::Install: return "install";
    case Operation::Update: return "update";
    case Operation::Uninstall: return "uninstall";
    case Operation::Track: return "track";
    case Operation::Import: return "import";
    }
    return "?";
}

constexpr Operation k_operations[] = {Operation::Install, Operation::Update, Operation::Uninstall, Operation::Track,
                                      Operation::Import};

// What stands below `folder` (but `skip`): each file's bytes, each link's
// target, each folder as such.
std::map<std::string, std::string> snapshot(const fs::path& folder, const fs::path& skip)
{
    std::map<std::string, std::string> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const fs::path& path = it->path();
        if (path == skip) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string name = fs::relative(path, folder).string();
        if (it->is_symlink())
            found[name] = "link to " + fs::read_symlink(path).string();
        else if (it->is_directory())
            found[name] = "folder";
        else
            found[name] = read_file(path);
    }
    return found;
}

std::string difference(const std::map<std::string, std::string>& before,
                       const std::map<std::string, std::string>& after)
{
    std::string text;
    for (const auto& [name, content] : before) {
        auto now = after.find(name);
        if (now == after.end())
            text += " gone: " + name + ";";
        else if (now->second != content)
            text += " changed: " + name + ";";
    }
    for (const auto& [name, content] : after) {
        if (!before.contains(name))
            text += " new: " + name + ";";
    }
    return text;
}

class Profile {
public:
    explicit Profile(const TempHome& home) : m_home(home)
    {
        write_file(m_clone / "engineering" / (k_slug + ".md"), k_agent);
        write_file(m_data / "state/catalog.json",
                   R"({"kind": "userClone", "path": ")" + m_clone.string() + R"(", "manage": false})");
        auto state = AppState::build();
        if (!state)
            throw std::runtime_error("state: " + state.error().display());
        m_state = *state;
    }

    AppState& state()
    {
        return *m_state;
    }
    static fs::path resources()
    {
        return DUZOZA_SHARE_DIR;
    }

    const fs::path& data() const
    {
        return m_data;
    }
    fs::path dest() const
    {
        return m_home.home() / ".claude/agents" / (k_slug + ".md");
    }
    fs::path loadout() const
    {
        return m_home.root() / "restore.json";
    }

private:
    const TempHome& m_home;
    fs::path m_data = m_home.data_home() / "com.zavuvuzed.duzoza-agents-app";
    fs::path m_clone = m_home.home() / "clone";
    std::shared_ptr<AppState> m_state;
};

// The commands' bodies, called directly: the tests fork, and a fork keeps
// none of the dispatcher's worker threads.
std::optional<std::string> run(Profile& profile, Operation operation)
{
    const auto error_of = [](const auto& result) -> std::optional<std::string> {
        if (result)
            return std::nullopt;
        return result.error().display();
    };
    AppState& state = profile.state();
    const fs::path resources = Profile::resources();
    switch (operation) {
    case Operation::Install:
    case Operation::Update: return error_of(install::do_install(state, resources, k_slug, "claudeCode", std::nullopt));
    case Operation::Uninstall:
        return error_of(install::do_uninstall(state, resources, k_slug, "claudeCode", std::nullopt));
    case Operation::Track: return error_of(install::do_track(state, resources, k_slug, "claudeCode", std::nullopt));
    case Operation::Import: return error_of(install::import_loadout(state, resources, profile.loadout()));
    }
    return "no such operation";
}

// One way of making the ledger's save fail; `apply` answers false when it
// cannot be had here.
struct Fault {
    std::function<bool(const TempHome&, const Profile&)> apply;
    std::function<void(const TempHome&, const Profile&)> lift;
};

// Runs the operation on a fresh profile under the fault; answers what did
// not hold, or "skip: ..." when the fault cannot be made.
std::vector<std::string> run_case(const TempHome& home, Operation operation, const Fault& fault)
{
    std::vector<std::string> problems;
    Profile profile(home);
    if (auto corpus = corpus::ensure_corpus(profile.state(), Profile::resources());
        !corpus || (*corpus)->agents.size() != 1)
        return {"the catalog did not load"};

    // A ledger far larger than what the operation writes into the tools'
    // folders, so that the agent's file fits where the ledger does not.
    std::vector<InstallRecord> rows;
    for (int at = 0; at < 400; ++at) {
        InstallRecord row;
        row.slug = "filler-" + std::to_string(at);
        row.tool = "claudeCode";
        row.dest = (home.home() / ".claude/agents" / (row.slug + ".md")).string();
        row.source_hash = row.body_hash = row.rendered_hash = std::string(64, 'a');
        row.installed_at = "2026-01-01T00:00:00+00:00";
        row.corpus_version = "baseline";
        rows.push_back(row);
    }
    if (!install::save_ledger(profile.data(), rows))
        return {"the filler ledger could not be saved"};
    if (!install::lock_ledger(profile.data()))
        return {"the lock file could not be made"};
    if (operation == Operation::Update || operation == Operation::Uninstall) {
        if (auto failed = run(profile, Operation::Install))
            return {"the first install failed: " + *failed};
    }
    if (operation == Operation::Update)
        write_file(profile.dest(), "edited by the user\n");
    if (operation == Operation::Import) {
        write_file(profile.loadout(), R"({"agentfile": 1, "installs": [)"
                                      R"({"slug": ")" +
                                          k_slug +
                                          R"(", "tool": "claudeCode"}, )"
                                          R"({"slug": ")" +
                                          k_slug + R"(", "tool": "codex"}]})");
    }

    const auto before = snapshot(home.home(), profile.data());
    const std::string ledger_before = read_file(install::ledger_path(profile.data()));
    if (!fault.apply(home, profile))
        return {"skip: the fault cannot be made here"};
    const std::optional<std::string> failure = run(profile, operation);
    fault.lift(home, profile);

    if (!failure)
        problems.push_back("answered success under the fault");
    if (const std::string changed = difference(before, snapshot(home.home(), profile.data())); !changed.empty())
        problems.push_back("the tools' folders changed:" + changed + " after " + failure.value_or("success"));
    if (read_file(install::ledger_path(profile.data())) != ledger_before)
        problems.push_back("the ledger changed");

    if (const auto again = run(profile, operation))
        problems.push_back("failed once the fault was gone: " + *again);
    const bool expect_file = operation != Operation::Uninstall && operation != Operation::Track;
    if (expect_file != fs::exists(profile.dest()) && operation != Operation::Track)
        problems.push_back(std::string("after the retry the agent's file ") + (expect_file ? "is missing" : "stayed"));
    return problems;
}

void expect_every_operation(const std::function<std::vector<std::string>(Operation)>& one)
{
    for (Operation operation : k_operations) {
        SCOPED_TRACE(name_of(operation));
        const auto problems = one(operation);
        if (!problems.empty() && problems.front().starts_with("skip: "))
            GTEST_SKIP() << problems.front();
        EXPECT_EQ(problems, std::vector<std::string>{});
    }
}

// The kernel refuses every write past 16 KiB into a file: the agent's file
// goes through, the ledger does not. It holds for root too.
TEST(DiskFaultsTest, AWriteTheKernelRefusesLeavesTheToolFoldersAsTheyWere)
{
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    Fault fault{
        [&](const TempHome&, const Profile&) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit = saved;
            limit.rlim_cur = 16 * 1024;
            return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
        },
        [&](const TempHome&, const Profile&) {
            ::setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, SIG_DFL);
        },
    };
    expect_every_operation([&](Operation operation) {
        TempHome home;
        return run_case(home, operation, fault);
    });
}

// Sets or clears the immutable flag, which stops root from adding files to
// a folder where permissions do not.
bool set_immutable(const fs::path& folder, bool on)
{
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int flags = 0;
    if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0)
        return false;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

// A "state" folder that nobody may add a file to: read-only for a user, and
// immutable where the test runs as root (whom permissions do not stop).
TEST(DiskFaultsTest, AReadOnlyStateFolderLeavesTheToolFoldersAsTheyWere)
{
    const bool root = ::geteuid() == 0;
    Fault fault{
        [&](const TempHome&, const Profile& profile) {
            const fs::path state = profile.data() / "state";
            if (root)
                return set_immutable(state, true);
            return ::chmod(state.c_str(), 0555) == 0;
        },
        [&](const TempHome&, const Profile& profile) {
            const fs::path state = profile.data() / "state";
            if (root)
                set_immutable(state, false);
            else
                ::chmod(state.c_str(), 0755);
        },
    };
    expect_every_operation([&](Operation operation) {
        TempHome home;
        return run_case(home, operation, fault);
    });
}

// The whole home folder on a small tmpfs, filled until 48 KiB are left:
// enough for the agent's file and a backup, not for the ledger.
TEST(DiskFaultsTest, AFullDiskLeavesTheToolFoldersAsTheyWere)
{
    Fault fault{
        [](const TempHome& home, const Profile&) { return fill_leaving(home.root(), 48 * 1024); },
        [](const TempHome& home, const Profile&) { fs::remove(home.root() / "filler"); },
    };
    expect_every_operation([&](Operation operation) {
        // Made here, so that this process removes its folder afterwards.
        TempHome home;
        auto ran = in_private_mounts([&] {
            if (!mount_small_tmpfs(home.root(), 8 * 1024 * 1024))
                return 1;
            for (const fs::path& folder : {home.data_home(), home.config_home(), home.root() / "home/.cache"})
                fs::create_directories(folder);
            const auto found = run_case(home, operation, fault);
            for (const auto& problem : found)
                std::fprintf(stderr, "%s\n", problem.c_str());
            return found.empty() ? 0 : 1;
        });
        if (!ran)
            return std::vector<std::string>{"skip: no private mount namespace here"};
        if (ran->status == 0)
            return std::vector<std::string>{};
        return std::vector<std::string>{ran->errors};
    });
}

} // namespace
} // namespace duzoza::test_support
