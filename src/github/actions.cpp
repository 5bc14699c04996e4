/*
 * Stars, watches and queries a GitHub repository and opens issues in it, one REST request per
 * call. Each request function first puts the repository through revalidate_repo(), because
 * repo_path() pastes the names into the URL as they are. The status then decides the result: the
 * expected one succeeds, a 403 takes its error from maybe_rate_limited(), and an unexpected one
 * becomes an http_status error. Bodies are skipped where the status says enough and capped where
 * they are read. create_issue() also cleans its input before sending and checks the reply before
 * passing it on.
 */
#include "github/actions.hpp"

#include <algorithm>

#include "github/json_parse_error.hpp"
#include "github/rest.hpp"
#include "github/url.hpp"
#include "util/json_record.hpp"
#include "util/text.hpp"

namespace duzoza::github {
namespace {

// Joins the parts without escaping. The prefix brings the slashes on both its sides and the suffix
// its leading one: "/repos/" and "/issues" give /repos/owner/repo/issues after the base.
std::string repo_path(const Endpoints& endpoints, std::string_view prefix, const GithubRepo& repo,
                      std::string_view suffix = {})
{
    return endpoints.api_base + std::string(prefix) + repo.owner + "/" + repo.repo + std::string(suffix);
}


// The reply of a request that succeeds only with one status and whose body
// is not read.
Result<void> expect_status(const SendResult& sent, const std::string& url, long expected)
{
    // Without a usable reply there is no status to judge, so the error from send() is passed on
    // unchanged.
    if (!sent)
        return fail(sent.error().error);
    const long status = sent->status();
    if (status == expected)
        return {};
    // Tested ahead of the general error, because the response head is needed to build the error
    // for a 403.
    if (status == 403)
        return fail(maybe_rate_limited(sent->head, url));
    return fail(AppError::http_status(url, static_cast<std::uint16_t>(status)));
}

// Declines every body, so that a reply is judged by its head alone.
http::ReceiveOptions no_body()
{
    http::ReceiveOptions receive;
    receive.want_body = [](const http::ResponseHead&) { return false; };
    return receive;
}

// Both fields are marked Optional; whether their values are usable is settled in create_issue(),
// which turns down a number of 0 or an empty address.
constexpr json::Field<CreatedIssue> created_issue_fields[] = {
    json::field<&CreatedIssue::number>("number", json::Optional),
    json::field<&CreatedIssue::html_url>("html_url", json::Optional),
};

// Reads the record in two shapes: an object by key, or an array by position, so [7, "x"] gives
// number 7 and html_url "x". A shorter array leaves the remaining members as they were
// constructed.
json::ReadResult<CreatedIssue> read_created_issue(const json::Node& node)
{
    CreatedIssue issue;
    if (node.is_array()) {
        // The error is placed at the first surplus element, items[2], however many follow it.
        if (node.items.size() > 2) {
            return std::unexpected(
                json::error_at("invalid length 3, expected struct RawCreatedIssue with 2 elements", node.items[2]));
        }
        if (!node.items.empty()) {
            auto number = TRY(json::read_u32(node.items[0]));
            issue.number = number;
        }
        if (node.items.size() > 1) {
            auto url = TRY(json::read_string(node.items[1]));
            issue.html_url = std::move(url);
        }
        return issue;
    }
    return json::read_record(node, created_issue_fields, "struct RawCreatedIssue");
}

} // namespace

// The key written here is htmlUrl, while GitHub's reply is read under html_url.
Json to_json(const CreatedIssue& issue)
{
    Json value = Json::object();
    value["number"] = issue.number;
    value["htmlUrl"] = issue.html_url;
    return value;
}

// Refuses ".." by name as well as by the general check: as a path segment it could climb out of
// the intended path, turning /repos/../x/issues into /x/issues.
Result<void> revalidate_repo(const GithubRepo& repo)
{
    if (!is_valid_owner_or_repo(repo.owner) || !is_valid_owner_or_repo(repo.repo) || repo.owner == ".." ||
        repo.repo == "..") {
        return fail(AppError::invalid_argument("github repo failed re-validation: " + repo.owner + "/" + repo.repo));
    }
    return {};
}

// Strips control characters, then trims, then tests, so a title made only of line breaks counts as
// empty and the cap applies to the text that is sent. Stripped characters leave no blank behind:
// "a", a line break and "b" become "ab".
Result<std::string> sanitise_title(std::string_view title)
{
    std::string kept;
    kept.reserve(title.size());
    for (const char c : title) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for controls; the
        // cast keeps UTF-8 text whole.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && byte != '\t')
            continue;
        kept += c;
    }
    const std::string cleaned(trim_white_space(kept));
    if (cleaned.empty())
        return fail(AppError::invalid_argument("issue title must not be empty"));
    // Measured with utf8_length(), whereas the caps on labels and body count bytes.
    if (utf8_length(cleaned) > issue_title_cap) {
        return fail(AppError::invalid_argument("issue title exceeds " + std::to_string(issue_title_cap) + "-char cap"));
    }
    return cleaned;
}

