// The keychain the GitHub tests hand the commands in their context
// (github::GithubContext) in place of the Secret Service: entries in memory,
// with failures that can be switched on per operation and key.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "error/app_error.hpp"
#include "github/keychain.hpp"

namespace duzoza::test_support {

// Injected failures are reported in the system keychain's words.
class MemoryKeychain final : public github::KeychainSlot {
public:
    enum class Operation {
        Read,
        Write,
        Remove
    };

    Result<std::optional<std::string>> read(const std::string& key) override;
    Result<void> write(const std::string& key, const std::string& value) override;
    Result<void> remove(const std::string& key) override;

    void fail_on(Operation operation, const std::string& key);
    void clear_failures();
    // Direct access for arranging and checking a test.
    void set(const std::string& key, const std::string& value);
    std::optional<std::string> get(const std::string& key) const;
    std::map<std::string, std::string> entries() const;
    // Number of read, write and remove calls made so far.
    std::size_t calls() const;

private:
    std::optional<AppError> injected(Operation operation, const std::string& key) const;

    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_entries;
    std::set<std::pair<Operation, std::string>> m_failures;
    std::size_t m_calls = 0;
};

} // namespace duzoza::test_support
