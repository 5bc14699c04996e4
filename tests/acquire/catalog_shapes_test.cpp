// Agent collections as users clone them, chosen as a catalog and read
// through the real dispatcher, as the page calls it: which files are agents,
// their divisions, and that every listed agent installs its own file.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "build_config.hpp"
#include "corpus/corpus_support.hpp"
#include "dispatch/dispatcher.hpp"
#include "state/app_state.hpp"
#include "support/dispatch_reply.hpp"
#include "support/git.hpp"
#include "support/temp_home.hpp"
#include "util/json.hpp"

namespace duzoza {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// An agent file: a name and a description, and a body naming the file, so
// that an installed copy shows which file it came from.
std::string agent(const std::string& name, const std::string& origin)
{
    // The origin goes into the body after the frontmatter. Where two files share an origin, as
    // Alpha and Beta in the flat folder do, their names still tell the texts apart, so a byte
    // comparison after an install catches a mix-up.
    return test_support::agent_file(name, "From " + origin + "\n");
}

// One row of the corpus_list reply, cut down to what these tests compare. The slug is the file's
// stem unless another agent already holds that stem, and the category is the slug of a Division.
struct Listed {
    std::string slug;
    std::string category;
    std::string name;
    // Compares the three fields. Tests compare whole vectors of these, so the order of the rows
    // counts as well as their content.
    bool operator==(const Listed&) const = default;
};

// One row of the corpus_categories reply. A division without agents can be in that reply too: the
// test with 1002 folders gets 1000 rows although a single agent is listed.
struct Division {
    std::string slug;
    std::string label;
    std::string icon;
    std::uint32_t count = 0;
    bool operator==(const Division&) const = default;
};

// GoogleTest finds this operator through the namespace of its argument and uses it to print a
// vector that does not match; without it a failure would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Listed& listed)
{
    return out << listed.slug << " (" << listed.category << ", " << listed.name << ")";
}

std::ostream& operator<<(std::ostream& out, const Division& division)
{
    return out << division.slug << " \"" << division.label << "\" " << division.icon << " " << division.count;
}

// Gives each test its own temporary home and its own application state. A test writes a clone
// below m_home.root(), chooses it, compares the listing, then installs from it into m_home.home().
// State carries over between the calls of one test, so a second choice replaces the first and
// earlier installs stay recorded.
class CatalogShapesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the first command goes out, since m_handle starts without a resource folder.
        m_handle.resource_dir = m_home.root() / "share/duzoza-agents";
        auto built = AppState::build();
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so the bodies can
        // rely on m_state being set.
        ASSERT_TRUE(built.has_value());
        m_state = *built;
    }

    // One command to its end, through the dispatcher.
    dispatch::Reply call(std::string_view name, const Json& args = Json::object())
    {
        // The lambda below captures these three locals by reference, so this function has to stay
        // on the stack until the answer has arrived. The wait further down ensures that.
        std::mutex mutex;
        std::condition_variable done;
        std::optional<dispatch::Reply> reply;
        // The answer may come on another thread or during this very call. The mutex is not held
        // here, so a handler that answers at once can lock it without deadlock.
        const bool known = dispatch::dispatch_command(m_handle, m_state, name, args, [&](dispatch::Reply answer) {
            std::lock_guard lock(mutex);
            reply = std::move(answer);
            // Notified while the lock is held: the waiting thread cannot take the mutex, return
            // and destroy the condition variable until the callback has finished with it.
            done.notify_all();
        });
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void; the
        // same holds for listed() and divisions().
        EXPECT_TRUE(known) << name;
        std::unique_lock lock(mutex);
        // The predicate covers spurious wake-ups and also an answer that came before the wait
        // began, in which case this returns at once.
        done.wait(lock, [&] { return reply.has_value(); });
        return test_support::with_value(std::move(*reply));
    }

    dispatch::Reply choose(const fs::path& clone)
    {
        // The reply goes back unchecked, so that tests of a refusal can use this as well as those
        // that expect success.
        return call("catalog_source_set",
                    {{"source", {{"kind", "userClone"}, {"path", clone.string()}, {"manage", false}}}});
    }

    // Reads the agents of the catalog now in use, keeping the order of the reply; sorting here
    // would hide a change in the order the program promises.
    std::vector<Listed> listed()
    {
        auto reply = call("corpus_list");
        EXPECT_TRUE(reply.ok) << dispatch::reply_text(reply);
        std::vector<Listed> agents;
        for (const Json& row : reply.value)
            agents.push_back({row["slug"], row["category"], row["name"]});
        return agents;
    }

    // The counterpart of listed() for the divisions. Their order is that of their slugs and need
    // not follow the agents: an agent in a hidden tool folder is listed first while its division,
    // root, comes last.
    std::vector<Division> divisions()
    {
        auto reply = call("corpus_categories");
        EXPECT_TRUE(reply.ok) << dispatch::reply_text(reply);
        std::vector<Division> found;
        for (const Json& row : reply.value)
            found.push_back({row["slug"], row["label"], row["icon"], row["count"]});
        return found;
    }

    // Chooses `clone` as the catalog and checks what it lists: the agents,
    // their divisions and, where given, the count the choice answers.
    void expect_chosen(const fs::path& clone, const std::vector<Listed>& agents,
                       const std::vector<Division>& expected_divisions, std::optional<int> count = std::nullopt,
                       std::source_location caller = std::source_location::current())
    {
        // The default argument source_location::current() is evaluated where the helper is called,
        // so this trace adds the line of the test to a failure raised in here. Without it, two
        // calls in one test could not be told apart.
        const ::testing::ScopedTrace trace(caller.file_name(), static_cast<int>(caller.line()), clone.string());
        auto chosen = choose(clone);
        // Ends this helper but not the calling test, which goes on with its next statement.
        ASSERT_TRUE(chosen.ok) << dispatch::reply_text(chosen);
        if (count) {
            EXPECT_EQ(chosen.value["count"], *count);
        }
        // Asked through separate commands after the choice, so this checks what the program now
        // serves and not what the choice answered.
        EXPECT_EQ(listed(), agents);
        EXPECT_EQ(divisions(), expected_divisions);
    }

    // Installs each agent for Claude Code, which writes the source file as
    // it is, and checks the copy against the file the slug stands for; the
    // copy compares equal and reconciles as current.
    void install_each(const fs::path& clone, const std::map<std::string, std::string>& files)
    {
        // The keys are slugs and the values are paths relative to `clone`. The map goes through
        // them in slug order, so agents are not installed in catalog order.
        for (const auto& [slug, relative] : files) {
            SCOPED_TRACE(slug);
            // A null projectPath installs for the user, which is why the copy is looked for below
            // the temporary home and not in a project.
            auto installed = call("install_agent", {{"slug", slug}, {"tool", "claudeCode"}, {"projectPath", nullptr}});
            ASSERT_TRUE(installed.ok) << dispatch::reply_text(installed);
            // The copy is named after the slug, not after the source file. With
            // plugins/frontend-kit/agents/reviewer.md the slug is frontend-kit-reviewer, so the
            // copy is frontend-kit-reviewer.md and its bytes must be those of reviewer.md.
            EXPECT_EQ(read_file(m_home.home() / ".claude/agents" / (slug + ".md")), read_file(clone / relative));
            auto diff = call("agent_diff", {{"slug", slug}, {"tool", "claudeCode"}, {"projectPath", nullptr}});
            ASSERT_TRUE(diff.ok) << dispatch::reply_text(diff);
            EXPECT_EQ(diff.value["differs"], false);
        }
        auto rows = call("installs_reconcile", {{"projectRoots", Json::array()}});
        ASSERT_TRUE(rows.ok) << dispatch::reply_text(rows);
        // Counts every install known for this home, so a test can call this helper once, with
        // nothing installed before. Three files give three rows; an install left over from an
        // earlier step would make a fourth.
        EXPECT_EQ(rows.value.size(), files.size());
        for (const Json& row : rows.value)
            EXPECT_EQ(row["state"], "current") << dump_compact(row);
    }

    // Declared first, so it is built before the other members and destroyed after them: the state
    // is let go while its folders still exist.
    test_support::TempHome m_home;
    // The callback does nothing, as these tests read replies and need no notice beyond them.
    AppHandle m_handle{build::version, {}, [] {}};
    std::shared_ptr<AppState> m_state;
};

