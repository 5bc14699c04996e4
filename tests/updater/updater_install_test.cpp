// Unpacking and swapping in a release, and the whole install road over the
// loopback release server: re-check, download, signature, swap.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/scripted_server.hpp"
#include "state/app_state.hpp"
#include "support/temp_home.hpp"
#include "updater/commands.hpp"
#include "updater/installation.hpp"
#include "updater/minisign.hpp"

namespace duzoza::updater {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::RecordedRequest;
using test_support::ScriptedReply;
using test_support::ScriptedServer;
using test_support::write_file;

// One entry of a test archive. Which fields count depends on `type`: `content` is written for File
// only, `link` is read for Symlink and Hardlink only, and `name` and `mode` go into each header.
// Nothing is normalised, so a test can give absolute names, `..` parts or set-id bits and they
// reach the archive as written.
struct Member {
    enum class Type {
        File,
        Folder,
        Symlink,
        Hardlink,
        Fifo
    };
    std::string name;
    Type type = Type::File;
    std::string content;
    int mode = 0644;
    std::string link;
};

// Builds the gzip-compressed pax tar in memory and returns its bytes. Members are written in the
// order given, duplicates included, since both the order and the repeats matter to the unpacking
// tests. libarchive failures on open and on headers are recorded as test failures, but the
// function still returns whatever was written.
std::string make_tar_gz(const std::vector<Member>& members)
{
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    // A fixed 16 MiB buffer: libarchive does not grow it, so an archive that compresses to more
    // than this would fail to write. `used` receives the number of bytes stored so far.
    std::vector<char> buffer(16 * 1024 * 1024);
    std::size_t used = 0;
    EXPECT_EQ(archive_write_open_memory(writer, buffer.data(), buffer.size(), &used), ARCHIVE_OK);
    for (const auto& member : members) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, member.name.c_str());
        archive_entry_set_perm(entry, static_cast<mode_t>(member.mode));
        switch (member.type) {
        case Member::Type::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            // The tar header carries the size, so it must be set before the header is written;
            // data beyond the declared size would be cut off.
            archive_entry_set_size(entry, static_cast<la_int64_t>(member.content.size()));
            break;
        case Member::Type::Folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
        case Member::Type::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, member.link.c_str());
            break;
        case Member::Type::Hardlink:
            // Tar has no file type of its own for a hard link in libarchive: the entry is a
            // regular file with a hardlink target, and it carries no data here.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, member.link.c_str());
            break;
        case Member::Type::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
        }
        EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << member.name;
        // Only a File with content has a body. For the other types the header is the whole member.
        if (member.type == Member::Type::File && !member.content.empty())
            archive_write_data(writer, member.content.data(), member.content.size());
        archive_entry_free(entry);
    }
    // Closing flushes the compressor and writes the end of the archive, so `used` is final only
    // after this call.
    archive_write_close(writer);
    archive_write_free(writer);
    // The length is passed explicitly because compressed bytes may contain zeros, which would end
    // a C string early.
    return std::string(buffer.data(), used);
}

// The single top-level folder each release member lives under. Unpacking strips it, so
// `<top>/bin/duzoza-agents` lands at `<destination>/bin/duzoza-agents`.
constexpr const char* top = "duzoza-agents-0.4.0-linux-x86_64";

// A minimal release that passes every check: marker, program and one resource. The marker must
// stay at index 1, because the refusal test erases that position to get a package without one. The
// program has mode 04775 so that mode filtering can be seen, and `share/` has no folder entry, so
// unpacking has to create missing parents itself.
std::vector<Member> release_members(const std::string& program = "#!/bin/sh\necho 0.4.0\n")
{
    return {
        {top, Member::Type::Folder, "", 0755, ""},
        {std::string(top) + "/.duzoza-agents-package", Member::Type::File, "release\n", 0644, ""},
        {std::string(top) + "/bin/", Member::Type::Folder, "", 0755, ""},
        {std::string(top) + "/bin/duzoza-agents", Member::Type::File, program, 04775, ""},
        {std::string(top) + "/share/duzoza-agents/resources/new.txt", Member::Type::File, "new", 0644, ""},
    };
}

