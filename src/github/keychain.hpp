// The desktop keychain that holds the GitHub credentials: three entries under
// the application's identifier, addressed by account name. Nothing of them
// ever goes to a file of the application.
//
// Every operation is a synchronous call that may wait while the keychain
// shows its unlock prompt: call them from worker tasks only, never from the
// interface thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"

namespace duzoza::github {

// Service name of every entry: the application's identifier.
inline constexpr std::string_view keychain_service = "com.zavuvuzed.duzoza-agents-app";

// Account names of the three entries.
inline constexpr std::string_view token_key = "github_access_token";
inline constexpr std::string_view username_key = "github_username";
inline constexpr std::string_view scopes_key = "github_access_token_scopes";

class KeychainSlot {
public:
    virtual ~KeychainSlot() = default;

    // The entry's value, or none when there is no such entry.
    virtual Result<std::optional<std::string>> read(const std::string& key) = 0;
    // Creates the entry or replaces its value.
    virtual Result<void> write(const std::string& key, const std::string& value) = 0;
    // Removes the entry; a missing entry counts as removed.
    virtual Result<void> remove(const std::string& key) = 0;

    // The entries that exist among `keys`, read in order; the first failure
    // ends it and nothing read so far is returned.
    Result<std::map<std::string, std::string>> read_many(const std::vector<std::string>& keys);
};

// The freedesktop Secret Service over D-Bus (libsecret). Keeps no state:
// every call addresses the entry afresh. Failures are KeychainUnavailable:
// "entry({}, {}): {}", "read {}: {}", "write {}: {}", "delete {}: {}".
class SystemKeychain final : public KeychainSlot {
public:
    Result<std::optional<std::string>> read(const std::string& key) override;
    Result<void> write(const std::string& key, const std::string& value) override;
    Result<void> remove(const std::string& key) override;
};

} // namespace duzoza::github