// Refuses rather than repairs: the first bad label fails the whole list, and a list that passes is
// returned as an unchanged copy. An empty list passes, and duplicates are kept.
Result<std::vector<std::string>> sanitise_labels(const std::vector<std::string>& labels)
{
    if (labels.size() > issue_label_count_cap) {
        return fail(AppError::invalid_argument("too many labels (" + std::to_string(labels.size()) + " > " +
                                               std::to_string(issue_label_count_cap) + ")"));
    }
    for (const auto& label : labels) {
        if (label.empty() || label.size() > issue_label_length_cap) {
            return fail(
                AppError::invalid_argument("label length must be 1..=" + std::to_string(issue_label_length_cap) +
                                           "; got " + std::to_string(label.size())));
        }
        // Explicit ranges keep the locale out of the test and reject non-ASCII bytes. A blank is
        // not in the set either, so "help wanted" is refused.
        const bool allowed = std::all_of(label.begin(), label.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '/' ||
                   c == '_' || c == '-';
        });
        if (!allowed)
            return fail(AppError::invalid_argument("label contains invalid character: " + debug_quoted(label)));
    }
    return labels;
}

Result<void> star(const http::Client& client, const Endpoints& endpoints, const Token& token, const GithubRepo& repo)
{
    if (auto valid = revalidate_repo(repo); !valid)
        return valid;
    const std::string url = repo_path(endpoints, "/user/starred/", repo);
    return expect_status(send(client, http::Request::put(url), token, no_body()), url, 204);
}

// Uses the same URL as star(); only the method differs.
Result<void> unstar(const http::Client& client, const Endpoints& endpoints, const Token& token, const GithubRepo& repo)
{
    if (auto valid = revalidate_repo(repo); !valid)
        return valid;
    const std::string url = repo_path(endpoints, "/user/starred/", repo);
    return expect_status(send(client, http::Request::del(url), token, no_body()), url, 204);
}

// The answer lies in the status: 204 means starred and 404 means not starred. That makes 404 a
// normal result here, which expect_status() with its single accepted status could not express.
Result<bool> is_starred(const http::Client& client, const Endpoints& endpoints, const Token& token,
                        const GithubRepo& repo)
{
    TRY(revalidate_repo(repo));
    const std::string url = repo_path(endpoints, "/user/starred/", repo);
    const SendResult sent = send(client, http::Request::get(url), token, no_body());
    if (!sent)
        return fail(sent.error().error);
    const long status = sent->status();
    if (status == 204)
        return true;
    if (status == 404)
        return false;
    if (status == 403)
        return fail(maybe_rate_limited(sent->head, url));
    return fail(AppError::http_status(url, static_cast<std::uint16_t>(status)));
}

Result<void> watch(const http::Client& client, const Endpoints& endpoints, const Token& token, const GithubRepo& repo)
{
    if (auto valid = revalidate_repo(repo); !valid)
        return valid;
    const std::string url = repo_path(endpoints, "/repos/", repo, "/subscription");
    http::ReceiveOptions receive;
    // A 403 is decided before any length test; every other reply is
    // measured, whatever its status.
    receive.want_body = [](const http::ResponseHead& head) { return head.status != 403; };
    receive.cap = http::BodyCap{action_reply_cap, true, [url](std::uint64_t length) {
                                    return AppError::network(url, "watch body length " + std::to_string(length) +
                                                                      " exceeds " + std::to_string(action_reply_cap));
                                }};
    const SendResult sent =
        send(client, http::Request::with_json(http::Method::Put, url, R"({"ignored":false,"subscribed":true})"), token,
             receive);
    long status = 0;
    // Separates two ways of passing the cap: a declared length above it fails the request, while a
    // body that merely runs past it while being read does not.
    const auto declared_over_cap = [](const http::ResponseHead& head) {
        const auto declared = head.content_length();
        return declared.has_value() && *declared > action_reply_cap;
    };
    if (sent) {
        status = sent->status();
    } else if (const auto& failure = sent.error();
               failure.head.has_value() &&
               (failure.stage == http::Failure::Stage::Body ||
                (failure.stage == http::Failure::Stage::OverCap && !declared_over_cap(*failure.head)))) {
        // The body is discarded anyway: a failure while reading it, or a
        // body without a declared length that runs past the cap (reading
        // stops there), is not one of the request.
        status = failure.head->status;
    } else {
        // Left for this branch are failures without a response head, those of other stages, and a
        // declared length above the cap.
        return fail(sent.error().error);
    }
    // When sent holds a failure, the status can be 403 only through the branch above that found a
    // head, so the dereference is valid.
    if (status == 403)
        return fail(maybe_rate_limited(sent ? sent->head : *sent.error().head, url));
    if (status == 200)
        return {};
    return fail(AppError::http_status(url, static_cast<std::uint16_t>(status)));
}

