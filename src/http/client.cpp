// The HTTPS client over libcurl. libcurl, and libcrypto with it, is opened
// at the first request rather than linked: a start that never goes online
// loads neither (as util/hash.cpp does for libcrypto's hashes), and the CTest
// program.links_neither_libcurl_nor_libcrypto fails if either is linked again.
#include "http/client.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <csignal>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "util/library.hpp"
#include "util/text.hpp"

namespace duzoza::http {
namespace {

// The libcurl of these declarations (its soname has been the same since 2006).
constexpr char k_libcurl[] = "libcurl.so.4";

// The libcurl calls the client makes, looked up once the library is loaded.
// The program does not link libcurl: it and what it brings (two TLS
// libraries, LDAP, SSH, RTMP, ...) cost about 3 MiB of memory, which a
// session that never goes online has no use for.
struct Curl {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    // Called without the compile-time checks of curl/typecheck-gcc.h, which
    // work on the macro of the same name: each option below takes the type
    // libcurl documents for it (long, pointer, curl_off_t).
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

// Set once by global_init when libcurl is loaded and initialised; never
// unloaded.
const Curl* g_curl = nullptr;
std::once_flag global_once;
std::string global_failure;

// libcurl, loaded and initialised, or the reason it could not be.
std::string load_curl(Curl& curl)
{
    void* library = ::dlopen(k_libcurl, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = ::dlerror();
        return std::string("libcurl could not be loaded: ") + (reason != nullptr ? reason : k_libcurl);
    }
    if (!look_up_function(library, "curl_global_init", curl.global_init) ||
        !look_up_function(library, "curl_easy_init", curl.easy_init) ||
        !look_up_function(library, "curl_easy_cleanup", curl.easy_cleanup) ||
        !look_up_function(library, "curl_easy_setopt", curl.easy_setopt) ||
        !look_up_function(library, "curl_easy_perform", curl.easy_perform) ||
        !look_up_function(library, "curl_easy_getinfo", curl.easy_getinfo) ||
        !look_up_function(library, "curl_easy_strerror", curl.easy_strerror) ||
        !look_up_function(library, "curl_slist_append", curl.slist_append) ||
        !look_up_function(library, "curl_slist_free_all", curl.slist_free_all))
        return "libcurl lacks a function the client calls";
    if (const CURLcode code = curl.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
        return curl.easy_strerror(code);
    return {};
}

struct EasyCleanup {
    void operator()(CURL* handle) const noexcept
    {
        g_curl->easy_cleanup(handle);
    }
};
struct ListFree {
    void operator()(curl_slist* list) const noexcept
    {
        g_curl->slist_free_all(list);
    }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

bool is_token_char(unsigned char c)
{
    if (std::isalnum(c))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A header that would end the line early could add headers of its own or
// split the request; refuse it before any byte goes out. The message names
// the header but never shows the value, which may be a credential.
std::optional<std::string> header_problem(const Header& header)
{
    if (header.name.empty() || !std::all_of(header.name.begin(), header.name.end(),
                                            [](char c) { return is_token_char(static_cast<unsigned char>(c)); })) {
        return "invalid header name";
    }
    if (header.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        return "invalid value for header " + header.name;
    }
    return std::nullopt;
}

// State shared with the libcurl callbacks of one transfer.
struct Transfer {
    CURL* handle = nullptr;
    const ReceiveOptions* receive = nullptr;
    ResponseHead head;
    bool final_head = false;
    enum class Abort {
        None,
        Declined,
        OverCap
    } abort = Abort::None;
    std::uint64_t over_length = 0;
    std::string body;
};

// libcurl follows every 3xx answer that names a Location (300, 305 and 306
// included), so each of those is a hop, never the caller's response.
bool is_followed_redirect(long status)
{
    return status >= 300 && status <= 399;
}

size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    const std::string_view line(data, length);

    if (line.starts_with("HTTP/")) {
        // A new response: a redirect hop or an interim 1xx starts afresh.
        transfer.head.headers.clear();
        transfer.head.status = 0;
        transfer.final_head = false;
        const auto blank = line.find(' ');
        if (blank != std::string_view::npos) {
            const std::string_view rest = line.substr(blank + 1);
            long status = 0;
            std::from_chars(rest.data(), rest.data() + rest.size(), status);
            transfer.head.status = status;
        }
        return length;
    }

    if (line == "\r\n" || line == "\n") {
        const long status = transfer.head.status;
        if (status < 200)
            return length;
        if (is_followed_redirect(status) && !transfer.head.header("location").value_or("").empty())
            return length;

        transfer.final_head = true;
        char* effective = nullptr;
        if (g_curl->easy_getinfo(transfer.handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
            effective != nullptr) {
            transfer.head.url = effective;
        }
        const ReceiveOptions& receive = *transfer.receive;
        if (receive.want_body && !receive.want_body(transfer.head)) {
            transfer.abort = Transfer::Abort::Declined;
            return 0;
        }
        if (receive.cap.has_value() && receive.cap->check_declared_length) {
            const auto declared = transfer.head.content_length();
            if (declared.has_value() && *declared > receive.cap->max_bytes) {
                transfer.abort = Transfer::Abort::OverCap;
                transfer.over_length = *declared;
                return 0;
            }
        }
        return length;
    }

    if (line.empty())
        return length;
    if ((line.front() == ' ' || line.front() == '\t') && !transfer.head.headers.empty()) {
        // An obsolete folded continuation line belongs to the previous value.
        auto& value = transfer.head.headers.back().value;
        value += ' ';
        value += trim_blanks(line, LineEnd::Trim);
        return length;
    }

    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        transfer.head.headers.push_back(Header{std::string(line.substr(0, colon)),
                                               std::string(trim_blanks(line.substr(colon + 1), LineEnd::Trim))});
    }
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    // Bodies of redirect hops and interim responses are not the caller's.
    if (!transfer.final_head)
        return length;
    if (transfer.receive->cap.has_value()) {
        const std::uint64_t cap = transfer.receive->cap->max_bytes;
        if (transfer.body.size() + length > cap) {
            transfer.abort = Transfer::Abort::OverCap;
            transfer.over_length = cap + 1;
            return 0;
        }
    }
    transfer.body.append(data, length);
    return length;
}

void encode_component(std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        if (std::isalnum(byte) || byte == '*' || byte == '-' || byte == '.' || byte == '_') {
            out += character;
        } else if (byte == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
}

} // namespace

void global_init()
{
    std::call_once(global_once, [] {
        // With CURLOPT_NOSIGNAL libcurl leaves SIGPIPE alone, and a TLS write
        // to a peer that has gone away would end the whole process. Child
        // processes get the default action back (process runner).
        std::signal(SIGPIPE, SIG_IGN);
        static Curl curl;
        global_failure = load_curl(curl);
        if (global_failure.empty())
            g_curl = &curl;
    });
}

Request Request::get(std::string url)
{
    Request request;
    request.url = std::move(url);
    return request;
}

Request Request::del(std::string url)
{
    Request request;
    request.method = Method::Delete;
    request.url = std::move(url);
    return request;
}

Request Request::put(std::string url)
{
    Request request;
    request.method = Method::Put;
    request.url = std::move(url);
    return request;
}

Request Request::post_form(std::string url, const std::vector<std::pair<std::string, std::string>>& fields)
{
    Request request;
    request.method = Method::Post;
    request.url = std::move(url);
    request.body = form_encode(fields);
    request.content_type = "application/x-www-form-urlencoded";
    return request;
}

Request Request::with_json(Method method, std::string url, std::string json_text)
{
    Request request;
    request.method = method;
    request.url = std::move(url);
    request.body = std::move(json_text);
    request.content_type = "application/json";
    return request;
}

Request& Request::header(std::string name, std::string value)
{
    headers.push_back(Header{std::move(name), std::move(value)});
    return *this;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty())
            out += '&';
        encode_component(out, name);
        out += '=';
        encode_component(out, value);
    }
    return out;
}

std::optional<std::string> ResponseHead::header(std::string_view name) const
{
    for (const auto& item : headers) {
        if (iequals(item.name, name))
            return item.value;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> ResponseHead::content_length() const
{
    const auto value = header("content-length");
    if (!value.has_value() || value->empty())
        return std::nullopt;
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
    if (error != std::errc() || end != value->data() + value->size())
        return std::nullopt;
    return length;
}

std::expected<Client, std::string> Client::create(ClientOptions options)
{
    global_init();
    if (g_curl == nullptr)
        return std::unexpected(global_failure);
    if (options.max_redirects < 0 || options.max_redirects > 10)
        options.max_redirects = 10;
    return Client(std::move(options));
}

namespace {

std::unexpected<Failure> prepare_failure(std::string message)
{
    Failure failure;
    failure.stage = Failure::Stage::Prepare;
    failure.message = std::move(message);
    return std::unexpected(std::move(failure));
}

// Why the request cannot go out as it stands, checked before any transfer
// exists: a scheme the client does not speak, or a line break (or NUL) that
// would split the request line or a header.
std::optional<std::string> request_problem(const Request& request, bool allow_plain_http)
{
    const bool https = starts_with_ignoring_case(request.url, "https://");
    const bool http = starts_with_ignoring_case(request.url, "http://");
    if (!https && !(http && allow_plain_http))
        return "unsupported URL scheme";
    if (request.url.find_first_of(std::string_view("\r\n\0 ", 4)) != std::string::npos)
        return "invalid URL";
    for (const auto& header : request.headers) {
        if (auto problem = header_problem(header))
            return problem;
    }
    if (request.content_type.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return "invalid content type";
    return std::nullopt;
}

bool sends_body(const Request& request)
{
    return request.method == Method::Post || request.method == Method::Put || request.body.has_value();
}

// Assembles the header list; every custom header goes through here. False
// when libcurl could not take a line.
bool build_header_list(const Request& request, HeaderList& list)
{
    auto append = [&list](const std::string& line) {
        curl_slist* head = g_curl->slist_append(list.get(), line.c_str());
        if (head == nullptr)
            return false;
        [[maybe_unused]] curl_slist* previous = list.release();
        list.reset(head);
        return true;
    };
    bool listed = true;
    for (const auto& header : request.headers) {
        // "Name;" sends a header with an empty value; "Name:" would drop it.
        listed = listed && append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    if (sends_body(request)) {
        // An empty "Content-Type:" removes libcurl's form default.
        listed =
            listed && append(request.content_type.empty() ? "Content-Type:" : "Content-Type: " + request.content_type);
        listed = listed && append("Expect:");
    }
    return listed;
}

// What the transfer reads from while it runs; everything here outlives it,
// so libcurl need not copy the bundle or the buffers.
struct TransferSetup {
    const Request& request;
    const ClientOptions& options;
    const HeaderList& list;
    Transfer& transfer;
    char* error_buffer;
    curl_blob& ca_blob;
};

// The connection's options: the address, the protocols and redirects, the
// time limit, the TLS rules and the callbacks. False when any is refused.
bool configure_connection(CURL* curl, const TransferSetup& setup)
{
    const char* protocols = setup.options.allow_plain_http ? "http,https" : "https";
    bool configured = true;
    auto set = [&](CURLcode code) { configured = configured && code == CURLE_OK; };
    set(g_curl->easy_setopt(curl, CURLOPT_VERBOSE, 0L));
    set(g_curl->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
    set(g_curl->easy_setopt(curl, CURLOPT_ERRORBUFFER, setup.error_buffer));
    set(g_curl->easy_setopt(curl, CURLOPT_URL, setup.request.url.c_str()));
    set(g_curl->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols));
    set(g_curl->easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols));
    set(g_curl->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L));
    set(g_curl->easy_setopt(curl, CURLOPT_MAXREDIRS, setup.options.max_redirects));
    // Credentials stay with the host they were meant for.
    set(g_curl->easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L));
    set(g_curl->easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(setup.options.timeout.count())));
    set(g_curl->easy_setopt(curl, CURLOPT_USERAGENT, setup.options.user_agent.c_str()));
    set(g_curl->easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
    set(g_curl->easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L));
    set(g_curl->easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
    // Only the compiled-in (or injected) roots: no bundle file or folder of
    // the machine is consulted.
    set(g_curl->easy_setopt(curl, CURLOPT_CAINFO, nullptr));
    set(g_curl->easy_setopt(curl, CURLOPT_CAPATH, nullptr));
    set(g_curl->easy_setopt(curl, CURLOPT_CAINFO_BLOB, &setup.ca_blob));
    set(g_curl->easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header));
    set(g_curl->easy_setopt(curl, CURLOPT_HEADERDATA, &setup.transfer));
    set(g_curl->easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body));
    set(g_curl->easy_setopt(curl, CURLOPT_WRITEDATA, &setup.transfer));
    if (setup.list)
        set(g_curl->easy_setopt(curl, CURLOPT_HTTPHEADER, setup.list.get()));
    return configured;
}

// The method and the body. False when any option is refused.
bool configure_method(CURL* curl, const Request& request)
{
    static const std::string empty_body;
    const std::string& body = request.body.has_value() ? *request.body : empty_body;
    bool configured = true;
    auto set = [&](CURLcode code) { configured = configured && code == CURLE_OK; };
    switch (request.method) {
    case Method::Get: set(g_curl->easy_setopt(curl, CURLOPT_HTTPGET, 1L)); break;
    case Method::Post: set(g_curl->easy_setopt(curl, CURLOPT_POST, 1L)); break;
    case Method::Put:
        set(g_curl->easy_setopt(curl, CURLOPT_POST, 1L));
        set(g_curl->easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT"));
        break;
    case Method::Delete:
        set(g_curl->easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE"));
        if (request.body.has_value())
            set(g_curl->easy_setopt(curl, CURLOPT_POST, 1L));
        break;
    }
    if (sends_body(request)) {
        // The size is given, so an empty body goes out as Content-Length: 0.
        set(g_curl->easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
        set(g_curl->easy_setopt(curl, CURLOPT_POSTFIELDS, body.data()));
    }
    return configured;
}

// The answer to a finished transfer: the response, a refused body (over the
// cap, or declined by the caller) or the transfer's failure.
std::expected<Response, Failure> transfer_outcome(CURL* curl, CURLcode code, const TransferSetup& setup,
                                                  const ReceiveOptions& receive)
{
    Transfer& transfer = setup.transfer;
    auto failure_url = [&]() {
        char* effective = nullptr;
        if (g_curl->easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
            return std::string(effective);
        }
        return setup.request.url;
    };

    if (transfer.abort == Transfer::Abort::OverCap) {
        Failure failure;
        failure.stage = Failure::Stage::OverCap;
        failure.url = failure_url();
        failure.message = "body length " + std::to_string(transfer.over_length) + " exceeds " +
                          std::to_string(receive.cap->max_bytes);
        if (receive.cap->error)
            failure.error = receive.cap->error(transfer.over_length);
        failure.head = std::move(transfer.head);
        return std::unexpected(std::move(failure));
    }
    if (transfer.abort == Transfer::Abort::Declined) {
        Response response;
        response.head = std::move(transfer.head);
        response.body_read = false;
        return response;
    }
    if (code != CURLE_OK) {
        Failure failure;
        failure.stage = transfer.final_head ? Failure::Stage::Body : Failure::Stage::Send;
        failure.url = failure_url();
        failure.message =
            setup.error_buffer[0] != '\0' ? std::string(setup.error_buffer) : std::string(g_curl->easy_strerror(code));
        if (transfer.final_head)
            failure.head = std::move(transfer.head);
        return std::unexpected(std::move(failure));
    }

    Response response;
    if (!transfer.final_head) {
        // A response without a blank line after the head cannot come from a
        // successful transfer, but the status is still known.
        long status = 0;
        g_curl->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        transfer.head.status = status;
        transfer.head.url = failure_url();
    }
    response.head = std::move(transfer.head);
    response.body = std::move(transfer.body);
    response.body_read = true;
    return response;
}

} // namespace

std::expected<Response, Failure> Client::send(const Request& request, const ReceiveOptions& receive) const
{
    if (auto problem = request_problem(request, m_options.allow_plain_http))
        return prepare_failure(std::move(*problem));

    EasyHandle handle(g_curl->easy_init());
    if (!handle)
        return prepare_failure("could not create a transfer");
    CURL* curl = handle.get();

    HeaderList list;
    if (!build_header_list(request, list))
        return prepare_failure("could not build the header list");

    Transfer transfer;
    transfer.handle = curl;
    transfer.receive = &receive;
    char error_buffer[CURL_ERROR_SIZE] = {};
    const std::string_view ca =
        m_options.ca_bundle_pem.has_value() ? std::string_view(*m_options.ca_bundle_pem) : embedded_ca_bundle();
    curl_blob ca_blob{const_cast<char*>(ca.data()), ca.size(), CURL_BLOB_NOCOPY};
    const TransferSetup setup{request, m_options, list, transfer, error_buffer, ca_blob};
    if (!configure_connection(curl, setup) || !configure_method(curl, request))
        return prepare_failure("could not configure the transfer");

    const CURLcode code = g_curl->easy_perform(curl);
    return transfer_outcome(curl, code, setup, receive);
}

} // namespace duzoza::http