// design/x.md, engineering/y.md, bonus/z.md, studio-operations/w.md: the
// two folders that are no compiled-in category are divisions too.
TEST_F(CatalogShapesTest, CategoryFoldersAtTheRootSomeOfThemUnknown)
{
    // A direct child folder gives the division. For `studio-operations` the label is made from the
    // folder name, hyphens to spaces and capitals at the start of words, and the icon falls back
    // to FolderOpen; `design` and `engineering` have icons of their own.
    const fs::path clone = m_home.root() / "studio-agents";
    write_file(clone / "design/ui-designer.md", agent("UI Designer", "design"));
    write_file(clone / "engineering/backend-engineer.md", agent("Backend Engineer", "engineering"));
    write_file(clone / "bonus/studio-coach.md", agent("Studio Coach", "bonus"));
    write_file(clone / "studio-operations/producer.md", agent("Producer", "studio-operations"));
    // Two root documents that fail in different ways: this one has no frontmatter, the next has
    // one with a title but no name.
    write_file(clone / "README.md", "# Studio agents\n");
    write_file(clone / "CONTRIBUTING.md", "---\ntitle: Contributing\n---\nHow to help\n");
    // This file and the two after it have both a name and a description. Their content would make
    // them agents, so it is their place alone that keeps them out.
    write_file(clone / "commands/deploy.md", agent("Deploy", "a command"));
    write_file(clone / "skills/brand/SKILL.md", agent("Brand", "a skill"));
    write_file(clone / ".github/ISSUE_TEMPLATE/bot.md", agent("Bot", "a hidden folder"));

    expect_chosen(clone,
                  {
                      {"studio-coach", "bonus", "Studio Coach"},
                      {"ui-designer", "design", "UI Designer"},
                      {"backend-engineer", "engineering", "Backend Engineer"},
                      {"producer", "studio-operations", "Producer"},
                  },
                  {
                      {"bonus", "Bonus", "FolderOpen", 1},
                      {"design", "Design", "PenTool", 1},
                      {"engineering", "Engineering", "Code", 1},
                      {"studio-operations", "Studio Operations", "FolderOpen", 1},
                  },
                  4);
    // Covers all four agents, so the two folders that are not compiled in are shown to install and
    // reconcile like the known ones.
    install_each(clone, {{"studio-coach", "bonus/studio-coach.md"},
                         {"ui-designer", "design/ui-designer.md"},
                         {"backend-engineer", "engineering/backend-engineer.md"},
                         {"producer", "studio-operations/producer.md"}});
}