// <root>/opt/duzoza-agents holding version 0.3.0.
struct TempInstallation {
    // The three paths are initialised from one another, so their declaration order must stay root,
    // prefix, executable.
    fs::path root = duzoza::test_support::make_temp_dir("updater-install");
    fs::path prefix = root / "opt" / "duzoza-agents";
    fs::path executable = prefix / "bin" / "duzoza-agents";

    // Lays out the old version on disk. `old.txt` has no counterpart in release_members(), so its
    // presence or absence after an install shows whether the tree was kept or replaced as a whole.
    TempInstallation()
    {
        write_file(executable, "#!/bin/sh\necho 0.3.0\n");
        fs::permissions(executable, fs::perms(0755));
        write_file(prefix / ".duzoza-agents-package", "release\n");
        write_file(prefix / "share/duzoza-agents/resources/old.txt", "old");
    }
    // Uses the error_code overload so that a failed cleanup is dropped instead of throwing out of
    // a destructor.
    ~TempInstallation()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Names in the folder that holds the installation (no staging left).
    std::vector<std::string> beside() const
    {
        // Returns every entry, the installation included, so a clean result is exactly one name,
        // `duzoza-agents`. A leftover staging or backup folder would add a second.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(prefix.parent_path()))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

// --- unpacking -------------------------------------------------------------

TEST(UpdateUnpack, ReleaseTreeIsUnpackedWithoutItsTopFolderAndWithoutSetIdBits)
{
    // The destination itself does not exist yet; only its parent does. That parent is what gets
    // removed at the end.
    fs::path destination = duzoza::test_support::make_temp_dir("updater-unpack") / "tree";
    auto unpacked = updater::unpack_release(make_tar_gz(release_members()), destination);
    ASSERT_TRUE(unpacked.has_value()) << unpacked.error();
    EXPECT_EQ(read_file(destination / "bin/duzoza-agents"), "#!/bin/sh\necho 0.4.0\n");
    EXPECT_EQ(read_file(destination / "share/duzoza-agents/resources/new.txt"), "new");
    // The archive says 04775. The result 0755 shows that both the set-user-ID bit and the group
    // write bit are gone, while the program stays executable.
    EXPECT_EQ(static_cast<int>(fs::status(destination / "bin/duzoza-agents").permissions()), 0755);
    fs::remove_all(destination.parent_path());
}

// Each case starts from a valid release and changes one thing, and the error text must name that
// thing. A refusal for some other reason therefore fails the test instead of passing by accident.
TEST(UpdateUnpack, HostileOrIncompleteArchivesAreRefused)
{
    const std::string t = top;
    struct Case {
        const char* what;
        std::vector<Member> extra;
        std::string expected;
        // The default lets the other rows leave this field out; only the "no marker" row sets it.
        bool drop_marker = false;
    };
    // Both links that point outside and a hard link expect the same "is a link" text, so links are
    // refused as such and not by where they lead. The repeated `bin/duzoza-agents` collides with
    // the copy release_members() already holds, hence "File exists".
    const std::vector<Case> cases = {
        {"symbolic link", {{t + "/bin/link", Member::Type::Symlink, "", 0777, "/etc/passwd"}}, "is a link"},
        {"relative link", {{t + "/share/up", Member::Type::Symlink, "", 0777, "../../.."}}, "is a link"},
        {"hard link", {{t + "/bin/hard", Member::Type::Hardlink, "", 0644, "/etc/shadow"}}, "is a link"},
        {"absolute name", {{"/tmp/evil", Member::Type::File, "x", 0644, ""}}, "absolute name"},
        {"dot-dot", {{t + "/../../evil", Member::Type::File, "x", 0644, ""}}, "climbs out"},
        {"other top folder", {{"other/bin/x", Member::Type::File, "x", 0644, ""}}, "outside the top-level"},
        {"fifo", {{t + "/bin/pipe", Member::Type::Fifo, "", 0644, ""}}, "neither a file nor a folder"},
        {"member listed twice", {{t + "/bin/duzoza-agents", Member::Type::File, "again", 0755, ""}}, "File exists"},
        {"no marker", {}, "not a release package", true},
    };
    for (const auto& c : cases) {
        auto members = release_members();
        if (c.drop_marker)
            members.erase(members.begin() + 1);
        // Extras go after the valid members, so the offending entry comes at the end of an
        // otherwise complete release.
        members.insert(members.end(), c.extra.begin(), c.extra.end());
        fs::path scratch = duzoza::test_support::make_temp_dir("updater-unpack");
        auto unpacked = updater::unpack_release(make_tar_gz(members), scratch / "tree");
        ASSERT_FALSE(unpacked.has_value()) << c.what;
        EXPECT_NE(unpacked.error().find(c.expected), std::string::npos) << c.what << ": " << unpacked.error();
        // Nothing was written outside the destination.
        EXPECT_FALSE(fs::exists(scratch / "evil")) << c.what;
        EXPECT_FALSE(fs::exists("/tmp/evil")) << c.what;
        fs::remove_all(scratch);
    }

    fs::path scratch = duzoza::test_support::make_temp_dir("updater-unpack");
    EXPECT_FALSE(updater::unpack_release("not an archive", scratch / "tree").has_value());
    // Has the marker but no program, so it gets past the marker rule and must fail on the missing
    // `bin/duzoza-agents`. It unpacks to `t2` so that nothing left by the previous attempt in
    // `tree` can affect it.
    auto no_program = updater::unpack_release(
        make_tar_gz({{t + "/.duzoza-agents-package", Member::Type::File, "x", 0644, ""}}), scratch / "t2");
    ASSERT_FALSE(no_program.has_value());
    EXPECT_NE(no_program.error().find("bin/duzoza-agents"), std::string::npos);
    fs::remove_all(scratch);
}

// --- the installation ------------------------------------------------------

TEST(UpdateInstallation, OnlyAMarkedPackageLayoutIsAccepted)
{
    TempInstallation installation;
    auto located = updater::locate_installation(installation.executable);
    ASSERT_TRUE(located.has_value()) << located.error();
    // The located prefix is compared in canonical form, since the temporary folder may itself be
    // reached through a symbolic link.
    EXPECT_EQ(located->prefix, fs::canonical(installation.prefix));

    // A build tree or a system prefix has no marker.
    fs::remove(installation.prefix / ".duzoza-agents-package");
    auto unmarked = updater::locate_installation(installation.executable);
    ASSERT_FALSE(unmarked.has_value());
    EXPECT_NE(unmarked.error().find("not unpacked from a release package"), std::string::npos);

    // This file exists but does not sit in a `bin` folder, so no prefix can be derived from it;
    // the error has to name the layout that was expected.
    write_file(installation.root / "elsewhere/duzoza-agents", "x");
    auto loose = updater::locate_installation(installation.root / "elsewhere/duzoza-agents");
    ASSERT_FALSE(loose.has_value());
    EXPECT_NE(loose.error().find("bin/duzoza-agents"), std::string::npos);
}

// Runs the check in a forked child that gives up root, because file permissions do not stop root
// from writing. The child sends its verdict back through a pipe and the parent makes the
// assertions, since gtest failures recorded in the child would be lost with it.
TEST(UpdateInstallation, UnwritableInstallationIsReportedAsSuch)
{
    TempInstallation installation;
    // The child may run as another user and still has to pass through the root folder to reach the
    // installation; otherwise it would fail on access and not on writability.
    fs::permissions(installation.root, fs::perms(0755));
    // Read and search without write: the installation can be found and read, but no entry can be
    // created or renamed next to it, which a swap needs.
    fs::permissions(installation.root / "opt", fs::perms(0555));
    // Root may write anywhere; judge as an ordinary user in a child.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        // The group must be dropped first, because after setuid the process no longer has the
        // right to change it. Exit code 3 tells the parent that the drop failed. `_exit` is used
        // throughout the child so that the TempInstallation destructor does not delete the tree
        // the parent still uses.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        auto located = updater::locate_installation(installation.executable);
        std::string text = located ? "accepted" : located.error();
        (void)!::write(pipe_fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[512];
    ssize_t count;
    // Reads until end of file, which comes only when every write end is closed. That is why the
    // parent closes its own copy before this loop; otherwise it would wait forever.
    while ((count = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(count));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Write permission comes back before the assertions, because a failed ASSERT returns at once
    // and the destructor could then not remove the tree as an ordinary user.
    fs::permissions(installation.root / "opt", fs::perms(0755));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(text.find("is not writable"), std::string::npos) << text;
}

// A successful swap shows three things: the new files are there, the files only the old version
// had are gone, and the parent folder holds nothing but the installation.
TEST(UpdateInstallation, SwapReplacesTheTreeAndLeavesNoStagingBehind)
{
    TempInstallation installation;
    auto located = updater::locate_installation(installation.executable);
    ASSERT_TRUE(located.has_value());
    auto replaced = updater::replace_installation(*located, make_tar_gz(release_members()));
    ASSERT_TRUE(replaced.has_value()) << replaced.error();
    EXPECT_EQ(read_file(installation.executable), "#!/bin/sh\necho 0.4.0\n");
    EXPECT_TRUE(fs::exists(installation.prefix / "share/duzoza-agents/resources/new.txt"));
    EXPECT_FALSE(fs::exists(installation.prefix / "share/duzoza-agents/resources/old.txt"));
    EXPECT_EQ(installation.beside(), std::vector<std::string>{"duzoza-agents"});
}

TEST(UpdateInstallation, FailedUnpackKeepsTheOldTree)
{
    TempInstallation installation;
    auto located = updater::locate_installation(installation.executable);
    ASSERT_TRUE(located.has_value());
    auto members = release_members();
    // The symbolic link makes unpacking fail after an otherwise valid release, so the old tree
    // must survive and the staging folder must still be cleared away.
    members.push_back({std::string(top) + "/bin/escape", Member::Type::Symlink, "", 0777, "/"});
    auto replaced = updater::replace_installation(*located, make_tar_gz(members));
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(read_file(installation.executable), "#!/bin/sh\necho 0.3.0\n");
    EXPECT_EQ(read_file(installation.prefix / "share/duzoza-agents/resources/old.txt"), "old");
    EXPECT_EQ(installation.beside(), std::vector<std::string>{"duzoza-agents"});
}

// --- the whole road over the loopback server -----------------------------

class ReleaseServer {
public:
    // The handler answers two paths and gives 404 for the rest. It reads the published state under
    // `m_mutex`, so a test can change what is served between requests. The paths are compared
    // without the query, which is why the artifact matches although its published address ends in
    // `?X-Amz-Signature=abc`.
    ReleaseServer()
        : m_server([this](const RecordedRequest& request) {
              // A unique_lock and not a lock_guard, because the wait below has to let go of the
              // mutex. While a download is held, the test can still publish, count or release.
              std::unique_lock lock(m_mutex);
              if (request.path() == "/updater.json")
                  return ScriptedReply::json(200, m_manifest);
              if (request.path() == "/duzoza-agents.tar.gz") {
                  // Counted before the hold and whatever the status, so held and failed downloads
                  // count too.
                  ++m_downloads;
                  if (m_hold_download) {
                      m_download_started = true;
                      m_changed.notify_all();
                      // Resumes once the hold is cleared. The predicate covers spurious wakeups
                      // and a release that came before the wait.
                      m_changed.wait(lock, [this] { return !m_hold_download; });
                  }
                  return ScriptedReply::with_status(m_artifact_status, m_artifact);
              }
              return ScriptedReply::with_status(404);
          })
    {
    }
    // Frees a handler that is still held before the members are destroyed, so that shutting down
    // the server does not meet a request waiting on the condition variable.
    ~ReleaseServer()
    {
        release_download();
    }

    // Publishes `artifact` as `version`, signed by `signer` (the key the
    // client trusts unless the test says otherwise).
    void publish(const std::string& version, const std::string& artifact, const minisign::SecretKey& signer)
    {
        // Signs the bytes passed in here. Calling set_artifact() afterwards does not sign again,
        // and that is how a tampered download is made.
        std::string signature = minisign::sign(signer, artifact, "timestamp:1\tfile:duzoza-agents.tar.gz\thashed");
        std::lock_guard lock(m_mutex);
        m_artifact = artifact;
        m_manifest = R"({"version":")" + version + R"(","platforms":{"linux-x86_64":{"url":")" + m_server.base_url() +
                     R"(/duzoza-agents.tar.gz?X-Amz-Signature=abc","signature":")" +
                     minisign::base64_encode(signature) + R"("}}})";
    }
    // Swaps the served bytes only; the manifest keeps the signature of the artifact last
    // published.
    void set_artifact(std::string artifact)
    {
        std::lock_guard lock(m_mutex);
        m_artifact = std::move(artifact);
    }
    void set_artifact_status(int status)
    {
        std::lock_guard lock(m_mutex);
        m_artifact_status = status;
    }
    // Call this before the install starts. A download that has already been answered is not
    // affected.
    void hold_download()
    {
        std::lock_guard lock(m_mutex);
        m_hold_download = true;
    }
    // Returns once a held download has reached the handler, or at once if that has already
    // happened. `m_download_started` is set only while a hold is active and is never reset, so
    // this can mark one download per server.
    void wait_for_download()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_download_started; });
    }
    void release_download()
    {
        std::lock_guard lock(m_mutex);
        m_hold_download = false;
        m_changed.notify_all();
    }
    // Counts requests for the artifact only, not for the manifest.
    int downloads()
    {
        std::lock_guard lock(m_mutex);
        return m_downloads;
    }
    std::string endpoint() const
    {
        return m_server.base_url() + "/updater.json";
    }
    void stop()
    {
        m_server.stop();
    }