// Deletes the subscription that watch() puts at the same URL; success is 204 here but 200 there.
Result<void> unwatch(const http::Client& client, const Endpoints& endpoints, const Token& token, const GithubRepo& repo)
{
    if (auto valid = revalidate_repo(repo); !valid)
        return valid;
    const std::string url = repo_path(endpoints, "/repos/", repo, "/subscription");
    return expect_status(send(client, http::Request::del(url), token, no_body()), url, 204);
}

bool is_github_web_address(std::string_view address)
{
    // The closing slash ends the host name, so a longer host that merely begins with web_host does
    // not match. The comparison is case-sensitive.
    const std::string prefix = "https://" + std::string(web_host) + "/";
    if (!address.starts_with(prefix))
        return false;
    // Printable ASCII only, without blanks or backslashes, which browsers
    // would read as a separator.
    return std::ranges::all_of(address, [](char c) { return c > 0x20 && c < 0x7f && c != '\\'; });
}

// Every input check runs before the request goes out, so refused input creates nothing. An error
// raised after the 201 is different: the issue already exists by then, and repeating the call
// would open another.
Result<CreatedIssue> create_issue(const http::Client& client, const Endpoints& endpoints, const Token& token,
                                  const GithubRepo& repo, std::string_view title, std::string_view body,
                                  const std::vector<std::string>& labels)
{
    TRY(revalidate_repo(repo));
    auto clean_title = TRY(sanitise_title(title));
    std::string clean_body(body);
    // Zero bytes go before the size is measured, so they do not count towards the cap. Line breaks
    // and other controls stay, and an empty body is accepted.
    std::erase(clean_body, '\0');
    if (clean_body.size() > issue_body_cap) {
        return fail(AppError::invalid_argument("issue body exceeds " + std::to_string(issue_body_cap) + "-byte cap"));
    }
    auto clean_labels = TRY(sanitise_labels(labels));

    const std::string url = repo_path(endpoints, "/repos/", repo, "/issues");
    Json issue = Json::object();
    issue["body"] = clean_body;
    issue["labels"] = clean_labels;
    issue["title"] = clean_title;

    http::ReceiveOptions receive;
    // Only a 201 has a body worth reading. Other replies are judged by status, so an oversized
    // error page cannot hide it behind a length error.
    receive.want_body = [](const http::ResponseHead& head) { return head.status == 201; };
    receive.cap = http::BodyCap{action_reply_cap, true, [url](std::uint64_t length) {
                                    return AppError::network(url, "create_issue body length " + std::to_string(length) +
                                                                      " exceeds " + std::to_string(action_reply_cap));
                                }};
    const SendResult sent =
        send(client, http::Request::with_json(http::Method::Post, url, dump_compact(issue)), token, receive);
    // Unlike in watch(), a failure while reading the body is final, since the number and address
    // come from it.
    if (!sent)
        return fail(sent.error().error);
    const long status = sent->status();
    if (status == 403)
        return fail(maybe_rate_limited(sent->head, url));
    if (status != 201)
        return fail(AppError::http_status(url, static_cast<std::uint16_t>(status)));

    // Syntax comes first, then the shape of the record; either failure reports the URL and the
    // body received.
    auto node = json::parse_node(sent->body);
    if (!node)
        return fail(detail::json_parse_error(url, node.error(), sent->body));
    auto created = read_created_issue(*node);
    if (!created)
        return fail(detail::json_parse_error(url, created.error(), sent->body));
    // Catches a reply that reads as a record but lacks usable values, such as an empty array.
    if (created->number == 0 || created->html_url.empty()) {
        return fail(AppError::internal("github create_issue returned no number/html_url"));
    }
    // The address goes to a page that may open it: only a plain https
    // address on GitHub's own web host is passed on, never a "javascript:"
    // or look-alike one a hostile reply slips in.
    if (!is_github_web_address(created->html_url)) {
        return fail(AppError::internal("github create_issue returned an html_url that is not an https://" +
                                       std::string(web_host) + "/ address"));
    }
    return std::move(*created);
}

} // namespace duzoza::github