// The program's own layout, forked without its divisions file: in the
// folder of a compiled-in category a name makes an agent, as in the
// catalog itself; a tool that needs a description refuses it at install,
// saying why. Elsewhere a description is still needed, and whatever is
// passed over is named with its reason.
TEST_F(CatalogShapesTest, TheCatalogsOwnLayoutForkedWithAnAgentWithoutADescription)
{
    const fs::path clone = m_home.root() / "my-fork";
    write_file(clone / "design/ui-designer.md", agent("UI Designer", "design"));
    // Has a name but no description, and is listed because engineering is a compiled-in category.
    // bonus/no-description.md below has the same keys and is passed over because bonus is not.
    write_file(clone / "engineering/quiet-helper.md", "---\nname: Quiet Helper\n---\nHelps without a word.\n");
    write_file(clone / "engineering/draft.md", "# A draft that lost its frontmatter\n");
    write_file(clone / "engineering/README.md", "# Engineering\n");
    write_file(clone / "bonus/no-description.md", "---\nname: Bonus\n---\nNo description here\n");
    write_file(clone / "bonus/studio-coach.md", agent("Studio Coach", "bonus"));
    write_file(clone / "docs/setup.md", "---\ntitle: Setup\n---\nSteps\n");
    // A plain file outside a category. Unlike engineering/draft.md, it must not turn up among the
    // skipped files.
    write_file(clone / "notes/todo.md", "A plain note\n");

    expect_chosen(clone,
                  {
                      {"studio-coach", "bonus", "Studio Coach"},
                      {"ui-designer", "design", "UI Designer"},
                      {"quiet-helper", "engineering", "Quiet Helper"},
                  },
                  {
                      {"bonus", "Bonus", "FolderOpen", 1},
                      {"design", "Design", "PenTool", 1},
                      {"engineering", "Engineering", "Code", 1},
                  },
                  3);
    auto status = call("catalog_status");
    ASSERT_TRUE(status.ok);
    EXPECT_EQ(dump_compact(status.value["skipped"]),
              R"([{"path":"bonus/no-description.md","reason":"no description in its frontmatter"},)"
              R"({"path":"docs/setup.md","reason":"no name in its frontmatter"},)"
              R"({"path":"engineering/draft.md","reason":"no frontmatter"}])");

    // The agent is in the catalog, so the refusal comes from the tool's own need and not from an
    // unknown slug.
    auto refused = call("install_agent", {{"slug", "quiet-helper"}, {"tool", "codex"}, {"projectPath", nullptr}});
    ASSERT_FALSE(refused.ok);
    const std::string message = refused.value["message"];
    EXPECT_NE(message.find("it has no description, which Codex requires"), std::string::npos) << message;
    // The same quiet-helper now installs for Claude Code. The two rows expected inside also show
    // that the refused Codex install left no record behind.
    install_each(clone, {{"quiet-helper", "engineering/quiet-helper.md"}, {"ui-designer", "design/ui-designer.md"}});
}

// categories/01-core-development/x.md beside tools/<name>/*.md commands,
// which describe themselves but have no name.
TEST_F(CatalogShapesTest, NumberedCategoryFoldersUnderAContainer)
{
    // The division is the numbered folder, not `categories` above it. Its slug keeps the number,
    // 01-core-development, while the label drops it and becomes Core Development.
    const fs::path clone = m_home.root() / "subagents";
    write_file(clone / "categories/01-core-development/api-designer.md", agent("api-designer", "core"));
    write_file(clone / "categories/01-core-development/README.md", "# Core development\n");
    write_file(clone / "categories/10-research-analysis/research-analyst.md", agent("research-analyst", "research"));
    // A numbered folder is no compiled-in category, so a name alone is not enough here.
    write_file(clone / "categories/10-research-analysis/notes.md", "---\nname: Notes\n---\nNo description\n");
    // The reverse case: a description without a name, which gives no agent and is reported for the
    // missing name.
    write_file(clone / "tools/lint/fix-lint.md", "---\ndescription: Fixes lint\nargument-hint: <path>\n---\nRun\n");
    write_file(clone / "README.md", "# Subagents\n");

    expect_chosen(clone,
                  {
                      {"api-designer", "01-core-development", "api-designer"},
                      {"research-analyst", "10-research-analysis", "research-analyst"},
                  },
                  {
                      {"01-core-development", "Core Development", "Code", 1},
                      {"10-research-analysis", "Research Analysis", "GraduationCap", 1},
                  });
    // Documents without a frontmatter are not agents, and not reported; a
    // frontmatter that gives no agent is named with what it lacks.
    auto status = call("catalog_status");
    ASSERT_TRUE(status.ok);
    // The two README files are absent from this list, the one inside the category folder included.
    EXPECT_EQ(dump_compact(status.value["skipped"]),
              R"([{"path":"categories/10-research-analysis/notes.md","reason":"no description in its frontmatter"},)"
              R"({"path":"tools/lint/fix-lint.md","reason":"no name in its frontmatter"}])");
    install_each(clone, {{"api-designer", "categories/01-core-development/api-designer.md"},
                         {"research-analyst", "categories/10-research-analysis/research-analyst.md"}});
}