private:
    // Guards the manifest, artifact, counter, status and both flags, which the handler and the
    // test thread share.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_manifest = "{}";
    std::string m_artifact;
    int m_downloads = 0;
    int m_artifact_status = 200;
    bool m_hold_download = false;
    bool m_download_started = false;
    // Declared last on purpose: it is built after the fields its handler uses and destroyed before
    // them, so no request can see a field that is not alive.
    ScriptedServer m_server;
};

// Drives check and install through the real backend against the loopback server. gtest builds a
// new fixture for each test, so the cached offer, the download count and the installation start
// fresh. The usual order is publish, check_finds(), change something, install().
class UpdateRoad : public ::testing::Test {
protected:
    duzoza::test_support::TempHome home;
    TempInstallation installation;
    ReleaseServer server;
    minisign::KeyPair keys = minisign::generate_key_pair();
    // Shared by the check and the install. Each of them builds its own backend, so the cached
    // offer passes from one to the other through this state.
    std::shared_ptr<AppState> state =
        AppState::create(duzoza::test_support::make_temp_dir("updater-road"), SettingsLoadState::missing());

    // Returns a new value on each call, so a test can change one setting of its copy without
    // affecting later calls. The current version 0.3.0 makes a published 0.4.0 an update, and a
    // published 0.3.0 none.
    updater::UpdaterConfig config() const
    {
        updater::UpdaterConfig config;
        config.endpoint = server.endpoint();
        config.pubkey = minisign::public_key_config_text(keys.public_key);
        config.current_version = "0.3.0";
        config.user_agent = "duzoza-test/1.0";
        // The loopback server speaks plain HTTP here; UpdateHttps leaves this unset to see such an
        // address refused.
        config.allow_plain_http = true;
        config.executable = installation.executable;
        config.manifest_timeout = std::chrono::seconds(20);
        config.download_timeout = std::chrono::seconds(20);
        return config;
    }

