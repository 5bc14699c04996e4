#include "tool_registry/registry.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

namespace duzoza::registry {
namespace {

using nlohmann::json;
using Failure = std::unexpected<std::string>;

// nlohmann collapses duplicate keys silently. A tool record that names a key
// twice is a broken document, so a first pass over the events finds those.
// Duplicate tool keys in the "tools" map are allowed: the later record wins,
// as it does in the tree built afterwards.
class DuplicateKeyCheck : public nlohmann::json_sax<json> {
public:
    std::string error;

    bool null() override
    {
        return true;
    }
    bool boolean(bool) override
    {
        return true;
    }
    bool number_integer(number_integer_t) override
    {
        return true;
    }
    bool number_unsigned(number_unsigned_t) override
    {
        return true;
    }
    bool number_float(number_float_t, const string_t&) override
    {
        return true;
    }
    bool string(string_t&) override
    {
        return true;
    }
    bool binary(binary_t&) override
    {
        return true;
    }

    bool start_object(std::size_t) override
    {
        push(true);
        return true;
    }
    bool end_object() override
    {
        m_frames.pop_back();
        return true;
    }
    bool start_array(std::size_t) override
    {
        push(false);
        return true;
    }
    bool end_array() override
    {
        m_frames.pop_back();
        return true;
    }

    bool key(string_t& name) override
    {
        Frame& frame = m_frames.back();
        frame.last_key = name;
        if (frame.in_record && !frame.keys.insert(name).second) {
            error = "duplicate field `" + name + "` in a tool record";
            return false;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& exception) override
    {
        error = exception.what();
        return false;
    }

private:
    struct Frame {
        bool is_object = false;
        bool is_root = false;
        bool is_tools_map = false;
        bool in_record = false;
        std::set<std::string> keys;
        std::string last_key;
    };

    void push(bool is_object)
    {
        Frame frame;
        frame.is_object = is_object;
        if (m_frames.empty()) {
            frame.is_root = is_object;
        } else {
            const Frame& parent = m_frames.back();
            frame.is_tools_map = is_object && parent.is_root && parent.last_key == "tools";
            frame.in_record = parent.is_tools_map || parent.in_record;
        }
        m_frames.push_back(std::move(frame));
    }

    std::vector<Frame> m_frames;
};

// Typed readers over one record. A null value counts as a missing key.
class Fields {
public:
    Fields(const json& object, std::string context) : m_object(object), m_context(std::move(context)) { }

    const json* find(const char* key) const
    {
        auto it = m_object.find(key);
        if (it == m_object.end() || it->is_null())
            return nullptr;
        return &*it;
    }

    std::expected<std::optional<std::string>, std::string> optional_text(const char* key) const
    {
        const json* value = find(key);
        if (!value)
            return std::optional<std::string>{};
        if (!value->is_string())
            return wrong_type(key, "a string");
        return value->get<std::string>();
    }

    std::expected<std::string, std::string> required_text(const char* key) const
    {
        auto value = optional_text(key);
        if (!value)
            return Failure(value.error());
        if (!*value)
            return Failure("missing field `" + std::string(key) + "` " + m_context);
        return std::move(**value);
    }

    std::expected<std::string, std::string> text_or_empty(const char* key) const
    {
        auto value = optional_text(key);
        if (!value)
            return Failure(value.error());
        return value->value_or(std::string());
    }

    std::expected<bool, std::string> flag(const char* key) const
    {
        const json* value = find(key);
        if (!value)
            return false;
        if (!value->is_boolean())
            return wrong_type(key, "a boolean");
        return value->get<bool>();
    }

    std::expected<std::vector<std::string>, std::string> text_list(const char* key) const
    {
        std::vector<std::string> out;
        const json* value = find(key);
        if (!value)
            return out;
        if (!value->is_array())
            return wrong_type(key, "a list of strings");
        for (const json& element : *value) {
            if (!element.is_string())
                return wrong_type(key, "a list of strings");
            out.push_back(element.get<std::string>());
        }
        return out;
    }