// plugins/<plugin>/agents/x.md beside the plugin's commands and skills, which
// carry a name and a description too; one stem in two plugins.
TEST_F(CatalogShapesTest, PluginsWithAgentsBesideTheirCommandsAndSkills)
{
    // The division is the plugin's folder, two levels above the file, so `agents` itself gives
    // none.
    const fs::path clone = m_home.root() / "marketplace";
    write_file(clone / "plugins/backend-kit/agents/api-reviewer.md", agent("API Reviewer", "backend"));
    // Shares its stem with the frontend plugin's file. backend-kit comes first in path order, so
    // this one keeps the slug reviewer and the later one becomes frontend-kit-reviewer, its
    // division and stem joined by a hyphen.
    write_file(clone / "plugins/backend-kit/agents/reviewer.md", agent("Backend Reviewer", "backend"));
    write_file(clone / "plugins/backend-kit/hooks/format.md", agent("Format", "a hook"));
    write_file(clone / "plugins/frontend-kit/agents/reviewer.md", agent("Frontend Reviewer", "frontend"));
    // From here to the guide, four files have full agent frontmatter and lie outside the plugin's
    // agents folder. If one were taken for an agent, frontend-kit would count more than 1.
    write_file(clone / "plugins/frontend-kit/commands/review.md", agent("Review", "a command"));
    write_file(clone / "plugins/frontend-kit/skills/figma/SKILL.md", agent("Figma", "a skill"));
    write_file(clone / "plugins/frontend-kit/README.md", agent("Frontend Kit", "a read-me"));
    write_file(clone / "plugins/frontend-kit/docs/guide.md", agent("Guide", "documents outside agents/"));
    write_file(clone / ".claude-plugin/marketplace.json", "{}");
    write_file(clone / "README.md", "# Marketplace\n");

    expect_chosen(clone,
                  {
                      {"api-reviewer", "backend-kit", "API Reviewer"},
                      {"reviewer", "backend-kit", "Backend Reviewer"},
                      {"frontend-kit-reviewer", "frontend-kit", "Frontend Reviewer"},
                  },
                  {
                      {"backend-kit", "Backend Kit", "Code", 2},
                      {"frontend-kit", "Frontend Kit", "Globe", 1},
                  },
                  3);
    install_each(clone, {{"api-reviewer", "plugins/backend-kit/agents/api-reviewer.md"},
                         {"reviewer", "plugins/backend-kit/agents/reviewer.md"},
                         {"frontend-kit-reviewer", "plugins/frontend-kit/agents/reviewer.md"}});
    // Removes the agent with the derived slug while its namesake is still installed.
    auto removed = call("uninstall_agent", {{"slug", "frontend-kit-reviewer"}, {"tool", "claudeCode"}});
    ASSERT_TRUE(removed.ok) << dispatch::reply_text(removed);
    EXPECT_FALSE(fs::exists(m_home.home() / ".claude/agents/frontend-kit-reviewer.md"));
    // Had the uninstall worked from the source's stem, reviewer, it would have taken the backend
    // plugin's copy. The check compares content, so a copy overwritten by the other reviewer fails
    // too.
    EXPECT_EQ(read_file(m_home.home() / ".claude/agents/reviewer.md"),
              read_file(clone / "plugins/backend-kit/agents/reviewer.md"));
}

// agents/core/x.md, agents/specialized/<framework>/y.md; the same when the
// user points at agents/ itself.
TEST_F(CatalogShapesTest, OneAgentsFolderWithGroupsNestedTwoDeep)
{
    // With two levels of groups the innermost folder is the division:
    // agents/specialized/react/react-expert.md belongs to react, and `specialized` gets no
    // division.
    const fs::path clone = m_home.root() / "team";
    write_file(clone / "agents/core/code-reviewer.md", agent("Code Reviewer", "core"));
    write_file(clone / "agents/specialized/react/react-expert.md", agent("React Expert", "react"));
    write_file(clone / "agents/specialized/vue/vue-expert.md", agent("Vue Expert", "vue"));
    write_file(clone / "agents/specialized/README.md", "# Specialists\n");
    // Complete frontmatter, but once a clone has an agents folder, files outside it are documents.
    write_file(clone / "docs/how-to.md", agent("How To", "documents outside agents/"));
    // This path has an agents folder of its own, so a search by that folder name alone would pick
    // the dependency up.
    write_file(clone / "node_modules/pkg/agents/dep.md", agent("Dependency", "node_modules"));

    // Shared by both choices below: neither slugs nor divisions may depend on whether the user
    // picked the clone or its agents folder.
    const std::vector<Listed> expected = {
        {"code-reviewer", "core", "Code Reviewer"},
        {"react-expert", "react", "React Expert"},
        {"vue-expert", "vue", "Vue Expert"},
    };
    const std::vector<Division> expected_divisions = {
        {"core", "Core", "FolderOpen", 1},
        {"react", "React", "FolderOpen", 1},
        {"vue", "Vue", "FolderOpen", 1},
    };
    expect_chosen(clone, expected, expected_divisions);

    // Same state, second choice: the new catalog must replace the first one, not add to it, or the
    // slugs would collide.
    expect_chosen(clone / "agents", expected, expected_divisions);
    // Relative paths now start below agents/, since that is the chosen folder.
    install_each(clone / "agents", {{"code-reviewer", "core/code-reviewer.md"},
                                    {"react-expert", "specialized/react/react-expert.md"},
                                    {"vue-expert", "specialized/vue/vue-expert.md"}});
}