    // A check through the real backend, so the offer is cached.
    void check_finds(const std::string& version)
    {
        updater::PluginBackend backend(config());
        auto outcome = updater::run_check(backend, *state);
        ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
        ASSERT_EQ(outcome->version, version);
    }

    // Runs the install with changed settings, while the check before it used the standard ones.
    duzoza::Result<void> install(const std::string& version, updater::UpdaterConfig settings)
    {
        updater::PluginBackend backend(std::move(settings));
        return updater::run_install(backend, *state, version);
    }
    duzoza::Result<void> install(const std::string& version)
    {
        return install(version, config());
    }

    // Covers content, a file only the old version has, and the neighbours of the installation, so
    // a half-done swap or a leftover staging folder is noticed.
    void expect_old_tree_intact()
    {
        EXPECT_EQ(read_file(installation.executable), "#!/bin/sh\necho 0.3.0\n");
        EXPECT_EQ(read_file(installation.prefix / "share/duzoza-agents/resources/old.txt"), "old");
        EXPECT_EQ(installation.beside(), std::vector<std::string>{"duzoza-agents"});
    }
};

TEST_F(UpdateRoad, VerifiedReleaseReplacesTheInstallation)
{
    server.publish("0.4.0", make_tar_gz(release_members()), keys.secret_key);
    check_finds("0.4.0");
    auto installed = install("0.4.0");
    ASSERT_TRUE(installed.has_value()) << installed.error().display();
    EXPECT_EQ(read_file(installation.executable), "#!/bin/sh\necho 0.4.0\n");
    EXPECT_FALSE(fs::exists(installation.prefix / "share/duzoza-agents/resources/old.txt"));
    EXPECT_EQ(installation.beside(), std::vector<std::string>{"duzoza-agents"});
    // A successful install uses up the cached offer. The failure tests below expect it to remain,
    // so that the user can try again.
    EXPECT_FALSE(state->updater_snapshot().cached.has_value());
}

