/*
 * Checks the JSON text that passes between the page and the native side, in both directions.
 * Incoming text becomes a kind, a name and an args object, or an empty result when it is
 * malformed. Replies and event scripts are compared as whole strings, so key order and spacing are
 * part of what is fixed here.
 */
#include "shell/bridge_messages.hpp"

#include <gtest/gtest.h>

namespace duzoza::shell {
namespace {

TEST(BridgeMessages, ReadsCommandCallsAndShellCalls)
{
    auto invoke = parse_page_message(R"({"kind":"invoke","id":7,"cmd":"corpus_get","args":{"slug":"a"}})");
    ASSERT_TRUE(invoke);
    EXPECT_EQ(invoke->kind, PageMessage::Kind::Invoke);
    EXPECT_EQ(invoke->name, "corpus_get");
    EXPECT_EQ(invoke->args, Json({{"slug", "a"}}));

    // A shell call takes its name from op where an invoke takes it from cmd; both end up in the
    // same name field.
    auto shell = parse_page_message(R"({"kind":"shell","id":8,"op":"dialog.open","args":{"directory":true}})");
    ASSERT_TRUE(shell);
    EXPECT_EQ(shell->kind, PageMessage::Kind::Shell);
    EXPECT_EQ(shell->name, "dialog.open");

    // Missing or null args mean an empty object.
    for (const char* text :
         {R"({"kind":"invoke","cmd":"app_version"})", R"({"kind":"invoke","cmd":"app_version","args":null})"}) {
        auto message = parse_page_message(text);
        ASSERT_TRUE(message) << text;
        EXPECT_EQ(message->args, Json::object());
    }
}

TEST(BridgeMessages, MalformedMessagesAreRefusedAsText)
{
    // The last entry repeats kind and carries both op and cmd, so a parser that kept either
    // duplicate would accept it. It fails only if repeated keys are themselves an error.
    const char* bad[] = {
        "",
        "null",
        "[]",
        "\"invoke\"",
        R"({"cmd":"app_version"})",
        R"({"kind":"eval","cmd":"x"})",
        R"({"kind":"invoke","cmd":5})",
        R"({"kind":"shell","cmd":"dialog.open"})",
        R"({"kind":"invoke","cmd":"x","args":[1]})",
        R"({"kind":"invoke","cmd":"x","args":"a"})",
        R"({"kind":"invoke","kind":"shell","op":"x","cmd":"y"})",
    };
    for (const char* text : bad)
        EXPECT_FALSE(parse_page_message(text)) << text;
}

TEST(BridgeMessages, EnvelopesCarryValuesAndErrorsUnchanged)
{
    EXPECT_EQ(ok_envelope(Json("0.3.0")), R"({"ok":true,"value":"0.3.0"})");
    EXPECT_EQ(ok_envelope(nullptr), R"({"ok":true,"value":null})");
    EXPECT_EQ(error_envelope(Json("Command nope not found")), R"({"ok":false,"error":"Command nope not found"})");
    EXPECT_EQ(error_envelope(Json({{"code", "io"}, {"message", "x"}})),
              R"({"ok":false,"error":{"code":"io","message":"x"}})");
}

TEST(BridgeMessages, EventScriptQuotesItsInputs)
{
    // The typeof test makes the script do nothing while the page has no such function, instead of
    // throwing.
    EXPECT_EQ(event_script("menu:settings", nullptr),
              "typeof window.__duzoza_emit === 'function' && window.__duzoza_emit(\"menu:settings\", null);");
    auto hostile = event_script("a\"); alert(1); (\"", Json("</script>\n"));
    EXPECT_NE(hostile.find(R"("a\"); alert(1); (\"")"), std::string::npos) << hostile;
    // A raw line break would end the JavaScript string early, so the payload's must go out
    // escaped.
    EXPECT_EQ(hostile.find('\n'), std::string::npos);
}

} // namespace
} // namespace duzoza::shell