// agents/x.md, over a hundred of them in the real ones: one division,
// labelled after the folder the user chose.
TEST_F(CatalogShapesTest, OneFlatAgentsFolder)
{
    // Files directly in the agents folder have no group to name them, so they share the division
    // root. Its slug is fixed while its label follows the choice.
    const fs::path clone = m_home.root() / "awesome-agents";
    write_file(clone / "agents/alpha.md", agent("Alpha", "flat"));
    write_file(clone / "agents/beta.md", agent("Beta", "flat"));
    write_file(clone / "agents/README.md", "# The agents\n");
    // Reported as skipped, whereas agents/README.md next to it has no frontmatter either and is
    // left out without a word.
    write_file(clone / "agents/draft.md", "# A draft without frontmatter\n");
    write_file(clone / "README.md", "# Awesome agents\n");

    expect_chosen(clone, {{"alpha", "root", "Alpha"}, {"beta", "root", "Beta"}},
                  {{"root", "Awesome Agents", "FolderOpen", 2}});
    // Below an agents folder a file without frontmatter is passed over with
    // its reason, as in a category folder.
    auto status = call("catalog_status");
    ASSERT_TRUE(status.ok);
    EXPECT_EQ(dump_compact(status.value["skipped"]), R"([{"path":"agents/draft.md","reason":"no frontmatter"}])");

    // The same two files and the same division slug; the label changes from Awesome Agents to
    // Agents because the chosen folder is now agents/.
    expect_chosen(clone / "agents", {{"alpha", "root", "Alpha"}, {"beta", "root", "Beta"}},
                  {{"root", "Agents", "FolderOpen", 2}});
    install_each(clone / "agents", {{"alpha", "alpha.md"}, {"beta", "beta.md"}});
}

// agents/x.md beside agents/<category>/y.md.
TEST_F(CatalogShapesTest, AgentsFolderWithFilesAtItsTopAndInCategoryFolders)
{
    const fs::path clone = m_home.root() / "mixed";
    // Has the same stem as agents/ops/orchestrator.md. In path order `ops` sorts before
    // `orchestrator.md`, p before r, so the file in ops takes the plain slug and this one becomes
    // root-orchestrator.
    write_file(clone / "agents/orchestrator.md", agent("Orchestrator", "top"));
    write_file(clone / "agents/design/ui-helper.md", agent("UI Helper", "design"));
    write_file(clone / "agents/ops/deployer.md", agent("Deployer", "ops"));
    write_file(clone / "agents/ops/orchestrator.md", agent("Ops Orchestrator", "ops"));

    // In path order, a folder's files at the place of its name: the file
    // at the top comes last and takes the derived slug.
    expect_chosen(clone,
                  {
                      {"ui-helper", "design", "UI Helper"},
                      {"deployer", "ops", "Deployer"},
                      {"orchestrator", "ops", "Ops Orchestrator"},
                      {"root-orchestrator", "root", "Orchestrator"},
                  },
                  {
                      {"design", "Design", "PenTool", 1},
                      {"ops", "Ops", "Cloud", 2},
                      {"root", "Mixed", "FolderOpen", 1},
                  });
    // Both orchestrators are installed side by side. If slugs were resolved to files by stem, the
    // two copies would hold the same text and one comparison would fail.
    install_each(clone, {{"root-orchestrator", "agents/orchestrator.md"},
                         {"ui-helper", "agents/design/ui-helper.md"},
                         {"deployer", "agents/ops/deployer.md"},
                         {"orchestrator", "agents/ops/orchestrator.md"}});
}

// A project that commits its tools' own agents folders, as the tools read
// them: every one of them is read, though hidden, and nothing else that is
// hidden; the project's documents are no agents. Chosen at its root, it is
// the git clone it is.
TEST_F(CatalogShapesTest, AProjectWithAgentsInTheToolsOwnFolders)
{
    // The four tool folders read here give no groups, so their agents share one division, root,
    // labelled My Service. The agents come in path order: .claude, .github, .opencode, .qwen.
    const fs::path clone = m_home.root() / "my-service";
    write_file(clone / ".claude/agents/reviewer.md", agent("Reviewer", "claude"));
    write_file(clone / ".claude/agents/tester.md", agent("Tester", "claude"));
    // This file and CLAUDE.md lie in .claude but outside its agents folder. With full frontmatter
    // they show that the tool's folder as a whole is not searched.
    write_file(clone / ".claude/commands/deploy.md", agent("Deploy", "a command"));
    write_file(clone / ".claude/CLAUDE.md", agent("Project Notes", "the tool's memory"));
    write_file(clone / ".github/agents/triage.md", agent("Triage", "copilot"));
    write_file(clone / ".github/workflows/release.md", agent("Release", "a workflow"));
    write_file(clone / ".github/copilot-instructions.md", agent("Instructions", "copilot's notes"));
    write_file(clone / ".opencode/agents/planner.md", agent("Planner", "opencode"));
    write_file(clone / ".qwen/agents/translator.md", agent("Translator", "qwen"));
    // An agents folder inside a hidden folder that belongs to no tool: the name `agents` does not
    // open a hidden folder by itself.
    write_file(clone / ".cache/agents/stale.md", agent("Stale", "another hidden folder"));
    write_file(clone / "docs/guide.md", "---\ntitle: Guide\n---\nHow to run it\n");
    write_file(clone / "README.md", "# My service\n");
    write_file(clone / "src/main.cpp", "int main() { }\n");
    // A real repository is needed for isGit further down. The files are written first, so that the
    // commit has something to hold.
    test_support::git(clone, {"init", "-q"});
    test_support::git(clone, {"add", "-A"});
    test_support::git(clone, {"commit", "-q", "-m", "A project"});

    expect_chosen(clone,
                  {
                      {"reviewer", "root", "Reviewer"},
                      {"tester", "root", "Tester"},
                      {"triage", "root", "Triage"},
                      {"planner", "root", "Planner"},
                      {"translator", "root", "Translator"},
                  },
                  {{"root", "My Service", "FolderOpen", 5}}, 5);
    auto status = call("catalog_status");
    ASSERT_TRUE(status.ok) << dispatch::reply_text(status);
    EXPECT_EQ(status.value["isGit"], true);
    // The sources lie in the clone's own .claude/agents and .github/agents, the copies in the
    // home's .claude/agents, so source and copy stay separate files.
    install_each(clone, {{"reviewer", ".claude/agents/reviewer.md"}, {"triage", ".github/agents/triage.md"}});
}