TEST_F(UpdateRoad, SignatureProblemsFailVerificationAndTouchNothing)
{
    const std::string release = make_tar_gz(release_members());
    // A second valid key pair: its signatures are well formed but come from a key the client is
    // not configured with.
    auto stranger = minisign::generate_key_pair();

    struct Case {
        const char* what;
        // Runs at the start of each round and publishes anew, so nothing carries over from the
        // case before.
        std::function<void()> arrange;
        // An empty text keeps the key from config(); any other text replaces it for the install
        // only.
        std::string pubkey;
    };
    // The first two cases must download the artifact before they can fail, and the third stops at
    // the key. That gives 1 + 1 + 0 = 2 downloads at the end.
    const Case cases[] = {
        {"tampered artifact",
         [&] {
             // Publish first, then replace the bytes: the other way round, publish() would
             // overwrite the changed artifact.
             server.publish("0.4.0", release, keys.secret_key);
             server.set_artifact(make_tar_gz(release_members("#!/bin/sh\necho evil\n")));
         },
         ""},
        {"signed by another key (wrong key id)", [&] { server.publish("0.4.0", release, stranger.secret_key); }, ""},
        {"malformed configured key", [&] { server.publish("0.4.0", release, keys.secret_key); },
         minisign::base64_encode("untrusted comment: minisign public key\nRWQ-not-a-key\n")},
    };
    for (const auto& c : cases) {
        c.arrange();
        // The check succeeds in all three cases, since signature problems come to light only
        // during the install.
        check_finds("0.4.0");
        auto settings = config();
        if (!c.pubkey.empty())
            settings.pubkey = c.pubkey;
        auto installed = install("0.4.0", settings);
        ASSERT_FALSE(installed.has_value()) << c.what;
        EXPECT_EQ(installed.error().kind(), AppError::Kind::SignatureVerificationFailed)
            << c.what << ": " << installed.error().display();
        EXPECT_TRUE(state->updater_snapshot().cached.has_value()) << c.what;
        // Also needed for the next round, which uses the same installation again.
        expect_old_tree_intact();
    }
    // A key that cannot be read is refused before anything is downloaded.
    EXPECT_EQ(server.downloads(), 2);
}

