/*
 * Keeps keychain entries in a map and answers reads, writes and removals from it, unless a failure
 * is registered for that operation and key. These three calls share one order under the mutex:
 * count the call, look for a failure, then touch the entries. The helpers that arrange and inspect
 * a test take the same lock but bypass the count and the failures.
 */
#include "memory_keychain.hpp"

namespace duzoza::test_support {

std::optional<AppError> MemoryKeychain::injected(Operation operation, const std::string& key) const
{
    // Reads m_failures without locking: the caller must already hold m_mutex, which is not
    // recursive and so cannot be locked again here.
    if (!m_failures.contains({operation, key}))
        return std::nullopt;
    const char* verb = operation == Operation::Read ? "read " : operation == Operation::Write ? "write " : "delete ";
    return AppError::keychain_unavailable(verb + key + ": injected failure");
}

Result<std::optional<std::string>> MemoryKeychain::read(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    ++m_calls;
    if (auto error = injected(Operation::Read, key))
        return fail(*error);
    const auto found = m_entries.find(key);
    // An absent key is a success holding an empty optional, distinct from a failed read.
    if (found == m_entries.end())
        return std::optional<std::string>();
    return std::optional<std::string>(found->second);
}

Result<void> MemoryKeychain::write(const std::string& key, const std::string& value)
{
    std::lock_guard lock(m_mutex);
    ++m_calls;
    if (auto error = injected(Operation::Write, key))
        return fail(*error);
    m_entries[key] = value;
    return {};
}

Result<void> MemoryKeychain::remove(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    ++m_calls;
    if (auto error = injected(Operation::Remove, key))
        return fail(*error);
    // Erasing an absent key changes nothing and still succeeds.
    m_entries.erase(key);
    return {};
}

void MemoryKeychain::fail_on(Operation operation, const std::string& key)
{
    std::lock_guard lock(m_mutex);
    // The failure stays in force for later calls until clear_failures; registering it twice has no
    // further effect.
    m_failures.emplace(operation, key);
}

void MemoryKeychain::clear_failures()
{
    std::lock_guard lock(m_mutex);
    m_failures.clear();
}

void MemoryKeychain::set(const std::string& key, const std::string& value)
{
    std::lock_guard lock(m_mutex);
    m_entries[key] = value;
}

std::optional<std::string> MemoryKeychain::get(const std::string& key) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(key);
    if (found == m_entries.end())
        return std::nullopt;
    return found->second;
}

std::map<std::string, std::string> MemoryKeychain::entries() const
{
    std::lock_guard lock(m_mutex);
    return m_entries;
}

std::size_t MemoryKeychain::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

} // namespace duzoza::test_support
