// A dispatcher reply as a value, for tests that look into it: a command whose
// answer is a long list gives it as text, which the program passes on unread.
#pragma once

#include <utility>

#include "dispatch/dispatcher.hpp"
#include "util/json.hpp"

namespace duzoza::test_support {

// The reply with an answer given as text parsed into `value`.
inline dispatch::Reply with_value(dispatch::Reply reply)
{
    if (reply.text) {
        reply.value = Json::parse(*reply.text);
        reply.text = nullptr;
    }
    return reply;
}

} // namespace duzoza::test_support