TEST_F(UpdateRoad, ManifestChangesBetweenCheckAndInstallStopTheInstall)
{
    const std::string release = make_tar_gz(release_members());
    server.publish("0.4.0", release, keys.secret_key);
    check_finds("0.4.0");

    // Still an update over 0.3.0, but not the version the user agreed to. The install must refuse
    // it and not quietly move on to 0.4.1.
    server.publish("0.4.1", release, keys.secret_key);
    auto drifted = install("0.4.0");
    ASSERT_FALSE(drifted.has_value());
    EXPECT_EQ(drifted.error(),
              AppError::invalid_argument("manifest version drifted: requested 0.4.0, manifest reports 0.4.1"));

    // Equal to the current version, so the manifest no longer offers an update at all; this gives
    // a different message from the drift above.
    server.publish("0.3.0", release, keys.secret_key);
    auto withdrawn = install("0.4.0");
    ASSERT_FALSE(withdrawn.has_value());
    EXPECT_EQ(withdrawn.error(),
              AppError::invalid_argument("manifest no longer advertises update for 0.4.0; refresh and retry"));

    EXPECT_EQ(server.downloads(), 0);
    // A refused install leaves the offer from the first check as it was, even though the manifest
    // has changed twice since.
    EXPECT_EQ(state->updater_snapshot().cached->version, "0.4.0");
    expect_old_tree_intact();
}

