// An access token known not to be blank and safe to put into a header.
#pragma once

#include <string>

#include "error/app_error.hpp"

namespace duzoza::github {

class Token {
public:
    // Refuses a text that is empty or white space only ("token must not be
    // empty") and one holding a control character (which would break or
    // extend the Authorization header). The text is kept unchanged, not
    // trimmed. Neither refusal quotes the text.
    static Result<Token> from_text(std::string text);

    // For headers and storage only: never log it or put it in a message.
    const std::string& text() const
    {
        return m_text;
    }

private:
    explicit Token(std::string text) : m_text(std::move(text)) { }
    std::string m_text;
};

} // namespace duzoza::github