// A collection kept in Gemini CLI's folder, in groups, with Gemini's own
// keys in its frontmatter: the groups are its divisions.
TEST_F(CatalogShapesTest, ACollectionInGeminisAgentsFolderWithGroups)
{
    const fs::path clone = m_home.root() / "gemini-collection";
    // Builds the text by hand because it needs keys beyond name and description, among them a
    // list. These must not stop the file from being read, and since the install is a plain copy
    // they must come through unchanged.
    const auto gemini_agent = [](const std::string& name) {
        return "---\nname: " + name + "\ndescription: Works on " + name +
               "\nkind: local\ntools:\n  - read_file\n  - grep\nmodel: gemini-2.5-pro\n---\nYou are " + name + ".\n";
    };
    write_file(clone / ".gemini/agents/data/analyst.md", gemini_agent("analyst"));
    write_file(clone / ".gemini/agents/data/etl-builder.md", gemini_agent("etl-builder"));
    write_file(clone / ".gemini/agents/web/frontend-dev.md", gemini_agent("frontend-dev"));
    write_file(clone / ".gemini/settings.json", "{}");
    write_file(clone / "README.md", "# Gemini agents\n");
    test_support::git(clone, {"init", "-q"});
    test_support::git(clone, {"add", "-A"});
    test_support::git(clone, {"commit", "-q", "-m", "Agents"});

    expect_chosen(clone,
                  {
                      {"analyst", "data", "analyst"},
                      {"etl-builder", "data", "etl-builder"},
                      {"frontend-dev", "web", "frontend-dev"},
                  },
                  {
                      {"data", "Data", "Database", 2},
                      {"web", "Web", "Globe", 1},
                  },
                  3);
    auto status = call("catalog_status");
    ASSERT_TRUE(status.ok) << dispatch::reply_text(status);
    EXPECT_EQ(status.value["isGit"], true);
    // The README has no frontmatter and the settings file is not Markdown, so neither is reported.
    EXPECT_EQ(status.value["skipped"], Json::array());
    install_each(
        clone, {{"analyst", ".gemini/agents/data/analyst.md"}, {"frontend-dev", ".gemini/agents/web/frontend-dev.md"}});
}

// A tool's agents folder beside a collection's own folders: its agents are
// read as well, and they do not make the collection's agents documents, as
// an "agents" folder would.
TEST_F(CatalogShapesTest, AToolsAgentsFolderBesideTheCollectionsFolders)
{
    // Agents are listed by path and `.github` sorts before letters, so Maintainer comes first.
    // Divisions go by slug, which puts its division, root, last.
    const fs::path clone = m_home.root() / "team-kit";
    write_file(clone / "engineering/builder.md", agent("Builder", "engineering"));
    write_file(clone / "ops/deployer.md", agent("Deployer", "ops"));
    // Has no group below agents/, so it falls into root, labelled Team Kit after the clone.
    write_file(clone / ".github/agents/maintainer.md", agent("Maintainer", "copilot"));

    expect_chosen(clone,
                  {
                      {"maintainer", "root", "Maintainer"},
                      {"builder", "engineering", "Builder"},
                      {"deployer", "ops", "Deployer"},
                  },
                  {
                      {"engineering", "Engineering", "Code", 1},
                      {"ops", "Ops", "Cloud", 1},
                      {"root", "Team Kit", "FolderOpen", 1},
                  },
                  3);
}

// A clone with its own divisions.json is read by its category folders, as
// before, but what is never an agent stays out of it: a divisions file naming
// a plugins folder listed every SKILL.md as an agent.
TEST_F(CatalogShapesTest, ADivisionsFileNamingAPluginsFolderListsItsAgentsOnly)
{
    const fs::path clone = m_home.root() / "with-divisions";
    // Label and icon of the division are taken from this file.
    write_file(clone / "divisions.json", R"({"divisions": {"plugins": {"label": "Plugins", "icon": "Plug"}}})");
    // The category is `plugins`, the folder the divisions file names. Without that file the
    // plugin's folder, game, would have been the division.
    write_file(clone / "plugins/game/agents/level-designer.md", agent("Level Designer", "game"));
    write_file(clone / "plugins/game/skills/unity/SKILL.md", agent("Unity", "a skill"));
    write_file(clone / "plugins/game/commands/build.md", agent("Build", "a command"));
    // Neither its name nor its folder's name marks it as a skill or a command; being below a
    // hidden folder is what rules it out.
    write_file(clone / "plugins/game/.cache/old.md", agent("Old", "a hidden folder"));
    write_file(clone / "plugins/web/SKILL.md", agent("Web", "a skill"));

    // Five Markdown files lie below plugins/ and one is an agent.
    expect_chosen(clone, {{"level-designer", "plugins", "Level Designer"}}, {{"plugins", "Plugins", "Plug", 1}});
    install_each(clone, {{"level-designer", "plugins/game/agents/level-designer.md"}});
}