TEST_F(UpdateRoad, ServerGoneAtInstallTimeFailsTheReCheck)
{
    server.publish("0.4.0", make_tar_gz(release_members()), keys.secret_key);
    check_finds("0.4.0");
    // Stopped only after the check, so the first request to fail is the manifest re-check inside
    // the install.
    server.stop();
    auto installed = install("0.4.0");
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().kind(), AppError::Kind::Network) << installed.error().display();
    // For these errors url() holds a label for the stage and not an address. A failure in the
    // download stage reads "update install" instead.
    EXPECT_EQ(installed.error().url(), "update check (pre-install)");
    EXPECT_TRUE(state->updater_snapshot().cached.has_value());
    expect_old_tree_intact();
}

TEST_F(UpdateRoad, DownloadFailureIsANetworkErrorWhateverTheAddressSays)
{
    // The artifact address carries a signed-URL "X-Amz-Signature" query; a
    // failed download must not pass for a signature failure.
    server.publish("0.4.0", make_tar_gz(release_members()), keys.secret_key);
    // Affects the artifact path only; the manifest is still answered with 200, so both the check
    // and the re-check pass.
    server.set_artifact_status(404);
    check_finds("0.4.0");
    auto installed = install("0.4.0");
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().kind(), AppError::Kind::Network) << installed.error().display();
    EXPECT_EQ(installed.error().url(), "update install");
    expect_old_tree_intact();
}

// A manifest or an artifact over its cap is refused with its size, and
// nothing is installed.
TEST_F(UpdateRoad, AManifestOrArtifactOverItsCapIsRefusedWithItsSize)
{
    const std::string release = make_tar_gz(release_members());
    server.publish("0.4.0", release, keys.secret_key);
    check_finds("0.4.0");

    auto small_manifest = config();
    // Any manifest from publish() is longer than 10 bytes, so the re-check in the install is what
    // hits the cap.
    small_manifest.manifest_cap = 10;
    auto refused = install("0.4.0", small_manifest);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().display().find("update manifest is "), std::string::npos) << refused.error().display();
    EXPECT_TRUE(refused.error().display().ends_with(" bytes, over the 10-byte limit")) << refused.error().display();

    // Starts again from config(), so the manifest cap is back to its default and the install gets
    // as far as the artifact.
    auto small_artifact = config();
    small_artifact.artifact_cap = 100;
    auto too_large = install("0.4.0", small_artifact);
    ASSERT_FALSE(too_large.has_value());
    EXPECT_EQ(too_large.error().kind(), AppError::Kind::Network) << too_large.error().display();
    // The message must give the full size of the release, not the number of bytes at which reading
    // stopped.
    EXPECT_TRUE(too_large.error().display().ends_with("update artifact is " + std::to_string(release.size()) +
                                                      " bytes, over the 100-byte limit"))
        << too_large.error().display();
    expect_old_tree_intact();
}

TEST_F(UpdateRoad, UnusableInstallationFailsBeforeAnyRequest)
{
    server.publish("0.4.0", make_tar_gz(release_members()), keys.secret_key);
    check_finds("0.4.0");
    // Removed after the check, so the offer is cached and only the install can notice that the
    // package is no longer marked.
    fs::remove(installation.prefix / ".duzoza-agents-package");
    auto installed = install("0.4.0");
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().kind(), AppError::Kind::Io);
    EXPECT_TRUE(installed.error().message().starts_with("cannot install update: ")) << installed.error().message();
    EXPECT_EQ(server.downloads(), 0);
}

