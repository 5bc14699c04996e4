// Real disk faults for tests that need them: a child process with a mount
// namespace of its own, in which a small tmpfs (a full disk) or a read-only
// bind mount (a folder even root cannot write) is set up without changing
// what any other process sees. Where no such namespace can be made (no
// privilege), the caller skips.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace duzoza::test_support {

struct PrivateRun {
    // The body's answer: 0 when everything it checked held.
    int status = -1;
    // What the body wrote to standard error: its reasons.
    std::string errors;
};

// Runs `body` in a forked child inside a private mount namespace and waits
// for it. None when the namespace cannot be made here.
std::optional<PrivateRun> in_private_mounts(const std::function<int()>& body);

// For use inside the body: a tmpfs of `bytes` on `folder` (created when
// missing), and `folder` bound read-only onto itself. Each writes its reason
// to standard error and answers false when it cannot.
bool mount_small_tmpfs(const std::filesystem::path& folder, std::uint64_t bytes);
bool make_read_only(const std::filesystem::path& folder);

// Fills the file system holding `folder` until fewer than `spare` bytes are
// free, with one filler file; answers false when it cannot.
bool fill_leaving(const std::filesystem::path& folder, std::uint64_t spare);

} // namespace duzoza::test_support
