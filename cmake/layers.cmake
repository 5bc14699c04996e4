# The allowed includes between areas of src/: an area may include its own
# headers and those of the areas listed after it, nothing else. Lowest
# first; `main` is src/main.cpp. HACKING.md explains the layers. An entry
# `area/stem` is a layer of its own for the files area/stem.* (see
# cmake/check_layers.cmake).
set(duzoza_layer_error "")
set(duzoza_layer_util error)
set(duzoza_layer_records error util)
set(duzoza_layer_settings error util)
set(duzoza_layer_state error util records settings)
# The settings commands save through AppState: a layer of their own above
# state, though they live with the settings (src/settings/commands.*).
set(duzoza_layer_settings/commands error util records settings state)
set(duzoza_layer_http error util)
set(duzoza_layer_process error util)
set(duzoza_layer_tool_registry error util)
set(duzoza_layer_github error util records state http)
set(duzoza_layer_corpus error util records settings state tool_registry)
set(duzoza_layer_acquire error util records settings state http process github corpus)
set(duzoza_layer_render error util records tool_registry corpus)
set(duzoza_layer_updater error util records settings state http)
set(duzoza_layer_install error util records settings state process tool_registry render corpus)
set(duzoza_layer_dispatch error util records settings settings/commands state http process tool_registry github
                          corpus acquire render updater install)
set(duzoza_layer_ui_assets "")
set(duzoza_layer_shell error util records settings state dispatch updater ui_assets)
set(duzoza_layer_main error util state http process dispatch shell)