TEST_F(UpdateRoad, SecondInstallWhileOneRunsIsRefused)
{
    server.publish("0.4.0", make_tar_gz(release_members()), keys.secret_key);
    check_finds("0.4.0");
    // Set before the first install starts, so that its download is certain to be caught.
    server.hold_download();
    // `std::launch::async` forces a real thread. A deferred call would not start until `get()`,
    // and the wait below would never end.
    auto first = std::async(std::launch::async, [&] { return install("0.4.0"); });
    // From here the first install is known to be in the middle of its download, so the second
    // overlaps with it on every run and not just by timing.
    server.wait_for_download();

    auto second = install("0.4.0");
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), AppError::invalid_argument("update install already in progress"));

    // Must come before `get()`, since the first install cannot finish while its download is held.
    server.release_download();
    auto finished = first.get();
    EXPECT_TRUE(finished.has_value()) << finished.error().display();
    // One download in total: the refused install never reached the artifact.
    EXPECT_EQ(server.downloads(), 1);
}

// The manifest comes over HTTPS but points to a plain HTTP artifact. Release, signature and key
// all match, so the scheme of the address is the only thing left to refuse.
TEST(UpdateHttps, ArtifactMustBeHttpsToo)
{
    duzoza::test_support::TempHome home;
    TempInstallation installation;
    auto certificates =
        duzoza::test_support::make_test_certificates(duzoza::test_support::make_temp_dir("updater-tls"));
    auto keys = minisign::generate_key_pair();
    const std::string release = make_tar_gz(release_members());
    // The handlers capture `release` and `manifest` by reference, so those strings must be
    // declared before the servers that use them. This server must also exist before the manifest,
    // which contains its address.
    ScriptedServer plain([&](const RecordedRequest&) { return ScriptedReply::with_status(200, release); });
    const std::string signature = minisign::base64_encode(minisign::sign(keys.secret_key, release, "c"));
    const std::string manifest = R"({"version":"0.4.0","platforms":{"linux-x86_64":{"url":")" + plain.base_url() +
                                 R"(/a.tar.gz","signature":")" + signature + R"("}}})";
    ScriptedServer secure([&](const RecordedRequest&) { return ScriptedReply::json(200, manifest); },
                          certificates.server);

    updater::UpdaterConfig config;
    config.endpoint = secure.base_url() + "/updater.json";
    config.pubkey = minisign::public_key_config_text(keys.public_key);
    config.current_version = "0.3.0";
    config.user_agent = "duzoza-test/1.0";
    // Makes the client accept the test certificate of the loopback server; without it the check
    // itself would fail.
    config.ca_bundle_pem = certificates.ca_pem;
    config.executable = installation.executable;
    auto state =
        AppState::create(duzoza::test_support::make_temp_dir("updater-tls-state"), SettingsLoadState::missing());
    updater::PluginBackend backend(config);
    auto outcome = updater::run_check(backend, *state);
    // The check accepts this manifest; the plain address is refused only at install time.
    ASSERT_TRUE(outcome.has_value()) << outcome.error().display();

    auto installed = updater::run_install(backend, *state, "0.4.0");
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().kind(), AppError::Kind::Network) << installed.error().display();
    // Zero requests shows that the address is refused before any connection is made, not after the
    // bytes have arrived.
    EXPECT_EQ(plain.request_count(), 0u);
    EXPECT_EQ(read_file(installation.executable), "#!/bin/sh\necho 0.3.0\n");
}

TEST(UpdateRelaunch, RepliesWithoutWaitingForTheRestart)
{
    auto state =
        AppState::create(duzoza::test_support::make_temp_dir("updater-relaunch"), SettingsLoadState::missing());
    // Carries the id of the thread that ran the restart. Waiting on its future also keeps the
    // test, and the locals captured by reference, alive until the restart has been called.
    std::promise<std::thread::id> restarted_on;
    duzoza::AppHandle app;
    app.version = "0.3.0";
    app.restart = [&] { restarted_on.set_value(std::this_thread::get_id()); };
    auto reply = duzoza::update_relaunch(*state, app);
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->is_null());
    // The restart runs on a task of its own, never inside the command.
    EXPECT_NE(restarted_on.get_future().get(), std::this_thread::get_id());
}

} // namespace
} // namespace duzoza::updater
