// The desktop's preferred languages as language tags for the web view.
// GTK-free.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace duzoza::shell {

using EnvironmentReader = std::function<const char*(const char* name)>;

// One tag per language the user lists: LANGUAGE (a colon-separated list)
// when set and the locale (the first of LC_ALL, LC_MESSAGES, LANG) is
// neither "C" nor "POSIX", as glibc reads it, so also under C.UTF-8; else
// that locale. "pt_BR.UTF-8" becomes "pt-BR"; C and POSIX are dropped; repeats are
// dropped. No bare "en" is added for "en_US": the page treats a regional
// English tag as "keep looking", and an invented "en" would end its search.
std::vector<std::string> desktop_language_tags(const EnvironmentReader& read_environment);

} // namespace duzoza::shell
