/*
 * Answers settings requests with JSON: a read works on a snapshot, while set and reset both go
 * through save_settings and answer what it returned. Set refuses bad tool paths or a bad client ID
 * before anything is saved.
 */
#include "settings/commands.hpp"

#include "state/app_state.hpp"

namespace duzoza {

Result<Json> settings_get(AppState& state)
{
    auto current = state.settings_snapshot();
    // Must come before the dereference below, because effective_settings() is empty for an
    // unreadable file.
    if (const auto* unreadable = std::get_if<SettingsUnreadable>(&current.value))
        return fail(AppError::internal("settings file is unreadable: " + unreadable->reason));
    return to_json(*current.effective_settings());
}

Result<Json> settings_set(AppState& state, Settings settings)
{
    if (auto problem = tool_paths_problem(settings))
        return fail(AppError::invalid_argument(*problem));
    if (auto problem = github_client_id_problem(settings))
        return fail(AppError::invalid_argument(*problem));
    auto saved = TRY(save_settings(state, std::move(settings)));
    return to_json(saved);
}

Result<Json> settings_reset(AppState& state)
{
    auto saved = TRY(save_settings(state, Settings{}));
    return to_json(saved);
}

} // namespace duzoza
