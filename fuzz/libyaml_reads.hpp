// libyaml, a YAML reader stricter than the yaml-cpp the program reads with,
// for the targets' checks that what the program reads or writes as YAML is
// YAML every reader takes.
#pragma once

#include <cstdlib>
#include <string_view>

#include <yaml.h>

// Whether libyaml reads the text to its end without an error.
inline bool libyaml_reads(std::string_view text)
{
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser))
        std::abort();
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    bool read = true;
    for (bool ended = false; !ended;) {
        yaml_event_t event;
        if (!yaml_parser_parse(&parser, &event)) {
            read = false;
            break;
        }
        ended = event.type == YAML_STREAM_END_EVENT;
        yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
    return read;
}