    std::expected<std::optional<std::uint32_t>, std::string> optional_u32(const char* key) const
    {
        const json* value = find(key);
        if (!value)
            return std::optional<std::uint32_t>{};
        if (!value->is_number_unsigned() || value->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
            return wrong_type(key, "an unsigned 32-bit integer");
        return static_cast<std::uint32_t>(value->get<std::uint64_t>());
    }

    // The nested record under key, or nullptr; a value that is not an object
    // is a type error.
    std::expected<const json*, std::string> object(const char* key) const
    {
        const json* value = find(key);
        if (value && !value->is_object())
            return wrong_type(key, "an object");
        return value;
    }

    const std::string& context() const
    {
        return m_context;
    }

private:
    Failure wrong_type(const char* key, const char* expected) const
    {
        return Failure("invalid type for `" + std::string(key) + "` " + m_context + ": expected " + expected);
    }

    const json& m_object;
    std::string m_context;
};

// Unwraps an expected into `target`, or returns its error from the caller.
#define DUZOZA_TRY_ASSIGN(target, expression)                                                                          \
    do {                                                                                                               \
        auto duzoza_value_ = (expression);                                                                             \
        if (!duzoza_value_)                                                                                            \
            return Failure(duzoza_value_.error());                                                                     \
        target = std::move(*duzoza_value_);                                                                            \
    } while (false)

std::expected<ToolMeta, std::string> read_tool(const std::string& key, const json& value)
{
    if (!value.is_object())
        return Failure("invalid type for tool `" + key + "`: expected an object");
    Fields fields(value, "in tool `" + key + "`");
    ToolMeta tool;
    DUZOZA_TRY_ASSIGN(tool.id, fields.required_text("id"));
    DUZOZA_TRY_ASSIGN(tool.label, fields.required_text("label"));
    DUZOZA_TRY_ASSIGN(tool.short_name, fields.text_or_empty("short"));
    DUZOZA_TRY_ASSIGN(tool.kebab, fields.required_text("kebab"));
    DUZOZA_TRY_ASSIGN(tool.accent, fields.text_or_empty("accent"));
    DUZOZA_TRY_ASSIGN(tool.icon, fields.optional_text("icon"));
    DUZOZA_TRY_ASSIGN(tool.order, fields.optional_u32("order"));

    const json* nested = nullptr;
    DUZOZA_TRY_ASSIGN(nested, fields.object("scope"));
    if (nested) {
        Fields scope(*nested, "in `scope` of tool `" + key + "`");
        ScopeCaps caps;
        DUZOZA_TRY_ASSIGN(caps.user, scope.flag("user"));
        DUZOZA_TRY_ASSIGN(caps.project, scope.flag("project"));
        tool.scope = caps;
    }
    DUZOZA_TRY_ASSIGN(nested, fields.object("detect"));
    if (nested) {
        Fields detect(*nested, "in `detect` of tool `" + key + "`");
        Detect block;
        DUZOZA_TRY_ASSIGN(block.dirs, detect.text_list("dirs"));
        DUZOZA_TRY_ASSIGN(block.agents_dir, detect.optional_text("agentsDir"));
        tool.detect = std::move(block);
    }
    for (auto [name, target] :
         {std::pair("version", &tool.version), std::pair("versionFallback", &tool.version_fallback)}) {
        DUZOZA_TRY_ASSIGN(nested, fields.object(name));
        if (nested) {
            Fields version(*nested, "in `" + std::string(name) + "` of tool `" + key + "`");
            VersionCmd command;
            DUZOZA_TRY_ASSIGN(command.bin, version.required_text("bin"));
            DUZOZA_TRY_ASSIGN(command.args, version.text_list("args"));
            *target = std::move(command);
        }
    }
    DUZOZA_TRY_ASSIGN(tool.format, fields.optional_text("format"));
    DUZOZA_TRY_ASSIGN(tool.install_kind, fields.optional_text("installKind"));
    DUZOZA_TRY_ASSIGN(tool.slug_from, fields.optional_text("slugFrom"));
    DUZOZA_TRY_ASSIGN(tool.slug_prefix, fields.optional_text("slugPrefix"));
    DUZOZA_TRY_ASSIGN(nested, fields.object("dest"));
    if (nested) {
        Fields dest(*nested, "in `dest` of tool `" + key + "`");
        Dest block;
        DUZOZA_TRY_ASSIGN(block.user, dest.text_list("user"));
        DUZOZA_TRY_ASSIGN(block.project, dest.text_list("project"));
        tool.dest = std::move(block);
    }
    return tool;
}

#undef DUZOZA_TRY_ASSIGN

} // namespace

bool is_rendered_format(std::string_view format)
{
    return std::ranges::find(k_rendered_formats, format) != std::end(k_rendered_formats);
}

std::expected<std::vector<ToolMeta>, std::string> parse_document(std::string_view document)
{
    DuplicateKeyCheck check;
    if (!json::sax_parse(document, &check))
        return Failure(check.error.empty() ? std::string("malformed document") : check.error);

    json root;
    try {
        root = json::parse(document);
    } catch (const json::exception& error) {
        return Failure(error.what());
    }
    if (!root.is_object())
        return Failure("invalid type: expected an object at the root");
    auto tools = root.find("tools");
    if (tools == root.end())
        return Failure("missing field `tools`");
    if (!tools->is_object())
        return Failure("invalid type for `tools`: expected an object");

    // nlohmann::json keeps object keys sorted byte by byte, which gives the
    // document-key order that is the last tie-break below.
    std::vector<ToolMeta> list;
    for (auto it = tools->begin(); it != tools->end(); ++it) {
        auto tool = read_tool(it.key(), it.value());
        if (!tool)
            return Failure(tool.error());
        list.push_back(std::move(*tool));
    }
    std::ranges::stable_sort(list, [](const ToolMeta& a, const ToolMeta& b) {
        const std::uint32_t order_a = a.order.value_or(999);
        const std::uint32_t order_b = b.order.value_or(999);
        if (order_a != order_b)
            return order_a < order_b;
        // std::string compares like memcmp: by unsigned bytes.
        return a.label < b.label;
    });
    return list;
}

const std::vector<ToolMeta>& registry()
{
    // A function-local static is built exactly once even when several
    // threads arrive first at the same time; the others wait for it.
    static const std::vector<ToolMeta> tools = [] {
        auto parsed = parse_document(embedded_document());
        if (!parsed) {
            std::fprintf(stderr, "invalid tools.json: %s\n", parsed.error().c_str());
            std::abort();
        }
        return std::move(*parsed);
    }();
    return tools;
}

const ToolMeta* get(std::string_view id)
{
    for (const ToolMeta& tool : registry()) {
        if (tool.id == id)
            return &tool;
    }
    return nullptr;
}

bool is_supported(const ToolMeta& tool)
{
    if (tool.install_kind && *tool.install_kind == "plugin")
        return false;
    return tool.format && is_rendered_format(*tool.format);
}

std::vector<std::string> supported(std::span<const ToolMeta> tools)
{
    std::vector<std::string> ids;
    for (const ToolMeta& tool : tools) {
        if (is_supported(tool))
            ids.push_back(tool.id);
    }
    return ids;
}

std::vector<std::string> supported()
{
    return supported(registry());
}

} // namespace duzoza::registry