// A divisions.json that does not read is reported with its reason; the
// folders it names are not asked to be added to it.
TEST_F(CatalogShapesTest, AnUnreadableDivisionsFileIsReportedWithItsReason)
{
    // One folder is a compiled-in category and the other is not. While the divisions file cannot
    // be read, engineering still counts and ops does not, which makes the count 1 in each case.
    const fs::path clone = m_home.root() / "broken-divisions";
    write_file(clone / "engineering/alpha.md", agent("Alpha", "engineering"));
    write_file(clone / "ops/beta.md", agent("Beta", "ops"));
    struct Case {
        const char* label;
        std::string text;
        // Searched for anywhere in the message, so the wording around it may change without
        // breaking the test.
        std::string reason; // a part of it
    };
    // The first text breaks off in the middle of the JSON, so its error gives a position; the
    // other two parse but lack a field, and the error has to name that field.
    const Case cases[] = {
        {"not JSON", "{\"divisions\": ", "line 1"},
        {"a row without an icon", R"({"divisions": {"ops": {"label": "Operations"}}})", "icon"},
        {"a row without a label", R"({"divisions": {"ops": {"icon": "Cog"}}})", "label"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Overwrites the same file in each round, so every choice has to read the folder afresh; a
        // cached result would give the reason of the round before.
        write_file(clone / "divisions.json", c.text);
        auto chosen = choose(clone);
        ASSERT_TRUE(chosen.ok) << dispatch::reply_text(chosen);
        EXPECT_EQ(chosen.value["count"], 1);
        auto status = call("catalog_status");
        ASSERT_TRUE(status.ok);
        // Checked first, as the lines below take the value out as a string.
        ASSERT_TRUE(status.value.contains("divisionsError")) << dump_compact(status.value);
        EXPECT_NE(status.value["divisionsError"].get<std::string>().find(c.reason), std::string::npos)
            << status.value["divisionsError"];
        // The folder is reported once, with a slash at its end, and beta.md inside it is not
        // named. The raw string needs the delimiter x because the text contains a parenthesis
        // followed by a quote, which would end a plain one.
        EXPECT_EQ(dump_compact(status.value["skipped"]),
                  R"x([{"path":"ops/","reason":"folder is not a category (divisions.json cannot be read)"}])x");
    }

    // Mended, the report goes and the folder is a category.
    write_file(
        clone / "divisions.json",
        R"({"divisions": {"engineering": {"label": "E", "icon": "Code"}, "ops": {"label": "O", "icon": "Cog"}}})");
    ASSERT_TRUE(choose(clone).ok);
    auto status = call("catalog_status");
    ASSERT_TRUE(status.ok);
    // The key is gone altogether, not left with an empty text.
    EXPECT_FALSE(status.value.contains("divisionsError"));
    // Alpha and Beta: ops is now a category, so its agent joins the one that was counted all
    // along.
    EXPECT_EQ(status.value["agentCount"], 2);
    EXPECT_EQ(status.value["skipped"], Json::array());
}

// A divisions.json naming a great many divisions costs the folders it
// names, not the names: those without a folder are passed over first, and
// no more divisions are read than the program takes, with the reason.
TEST_F(CatalogShapesTest, ADivisionsFileNamingVeryManyDivisionsIsReadForThoseWithAFolder)
{
    // Writes a divisions file with `count` rows, named d000000 upwards. For 3 the slugs are
    // d000000, d000001 and d000002.
    const auto divisions_file = [](std::size_t count) {
        std::string text = R"({"divisions": {)";
        for (std::size_t i = 0; i < count; ++i) {
            char slug[24];
            // Padding to six digits makes name order the same as number order, which the checks on
            // the first 1000 depend on. The longest 64-bit value has 20 digits, so with the d and
            // the terminator it takes 22 of the 24 bytes.
            std::snprintf(slug, sizeof slug, "d%06zu", i);
            // The comma goes before every row but the first, so none is left at the end, where
            // JSON would not allow it.
            text += std::string(i ? "," : "") + "\"" + slug + R"(": {"label": "D", "icon": "Code"})";
        }
        return text + "}}";
    };
    const fs::path many = m_home.root() / "many-divisions";
    write_file(many / "divisions.json", divisions_file(150000));
    // The three folders sit near the start, in the middle and at the very end, d149999 being the
    // last of 150000 names. A reader that stopped after the first 1000 names would find just the
    // first of them.
    write_file(many / "d000001/first.md", agent("First", "d000001"));
    write_file(many / "d074999/middle.md", agent("Middle", "d074999"));
    write_file(many / "d149999/last.md", agent("Last", "d149999"));
    expect_chosen(many,
                  {
                      {"first", "d000001", "First"},
                      {"middle", "d074999", "Middle"},
                      {"last", "d149999", "Last"},
                  },
                  {
                      {"d000001", "D", "Code", 1},
                      {"d074999", "D", "Code", 1},
                      {"d149999", "D", "Code", 1},
                  },
                  3);
    auto status = call("catalog_status");
    ASSERT_TRUE(status.ok);
    // The limit is on divisions with a folder, and 3 is well below it, so nothing is lost; the
    // file is still reported for its 150000 names.
    EXPECT_EQ(status.value["divisionsError"],
              "divisions.json names 150000 divisions, more than 1000: only the 3 with a folder are read");
    // The 149997 names without a folder are not listed as skipped.
    EXPECT_EQ(status.value["skipped"], Json::array());

    // With more folders than that, the first ones are read and the rest said.
    const fs::path folders = m_home.root() / "many-folders";
    // Two more than the limit, and here each name gets a folder, so the limit takes effect:
    // d000000 to d000999 are read, d001000 and d001001 are not.
    write_file(folders / "divisions.json", divisions_file(1002));
    for (int i = 0; i < 1002; ++i) {
        char slug[16];
        // Has to give the same names as divisions_file above, or the folders would not match the
        // rows.
        std::snprintf(slug, sizeof slug, "d%06d", i);
        // Empty folders are enough, as having a folder is what counts towards the limit, not
        // having an agent.
        fs::create_directories(folders / slug);
    }
    // One agent on each side of the limit: this one in the first folder, the next in the last,
    // which is past it.
    write_file(folders / "d000000/kept.md", agent("Kept", "d000000"));
    write_file(folders / "d001001/past.md", agent("Past", "d001001"));
    auto chosen = choose(folders);
    ASSERT_TRUE(chosen.ok) << dispatch::reply_text(chosen);
    EXPECT_EQ(listed(), (std::vector<Listed>{{"kept", "d000000", "Kept"}}));
    status = call("catalog_status");
    ASSERT_TRUE(status.ok);
    EXPECT_EQ(status.value["divisionsError"],
              "divisions.json names 1002 divisions, more than 1000: only the first 1000 with a folder are read");
    // Both folders are named, the empty d001000 as well as the one that holds an agent.
    EXPECT_EQ(
        dump_compact(status.value["skipped"]),
        R"x([{"path":"d001000/","reason":"folder is not read (divisions.json names more than 1000 divisions)"},)x"
        R"x({"path":"d001001/","reason":"folder is not read (divisions.json names more than 1000 divisions)"}])x");
    auto categories = call("corpus_categories");
    ASSERT_TRUE(categories.ok);
    // The 999 divisions without an agent are in the reply too, so the limit shows in full here.
    EXPECT_EQ(categories.value.size(), 1000u);
}

