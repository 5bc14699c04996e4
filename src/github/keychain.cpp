/*
 * Stores, looks up and deletes text secrets through libsecret's synchronous calls. Each operation
 * first checks the key, then addresses the item by the fixed service name and that key, and last
 * turns a GError into a keychain error naming the operation. The bulk read is built on the virtual
 * single read, so it works for any implementation of the slot.
 */
#include "github/keychain.hpp"

#include <memory>

#include <libsecret/secret.h>

#include "util/handles.hpp"

namespace duzoza::github {
namespace {

// Items are found by the two attributes alone, whoever stored them.
const SecretSchema& schema()
{
    // Static because libsecret is given its address on every call; the null name ends the
    // attribute list.
    static const SecretSchema value = {
        "com.zavuvuzed.duzoza-agents-app.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return value;
}

using ErrorHandle = GErrorPtr;

// Lookup results must go back through libsecret's own free function, which also wipes the memory.
struct SecretDeleter {
    void operator()(gchar* secret) const
    {
        secret_password_free(secret);
    }
};
using SecretHandle = std::unique_ptr<gchar, SecretDeleter>;

std::string describe(const GError* error)
{
    return error != nullptr && error->message != nullptr ? std::string(error->message) : std::string("unknown error");
}

// The address of one entry. There is no handle to open with libsecret; the
// only thing that can be wrong before talking to the service is the key.
Result<std::string> entry(const std::string& key)
{
    // The key is later passed as a C string, which ends at the first NUL: "a\0b" would address the
    // entry "a".
    if (key.empty() || key.find('\0') != std::string::npos) {
        return fail(AppError::keychain_unavailable("entry(" + std::string(keychain_service) + ", " + key +
                                                   "): invalid account name"));
    }
    return key;
}

} // namespace

Result<std::map<std::string, std::string>> KeychainSlot::read_many(const std::vector<std::string>& keys)
{
    std::map<std::string, std::string> values;
    for (const auto& key : keys) {
        // TRY leaves the whole function on a failure. A missing entry is no failure; its key is
        // just left out of the map.
        auto value = TRY(read(key));
        if (value.has_value())
            values.emplace(key, std::move(*value));
    }
    return values;
}

Result<std::optional<std::string>> SystemKeychain::read(const std::string& key)
{
    auto account = TRY(entry(key));
    const std::string service(keychain_service);
    // libsecret sets this only on failure. The handle below takes it over before any return, so
    // the error is freed on each path.
    GError* raw_error = nullptr;
    SecretHandle secret(secret_password_lookup_sync(&schema(), nullptr, &raw_error, "service", service.c_str(),
                                                    "account", account.c_str(), nullptr));
    ErrorHandle error(raw_error);
    if (error)
        return fail(AppError::keychain_unavailable("read " + key + ": " + describe(error.get())));
    // No value and no error: the entry does not exist.
    if (!secret)
        return std::optional<std::string>();
    return std::optional<std::string>(std::string(secret.get()));
}

Result<void> SystemKeychain::write(const std::string& key, const std::string& value)
{
    auto account = TRY(entry(key));
    const std::string service(keychain_service);
    // The label is only what keychain tools display; lookups go by the attributes.
    const std::string label = "Duzoza Agents: " + key;
    GError* raw_error = nullptr;
    const gboolean stored =
        secret_password_store_sync(&schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                   &raw_error, "service", service.c_str(), "account", account.c_str(), nullptr);
    ErrorHandle error(raw_error);
    // Covers a refusal that comes without a GError, which is reported as "not stored".
    if (error || !stored) {
        return fail(AppError::keychain_unavailable("write " + key + ": " +
                                                   (error ? describe(error.get()) : std::string("not stored"))));
    }
    return {};
}

Result<void> SystemKeychain::remove(const std::string& key)
{
    auto account = TRY(entry(key));
    const std::string service(keychain_service);
    GError* raw_error = nullptr;
    // FALSE without an error means nothing matched: already removed.
    secret_password_clear_sync(&schema(), nullptr, &raw_error, "service", service.c_str(), "account", account.c_str(),
                               nullptr);
    // The call's return value is not used, so the error alone separates failure from success.
    ErrorHandle error(raw_error);
    if (error)
        return fail(AppError::keychain_unavailable("delete " + key + ": " + describe(error.get())));
    return {};
}
} // namespace duzoza::github
