// The updater service: fetches the release manifest, downloads the artifact
// it names, verifies the artifact's minisign signature against the
// configured key and swaps the verified release in for the running
// installation.
//
// Error texts of signature and key failures name "signature", "minisign" or
// "pubkey"; other texts avoid those words (addresses are quoted without
// their query, which may carry a signed-URL "Signature=" parameter).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "http/client.hpp"
#include "updater/manifest.hpp"

namespace duzoza::updater {

struct UpdaterConfig {
    // One https address whose path is "/updater.json".
    std::string endpoint;
    // The minisign public key, as the key file's text in base64.
    std::string pubkey;
    // The running version; the manifest's version is offered only when it is
    // a strict upgrade of it.
    std::string current_version;
    std::string user_agent;
    std::chrono::milliseconds manifest_timeout{30'000};
    std::chrono::milliseconds download_timeout{600'000};
    std::uint64_t manifest_cap = 1024 * 1024;
    std::uint64_t artifact_cap = 256ull * 1024 * 1024;
    // The executable whose installation is replaced; /proc/self/exe when
    // absent (tests name a temporary installation).
    std::optional<std::filesystem::path> executable;
    // Tests only: talk to the loopback server over plain http.
    bool allow_plain_http = false;
    std::optional<std::string> ca_bundle_pem;
};

// The build's endpoint and key (CMake cache variables DUZOZA_UPDATE_ENDPOINT
// and DUZOZA_UPDATE_PUBKEY) with the given running version.
UpdaterConfig build_updater_config(std::string current_version);

struct OfferedUpdate {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    PlatformArtifact artifact;
};

// Why an install failed: on the wire or in the signature (Remote), or on
// this machine's disk (Local).
struct InstallFailure {
    enum class Where {
        Remote,
        Local
    };
    Where where = Where::Remote;
    std::string message;
};

class UpdaterService {
public:
    // Checks the configuration's endpoint and sets up the HTTPS client.
    static std::expected<UpdaterService, std::string> create(UpdaterConfig config);

    // Fetches the manifest: nothing when it offers no strict upgrade.
    std::expected<std::optional<OfferedUpdate>, std::string> check() const;

    // The installation this service would replace, checked before anything
    // is downloaded (layout, package marker, write access).
    std::expected<std::filesystem::path, InstallFailure> installation_prefix() const;

    // Downloads, verifies, then installs. Nothing downloaded is unpacked
    // before its signature has verified.
    std::expected<void, InstallFailure> download_and_install(const OfferedUpdate& update) const;

    const UpdaterConfig& config() const
    {
        return m_config;
    }

private:
    UpdaterService(UpdaterConfig config, http::Client manifest_client, http::Client download_client);

    UpdaterConfig m_config;
    http::Client m_manifest_client;
    http::Client m_download_client;
};

// "scheme://host/path" of an address, without query or fragment.
std::string address_for_messages(std::string_view url);

} // namespace duzoza::updater