// A folder without an agent file is refused with what was looked for, and
// the catalog in use stays.
TEST_F(CatalogShapesTest, AFolderWithoutAgentFilesIsRefusedWithWhatWasLookedFor)
{
    // A working catalog has to be in use first, otherwise there would be nothing for a refused
    // choice to disturb.
    const fs::path good = m_home.root() / "good";
    write_file(good / "agents/alpha.md", agent("Alpha", "good"));
    ASSERT_TRUE(choose(good).ok);
    // Taken before the refusals, to be compared with the stored source after them.
    const Json stored = call("catalog_source_get").value;

    const std::string looked_for =
        " holds no agent files: Markdown files with a name and a description in their frontmatter";
    const fs::path empty = m_home.root() / "empty";
    fs::create_directories(empty);
    // Each file here fails for a different reason: no frontmatter, no name, a commands folder, a
    // skills folder, no description.
    const fs::path documents = m_home.root() / "documents";
    write_file(documents / "README.md", "# Read me\n");
    write_file(documents / "guide/setup.md", "---\ntitle: Setup\n---\nSteps\n");
    write_file(documents / "commands/go.md", agent("Go", "a command"));
    write_file(documents / "skills/s/SKILL.md", agent("Skill", "a skill"));
    write_file(documents / "notes/notes.md", "---\nname: Notes\n---\nNo description\n");
    // Two files in an agents folder, where both are reported. The first opens a YAML list and does
    // not close it, the second has no frontmatter at all.
    const fs::path broken = m_home.root() / "broken";
    write_file(broken / "agents/half.md", "---\nname: [Half\n---\n");
    write_file(broken / "agents/plain.md", "Just text\n");

    // The texts are beginnings of the message, since what follows may vary: the third stops right
    // where the YAML parser's own words start. It counts 2 files and quotes agents/half.md, the
    // first in path order.
    const std::pair<fs::path, std::string> cases[] = {
        {empty, empty.string() + looked_for},
        {documents, documents.string() + looked_for},
        {broken, broken.string() + looked_for + "; 2 files skipped (agents/half.md: frontmatter YAML parse error: "},
    };
    for (const auto& [folder, message] : cases) {
        SCOPED_TRACE(folder.string());
        auto refused = choose(folder);
        // Refusals come one after another on the same state, so a refused folder must not affect
        // the next choice.
        ASSERT_FALSE(refused.ok);
        EXPECT_EQ(refused.value["code"], "invalid_argument");
        const std::string text = refused.value["message"];
        EXPECT_TRUE(text.starts_with(message)) << text;
    }
    // Checks the stored setting, and the next line what is actually served; a choice that was
    // refused too late could change one without the other.
    EXPECT_TRUE(call("catalog_source_get").value == stored);
    EXPECT_EQ(listed(), (std::vector<Listed>{{"alpha", "root", "Alpha"}}));
}

} // namespace
} // namespace duzoza
