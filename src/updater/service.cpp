/*
 * Decides whether a newer release is on offer and installs it over the running one. create()
 * refuses a bad endpoint and builds two HTTP clients from one configuration, one for the small
 * manifest and one for the large artifact. check() turns the manifest into an OfferedUpdate, which
 * the caller hands back to download_and_install(); the service keeps no record of it between the
 * two calls. Failures travel as values: plain text from create() and check(), and an
 * InstallFailure that also says where things went wrong from the install steps.
 */
#include "updater/service.hpp"

#include "build_config.hpp"
#include "records/versions.hpp"
#include "updater/installation.hpp"
#include "updater/minisign.hpp"
#include "updater/updater_config.hpp"

namespace duzoza::updater {

namespace {

constexpr std::string_view project_page = "https://github.com/zezudorivuvi/duzoza-agents-app";

// The path of an absolute address ("/" when it has none), without query.
std::optional<std::string_view> address_path(std::string_view url)
{
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = url.substr(scheme_end + 3);
    auto path_start = rest.find('/');
    if (path_start == std::string_view::npos)
        return std::string_view("/");
    std::string_view path = rest.substr(path_start);
    return path.substr(0, path.find_first_of("?#"));
}

// The two clients differ only in `timeout`, since a download may take far longer than a manifest.
std::expected<http::Client, std::string> make_client(const UpdaterConfig& config, std::chrono::milliseconds timeout)
{
    http::ClientOptions options;
    options.user_agent = config.user_agent;
    options.timeout = timeout;
    options.allow_plain_http = config.allow_plain_http;
    options.ca_bundle_pem = config.ca_bundle_pem;
    return http::Client::create(std::move(options));
}

// Only a successful reply's body is worth reading, and the update's
// `what` ("manifest", "artifact") at most `cap` bytes of it.
http::ReceiveOptions body_within(std::uint64_t cap, std::string_view what)
{
    http::ReceiveOptions receive;
    receive.want_body = [](const http::ResponseHead& head) { return head.status == 200; };
    // The callback owns a copy of `what` as a string, so it does not depend on the caller's view
    // still being alive when the limit is hit.
    receive.cap =
        http::BodyCap{cap, true, [cap, what = std::string(what)](std::uint64_t length) {
                          return AppError::invalid_argument("update " + what + " is " + std::to_string(length) +
                                                            " bytes, over the " + std::to_string(cap) + "-byte limit");
                      }};
    return receive;
}

std::string failure_text(const http::Failure& failure)
{
    // A structured error takes precedence; the plain message is the fallback.
    if (failure.error)
        return failure.error->display();
    return failure.message;
}

} // namespace

std::string address_for_messages(std::string_view url)
{
    // With neither "?" nor "#" the search gives npos, and substr then keeps the whole address.
    return std::string(url.substr(0, url.find_first_of("?#")));
}

// Timeouts, size limits and the test-only fields keep the defaults of UpdaterConfig, so a shipped
// build accepts https only.
UpdaterConfig build_updater_config(std::string current_version)
{
    UpdaterConfig config;
    config.endpoint = build::update_endpoint;
    config.pubkey = build::update_pubkey;
    config.current_version = std::move(current_version);
    config.user_agent = "duzoza-agents-app/" + std::string(build::version) + " (+" + std::string(project_page) + ")";
    return config;
}

UpdaterService::UpdaterService(UpdaterConfig config, http::Client manifest_client, http::Client download_client)
    : m_config(std::move(config)), m_manifest_client(std::move(manifest_client)),
      m_download_client(std::move(download_client))
{
}

std::expected<UpdaterService, std::string> UpdaterService::create(UpdaterConfig config)
{
    // Used only in the error text. With plain http allowed, an https endpoint is still accepted.
    std::string_view scheme = config.allow_plain_http ? "http" : "https";
    bool scheme_ok =
        config.endpoint.starts_with("https://") || (config.allow_plain_http && config.endpoint.starts_with("http://"));
    auto path = address_path(config.endpoint);
    if (!scheme_ok || !path)
        return std::unexpected("the update endpoint " + address_for_messages(config.endpoint) + " is not an " +
                               std::string(scheme) + ":// address");
    // The whole path is compared: "/updater.json" passes, "/beta/updater.json" does not. A query
    // is already cut off and does not matter here.
    if (*path != "/updater.json")
        return std::unexpected("the update endpoint " + address_for_messages(config.endpoint) +
                               " does not end in the path /updater.json");
    auto manifest_client = make_client(config, config.manifest_timeout);
    if (!manifest_client)
        return std::unexpected("HTTP client: " + manifest_client.error());
    auto download_client = make_client(config, config.download_timeout);
    if (!download_client)
        return std::unexpected("HTTP client: " + download_client.error());
    // `config` is moved only now, after both clients have been built from it and the error texts
    // have quoted its endpoint.
    return UpdaterService(std::move(config), std::move(*manifest_client), std::move(*download_client));
}

std::expected<std::optional<OfferedUpdate>, std::string> UpdaterService::check() const
{
    const std::string& url = m_config.endpoint;
    auto response = m_manifest_client.send(http::Request::get(url), body_within(m_config.manifest_cap, "manifest"));
    if (!response)
        return std::unexpected("fetch update manifest " + address_for_messages(url) + ": " +
                               failure_text(response.error()));
    // Must come before parsing: the body is only asked for with status 200, so for another status
    // there is no manifest to parse.
    if (response->status() != 200)
        return std::unexpected("fetch update manifest " + address_for_messages(url) + ": HTTP status " +
                               std::to_string(response->status()));
    auto manifest = TRY(parse_manifest(response->body));
    // An equal or older version is a normal outcome, an empty optional rather than an error.
    // Because this comes before the platform check, a manifest without an entry for this platform
    // is an error only when its version is newer.
    if (!is_strict_upgrade(m_config.current_version, manifest.version))
        return std::optional<OfferedUpdate>();
    if (!manifest.artifact)
        return std::unexpected("invalid update manifest: version " + manifest.version + " has no \"" +
                               std::string(manifest_platform) + "\" entry in \"platforms\"");
    return std::optional<OfferedUpdate>(OfferedUpdate{manifest.version, m_config.current_version, manifest.notes,
                                                      manifest.pub_date, *manifest.artifact});
}

std::expected<std::filesystem::path, InstallFailure> UpdaterService::installation_prefix() const
{
    std::filesystem::path executable;
    // A configured executable wins; otherwise the running one is looked up. Each failure here is
    // Local, as nothing has touched the network yet.
    if (m_config.executable) {
        executable = *m_config.executable;
    } else {
        auto running = running_executable();
        if (!running)
            return std::unexpected(InstallFailure{InstallFailure::Where::Local, running.error()});
        executable = *running;
    }
    auto installation = locate_installation(executable);
    if (!installation)
        return std::unexpected(InstallFailure{InstallFailure::Where::Local, installation.error()});
    return installation->prefix;
}

std::expected<void, InstallFailure> UpdaterService::download_and_install(const OfferedUpdate& update) const
{
    // Wraps a text as a Remote failure. It also serves for an unreadable key or signature, not
    // just for transport errors.
    auto remote = [](std::string message) {
        return std::unexpected(InstallFailure{InstallFailure::Where::Remote, std::move(message)});
    };
    // The cheap checks come first: an installation that cannot be replaced ends the call before up
    // to 256 MiB (the default limit) are fetched.
    auto prefix = TRY(installation_prefix());
    // A key that cannot be read fails here, before a byte is downloaded.
    auto key = minisign::parse_public_key(m_config.pubkey);
    if (!key)
        return remote(key.error());
    // Parsed before the download for the same reason as the key; it is checked against the bytes
    // further down.
    auto signature = minisign::parse_signature(update.artifact.signature);
    if (!signature)
        return remote(signature.error());

    const std::string& url = update.artifact.url;
    auto response = m_download_client.send(http::Request::get(url), body_within(m_config.artifact_cap, "artifact"));
    if (!response)
        return remote("download " + address_for_messages(url) + ": " + failure_text(response.error()));
    if (response->status() != 200)
        return remote("download " + address_for_messages(url) + ": HTTP status " + std::to_string(response->status()));

    // Nothing of the download is looked at, let alone unpacked, before this.
    if (auto verified = minisign::verify(*key, *signature, response->body); !verified)
        return remote(verified.error());

    // Receives the same in-memory body that was just verified, so no file on disk could change
    // between the check and the install. From here on a failure is Local.
    if (auto replaced = replace_installation(Installation{prefix}, response->body); !replaced)
        return std::unexpected(InstallFailure{InstallFailure::Where::Local, replaced.error()});
    return {};
}

} // namespace duzoza::updater
